# The Windows cross build: the Windows-only sources (credential store, disk rules, resource script and manifest),
# the platform libraries they need, and the tests of their pure logic, which ctest runs under wine64.
if(NOT WIN32)
  message(FATAL_ERROR "VORLIX_WINDOWS_CROSS wants the mingw-w64 toolchain (the windows preset)")
endif()
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(FATAL_ERROR "wine64 not found: tools/setup installs it")
endif()

enable_language(RC)

# fmt has no mingw build on Debian; its headers serve as a header-only library.
set(fmt_DIR ${CMAKE_CURRENT_LIST_DIR}/fmt)
find_package(fmt REQUIRED)
find_package(Threads REQUIRED)

add_subdirectory(platform/base)
add_subdirectory(platform/text)
add_subdirectory(platform/credentials)

# The fs plug-in's disk rules compile on their own: nothing else of the shell is built here.
add_library(windows_disk_rules OBJECT shell/plugins/fs/disk_windows.cpp)
target_link_libraries(windows_disk_rules PRIVATE platform_base platform_text)

# The program's version record, icon and manifest, linked into an executable that reads its own version back.
include(${CMAKE_CURRENT_LIST_DIR}/resources.cmake)
add_executable(windows_resources tests/windows/resources_test.cpp)
vorlix_windows_resources(windows_resources)
target_compile_definitions(windows_resources PRIVATE $<$<COMPILE_LANGUAGE:CXX>:VORLIX_VERSION="${PROJECT_VERSION}">)
target_link_libraries(windows_resources PRIVATE version)

if(VORLIX_BUILD_TESTS)
  enable_testing()
  # Debian ships GoogleTest's sources; the cross build compiles them with its own compiler.
  set(INSTALL_GTEST OFF)
  set(BUILD_GMOCK OFF)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set(windows_env "WINEDEBUG=-all;WINEPREFIX=${PROJECT_BINARY_DIR}/wine-prefix")

  add_executable(test_platform_text_windows tests/platform/text/text_test.cpp tests/platform/text/utf16_test.cpp)
  target_link_libraries(test_platform_text_windows PRIVATE platform_text gtest_main)
  add_test(NAME Windows.PlatformText COMMAND test_platform_text_windows)

  add_executable(test_platform_credentials_windows tests/platform/credentials/entry_test.cpp)
  target_link_libraries(test_platform_credentials_windows PRIVATE platform_credentials gtest_main)
  add_test(NAME Windows.PlatformCredentials COMMAND test_platform_credentials_windows)

  add_test(NAME Windows.Resources COMMAND windows_resources)
  # One after another: wine programs started together on a prefix not made yet race to make it, and one can fail.
  set_tests_properties(Windows.PlatformText Windows.PlatformCredentials Windows.Resources PROPERTIES
                       ENVIRONMENT "${windows_env}" TIMEOUT 120 RESOURCE_LOCK wine_prefix)
endif()

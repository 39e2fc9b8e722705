# fmt as a header-only library from the host's headers, for the Windows cross build.
if(NOT TARGET fmt::fmt)
  set(_fmt_headers ${CMAKE_BINARY_DIR}/fmt-headers)
  file(MAKE_DIRECTORY ${_fmt_headers})
  file(CREATE_LINK /usr/include/fmt ${_fmt_headers}/fmt SYMBOLIC)
  add_library(fmt::fmt INTERFACE IMPORTED)
  set_target_properties(fmt::fmt PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_fmt_headers}
                                            INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)
endif()
set(fmt_FOUND TRUE)

# vorlix_windows_resources(<target>): adds the version record, icon and manifest to a Windows executable, with the
# project's version.
function(vorlix_windows_resources target)
  set(rc ${PROJECT_SOURCE_DIR}/src/windows/vorlix.rc)
  target_sources(${target} PRIVATE ${rc})
  set(numbers ${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0)
  set_source_files_properties(${rc} TARGET_DIRECTORY ${target} PROPERTIES COMPILE_DEFINITIONS
    "VORLIX_VERSION_TEXT=${PROJECT_VERSION};VORLIX_VERSION_NUMBERS=${numbers}")
endfunction()

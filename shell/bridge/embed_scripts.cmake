# cmake -DOUTPUT=<file.cpp> -DSOURCE_DIR=<shell/bridge> -P embed_scripts.cmake
# Writes each script as a raw string literal behind the functions of scripts.hpp.
set(delimiter "shell_js")
set(body "// Generated from shell/bridge/*.js by embed_scripts.cmake; edit the scripts, not this file.\n")
string(APPEND body "#include \"shell/bridge/scripts.hpp\"\n\nnamespace shell {\n")
foreach(pair IN ITEMS "bridge_script:bridge.js" "relay_script:relay.js")
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 function)
  list(GET pair 1 file)
  file(READ "${SOURCE_DIR}/${file}" text)
  string(FIND "${text}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${file} contains the raw string delimiter )${delimiter}\"")
  endif()
  string(APPEND body "\nstd::string_view ${function}() {\n"
         "  static constexpr char text[] = R\"${delimiter}(${text})${delimiter}\";\n"
         "  return {text, sizeof text - 1};\n}\n")
endforeach()
string(APPEND body "\n}  // namespace shell\n")
# Only a changed text rewrites the file, so an unchanged script rebuilds nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT "${old}" STREQUAL "${body}")
  file(WRITE "${OUTPUT}" "${body}")
endif()

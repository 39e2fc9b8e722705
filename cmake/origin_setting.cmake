# The origin build settings become grant patterns with "*" and "**" appended, so each must be exactly a scheme
# (http or https), a host with an optional port, and "/", written as the URL parser writes it: lower case, no
# default port, no trailing dot. The program checks the same again at start-up.

# vorlix_origin_problem(<out> <text>): sets <out> to why <text> is refused, or to "" when it is fine.
function(vorlix_origin_problem out text)
  set(label "[a-z0-9]([-a-z0-9]*[a-z0-9])?")
  set(host "(${label}(\\.${label})*|\\[[0-9a-f:.]+\\])")
  if(NOT text MATCHES "^(https?)://${host}(:([0-9]+))?/$")
    set(${out} "it is not exactly a scheme (http or https), a host with an optional port, and \"/\"" PARENT_SCOPE)
    return()
  endif()
  set(scheme "${CMAKE_MATCH_1}")
  set(port "${CMAKE_MATCH_7}")
  if(NOT port STREQUAL "")
    if(port MATCHES "^0" OR port GREATER 65535)
      set(${out} "its port is not a number from 1 to 65535 without leading zeros" PARENT_SCOPE)
      return()
    endif()
    if((scheme STREQUAL "https" AND port EQUAL 443) OR (scheme STREQUAL "http" AND port EQUAL 80))
      set(${out} "it names the scheme's default port, which the URL parser leaves out" PARENT_SCOPE)
      return()
    endif()
  endif()
  set(${out} "" PARENT_SCOPE)
endfunction()

# vorlix_check_origin(<what> <text>): stops the configuration when <text> is refused.
function(vorlix_check_origin what text)
  vorlix_origin_problem(problem "${text}")
  if(NOT problem STREQUAL "")
    message(FATAL_ERROR "The ${what}, \"${text}\", is refused: ${problem}.")
  endif()
endfunction()

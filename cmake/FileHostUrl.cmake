# The file host address built into the launcher must be an https address: everything the
# launcher installs comes through it, and over plain http anyone on the way could choose what it
# downloads and where its redirects lead. The address is checked when the build is configured,
# so that a launcher with another one is never built.
#
# Included by src/manifest/CMakeLists.txt; run as a script (cmake -DURL=<address> -P this file)
# by the tests of the check.
function(quarn_check_file_host_url url)
  if(NOT url MATCHES "^[Hh][Tt][Tt][Pp][Ss]://[^/]")
    message(FATAL_ERROR "QUARN_FILE_HOST_URL must be an https address, not \"${url}\"")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  quarn_check_file_host_url("${URL}")
endif()

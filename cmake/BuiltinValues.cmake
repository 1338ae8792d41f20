# The values built into the program: the file host's address and the key of its documents
# (src/manifest), the trusted roots (src/net) and the key of the launcher's own updates
# (src/app). The modules only declare the functions that serve them; each value is a small object
# library of its own, in two forms:
#
#   quarn_builtin_<value>        the product form: this build's CMake settings, whose defaults
#                                are the product's (the demo's build names its own)
#   quarn_builtin_<value>_test   the test form: a file host on 127.0.0.1, the test key pairs of
#                                tests/support/keys, the root bundle with the test authority of
#                                tests/support/certs
#
# Every program links one form of every value with quarn_builtin_values(<target> PRODUCT|TEST):
# quarn-launcher, the tools and the benchmarks that meet the product's hosts the product form;
# every test program (and the launcher's test form) the test form, so that the tests need no
# setting and a build made with the product's values still tests everything. A program that
# links neither form, or both, does not link.
set(QUARN_BUILTIN_VALUES file_host roots update_key)

# An object library that serves one form of a value from one source, which includes a header of
# src/.
function(quarn_builtin_value_library name source)
  add_library(${name} OBJECT ${source})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
endfunction()

function(quarn_builtin_values target form)
  if(form STREQUAL "PRODUCT")
    set(suffix "")
  elseif(form STREQUAL "TEST")
    set(suffix "_test")
  else()
    message(FATAL_ERROR "quarn_builtin_values(${target} ${form}): the form is PRODUCT or TEST")
  endif()
  foreach(value IN LISTS QUARN_BUILTIN_VALUES)
    target_link_libraries(${target} PRIVATE quarn_builtin_${value}${suffix})
  endforeach()
endfunction()

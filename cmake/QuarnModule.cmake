# One library per module under src/, built from every .cpp in its folder (sub-folders
# included) except tests (*_test.cpp), fuzz targets (*_fuzz.cpp) and platform bodies that
# belong to another platform (files under a posix/ or win32/ folder or named *_posix.cpp /
# *_win32.cpp). Adding a file to a module therefore needs no edit here.
#
#   quarn_module(NAME core LIBS ...)          -> library quarn_core, tests core_test
#   quarn_module(NAME app ... EXCLUDE shell)  -> leaves out the sub-folder shell/ (a module of
#                                                its own) and any file named there
#
# Every *_test.cpp of the module goes into one GoogleTest executable <name>_test registered
# with CTest; every *_fuzz.cpp becomes a libFuzzer executable <stem> when QUARN_FUZZ is on.
# Outside the Windows build, the tests link the test form of the built-in values and the fuzz
# targets the product form (cmake/BuiltinValues.cmake).
function(quarn_module)
  cmake_parse_arguments(M "" "NAME" "LIBS;TEST_LIBS;EXCLUDE" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(sources "")
  set(tests "")
  set(fuzzers "")
  if(WIN32)
    set(other_platform posix)
  else()
    set(other_platform win32)
  endif()
  foreach(f IN LISTS all)
    get_filename_component(stem ${f} NAME_WE)
    file(RELATIVE_PATH rel ${dir} ${f})
    set(excluded FALSE)
    foreach(x IN LISTS M_EXCLUDE)
      if(rel STREQUAL x OR rel MATCHES "^${x}/")
        set(excluded TRUE)
      endif()
    endforeach()
    if(excluded)
      continue()
    elseif(rel MATCHES "(^|/)${other_platform}/" OR stem MATCHES "_${other_platform}$")
      continue()
    elseif(stem MATCHES "_test$")
      list(APPEND tests ${f})
    elseif(stem MATCHES "_fuzz$")
      list(APPEND fuzzers ${f})
    else()
      list(APPEND sources ${f})
    endif()
  endforeach()

  set(lib quarn_${M_NAME})
  if(sources)
    add_library(${lib} STATIC ${sources})
    target_include_directories(${lib} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${lib} PUBLIC ${M_LIBS})
  else()
    add_library(${lib} INTERFACE)
    target_include_directories(${lib} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${lib} INTERFACE ${M_LIBS})
  endif()

  if(tests AND QUARN_TESTS AND NOT QUARN_FUZZ)
    add_executable(${M_NAME}_test ${tests})
    target_link_libraries(${M_NAME}_test PRIVATE ${lib} ${M_TEST_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${M_NAME}_test PRIVATE QUARN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    if(NOT WIN32)
      quarn_builtin_values(${M_NAME}_test TEST)
    endif()
    if(CMAKE_CROSSCOMPILING)
      # A cross-built test program cannot be asked for its tests at build time; CTest runs it
      # whole, through CMAKE_CROSSCOMPILING_EMULATOR when one is set (Wine for Windows).
      add_test(NAME ${M_NAME}_test COMMAND ${M_NAME}_test)
      set_tests_properties(${M_NAME}_test PROPERTIES LABELS ${M_NAME})
    else()
      include(GoogleTest)
      gtest_discover_tests(${M_NAME}_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${M_NAME})
    endif()
  endif()

  if(fuzzers AND QUARN_FUZZ)
    foreach(f IN LISTS fuzzers)
      get_filename_component(stem ${f} NAME_WE)
      add_executable(${stem} ${f})
      target_link_libraries(${stem} PRIVATE ${lib})
      target_link_options(${stem} PRIVATE -fsanitize=fuzzer)
      quarn_builtin_values(${stem} PRODUCT)
    endforeach()
  endif()
endfunction()

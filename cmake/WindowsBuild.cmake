# The Windows build: the Windows body of the platform layer, the pieces of src/core it needs and
# the platform tests, cross-built with mingw-w64 (cmake/mingw-w64.cmake) and run under Wine in CI.
#
# Only what the platform layer and its tests need is built. The rest of src/core stands on
# libraries (ICU, libsodium, OpenSSL, nlohmann-json) that are not cross-built here, and so do
# the modules above the platform layer; the Windows body uses only the header-only pieces of
# src/core (result.h, thread.h). GoogleTest is built from the source that Debian's googletest
# package ships.

set(QUARN_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest's source, built for the target")

# Windows 10 is the oldest system the launcher supports; UNICODE makes every Windows call that
# has two forms take UTF-16.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN
                        NOMINMAX)

find_package(Threads REQUIRED)

add_library(quarn_core INTERFACE)
target_include_directories(quarn_core INTERFACE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(quarn_core INTERFACE Threads::Threads)

if(QUARN_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${QUARN_GTEST_SOURCE_DIR} googletest EXCLUDE_FROM_ALL)
  # GoogleTest's own build names its targets GTest::gtest and so on, as find_package does.
  foreach(t gtest gtest_main gmock gmock_main)
    # GoogleTest is someone else's code: its warnings are not ours to fix.
    target_compile_options(${t} PRIVATE -w)
  endforeach()
  enable_testing()

  # The Windows test support: temporary folders and files, environment variables, the test
  # child program that process tests start, and registry keys of a test's own.
  file(GLOB support_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/support/win32/*.cpp)
  list(FILTER support_sources EXCLUDE REGEX "/test_child\\.cpp$")
  add_library(quarn_testsupport STATIC ${support_sources})
  target_include_directories(quarn_testsupport PUBLIC ${PROJECT_SOURCE_DIR}/tests
                                                      ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(quarn_testsupport PUBLIC quarn_platform)
  add_executable(quarn_test_child ${PROJECT_SOURCE_DIR}/tests/support/win32/test_child.cpp)
  target_link_libraries(quarn_test_child PRIVATE shell32)
  # The child is found beside the test program that starts it.
  set_target_properties(quarn_test_child PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                                                    ${PROJECT_BINARY_DIR}/src/platform)
  add_dependencies(quarn_testsupport quarn_test_child)
  # The second program of the single-instance tests, found beside the test program too.
  add_executable(quarn_instance_probe ${PROJECT_SOURCE_DIR}/tests/single_instance/probe_win32.cpp)
  target_link_libraries(quarn_instance_probe PRIVATE quarn_platform)
  set_target_properties(quarn_instance_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                                                        ${PROJECT_BINARY_DIR}/src/platform)
  add_dependencies(quarn_testsupport quarn_instance_probe)
endif()

add_subdirectory(src/platform)

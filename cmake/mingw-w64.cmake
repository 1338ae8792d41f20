# Cross build for 64-bit Windows with Debian's mingw-w64 compilers, posix thread model (the one
# whose libstdc++ has std::thread, std::jthread and std::stop_token):
#
#   cmake -S . -B build-win -G Ninja --toolchain cmake/mingw-w64.cmake
#
# Packages: g++-mingw-w64-x86-64-posix (scripts/deps.sh installs it with the test packages).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUARN_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUARN_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUARN_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QUARN_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUARN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler's runtime (libstdc++, libgcc, winpthreads) is linked into each program, so that a
# program runs without DLLs of the compiler's beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

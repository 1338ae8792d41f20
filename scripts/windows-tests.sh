#!/usr/bin/env bash
# Cross-builds the Windows body of the platform layer with its tests (mingw-w64, posix threads)
# and runs the test program under Wine, in a Wine prefix of its own in a temporary folder that
# is removed afterwards. scripts/test.sh runs it; it expects the packages of scripts/deps.sh test.
#   scripts/windows-tests.sh [gtest arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
wine=/usr/lib/wine/wine64
command -v wine64 >/dev/null 2>&1 && wine=$(command -v wine64)

start=$(date +%s)
cmake -S . -B build-win -G Ninja --toolchain cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Debug \
  -DQUARN_WERROR=ON >/dev/null
cmake --build build-win -j "$jobs"
built=$(date +%s)

prefix=$(mktemp -d)
cleanup() {
  WINEPREFIX="$prefix" /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
trap cleanup EXIT
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# A new prefix is set up once before the tests, so that its set-up is not counted as theirs.
"$wine" wineboot --init >/dev/null 2>&1
booted=$(date +%s)
# A test that hangs must not hold CI until its own limit.
timeout 600 "$wine" build-win/src/platform/platform_test.exe --gtest_brief=1 "$@"
done=$(date +%s)
echo "Windows body: build $((built - start)) s, Wine start $((booted - built)) s, tests $((done - booted)) s"

#!/usr/bin/env bash
# Runs the session benchmark from a release build: the session idle for 60 s with a game of
# 50,000 files (up to date, then with an update found and paused), and the time from a pause
# command to the paused bar while four large downloads are in flight. Not part of CI. Needs
# nginx and about 13 GB of free space in the work folder (4 GB with FILE_MIB=256).
#
#   bench/session/run.sh [WORK_FOLDER]      default /var/tmp/quarn-session-bench
#   FILES=50000 SECONDS_IDLE=60             the idle game's size and the measured time
#   FILE_MIB=1024 PAUSES=30                 the size of each of the four files, and the pauses
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
work=${1:-/var/tmp/quarn-session-bench}

scripts/deps.sh test >/dev/null

# The benchmark links the test form of the built-in values, which trusts the game world's server.
echo "== release build (build-bench)"
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARN_TESTS=OFF >/dev/null
cmake --build build-bench -j 3 --target session_bench >/dev/null
bench=$root/build-bench/bench/session/session_bench

# The run works in a folder of its own inside the one named, and removes only that.
mkdir -p "$work"
parent=$work
work=$(mktemp -d "$parent/run.XXXXXX")
cleanup() {
    rm -rf "$work"
    rmdir "$parent" 2>/dev/null || true
}
trap cleanup EXIT
export TMPDIR=$work

echo "== idle ($(df -h --output=avail "$work" | tail -1 | tr -d ' ') free in $work)"
"$bench" idle "${FILES:-50000}" "${SECONDS_IDLE:-60}"
echo "== pause"
"$bench" pause "${FILE_MIB:-1024}" "${PAUSES:-30}"

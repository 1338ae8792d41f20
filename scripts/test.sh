#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# every test: the unit and loopback tests (CTest), the Windows body of the platform layer
# cross-built and run under Wine, the launcher's real window under Xvfb, each fuzz target for a
# bounded time, and the page's tests in Node and a real browser.
#   FUZZ_SECONDS=N   how long each fuzz target runs (default 20; 0 skips fuzzing)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
scripts/deps.sh test

echo "== unit and loopback tests (ASan + UBSan)"
# The build keeps the product's values: the test programs, and the launcher's test form that the
# window tests drive (quarn-launcher-test), carry the test values themselves (a file host on
# 127.0.0.1, the test keys, the test certificate authority of the loopback servers). Its
# launchers let WebKit's WebDriver drive the window (QUARN_AUTOMATION), for the window tests.
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUARN_SANITIZE=ON -DQUARN_WERROR=ON \
  -DQUARN_AUTOMATION=ON >/dev/null
cmake --build build-test -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-test && ctest -j "$jobs" --output-on-failure --timeout 300)

echo "== Windows body of the platform layer (mingw-w64, under Wine)"
bash scripts/windows-tests.sh

bash tests/window/run.sh build-test/src/app/quarn-launcher-test

fuzz_seconds=${FUZZ_SECONDS:-20}
if [ "$fuzz_seconds" -gt 0 ]; then
  echo "== fuzz targets, ${fuzz_seconds}s each"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUARN_FUZZ=ON -DQUARN_TESTS=OFF >/dev/null
  cmake --build build-fuzz -j "$jobs"
  for fuzzer in $(find build-fuzz/src -type f -perm -u+x -name '*_fuzz' | sort); do
    name=$(basename "$fuzzer")
    corpus="$root/fuzz/corpus/$name"
    work=$(mktemp -d)
    [ -d "$corpus" ] && cp -r "$corpus/." "$work/"
    dict="$root/fuzz/$name.dict"
    extra=()
    [ -f "$dict" ] && extra+=("-dict=$dict")
    echo "-- $name"
    mkdir -p "$root/fuzz/artifacts"
    "$fuzzer" "$work" "${extra[@]}" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 \
      -timeout=10 -print_final_stats=0 -artifact_prefix="$root/fuzz/artifacts/$name-" \
      2>"$work.log" || { tail -n 60 "$work.log"; exit 1; }
    grep -E '^#[0-9]+ *DONE' "$work.log" || tail -n 2 "$work.log"
    rm -rf "$work" "$work.log"
  done
fi

if [ -f ui/package.json ]; then
  echo "== page tests"
  # The launcher's own snapshots of every bar kind, which the page is then tested against.
  samples="$root/build-test/snapshot-samples.json"
  build-test/tools/snapshot_samples/quarn-snapshot-samples "$samples"
  (cd ui && npm ci --no-audit --no-fund --loglevel=error && npm test &&
    QUARN_SNAPSHOT_SAMPLES="$samples" node --test test/snapshot-json.test.mjs)
fi

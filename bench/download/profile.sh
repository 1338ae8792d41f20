#!/usr/bin/env bash
# Shows where the download engine's time goes on one build (common.sh; the large one unless
# BUILD says otherwise), from the same trees and nginx as run.sh:
#   1. /usr/bin/time -v: wall and CPU time, peak memory, context switches;
#   2. perf record (the cpu-clock timer, which also works where the machine has no hardware
#      counters): the engine's samples by thread and by function;
#   3. strace -c -f: the system calls of every thread, counted and timed;
#   4. strace of the reads, writes and futex calls: how many bytes each read from the sockets
#      and each write to the staging folder moves, and how often threads wait for each other;
#   5. with CALLGRIND=1, callgrind over a smaller job (the first 20 files of the medium build,
#      about 40 MB): instructions by function, where perf cannot count them.
# Not part of CI. Everything it writes stays in WORK_FOLDER/profile.
#
#   bench/download/profile.sh [WORK_FOLDER]        default /var/tmp/quarn-download-bench
#   BUILD=small|medium|large CALLGRIND=1 KEEP=1
source "$(dirname "$0")/common.sh"
# The reports below are cut short with head; a report cut short is no failure.
set +o pipefail

build=${BUILD:-large}
out=$work/profile
rm -rf "$out"
mkdir -p "$out"
read -r -a args <<<"$(engine_args "$build" | tr '\n' ' ')"
args+=(--staging "$work/staging")
warm_page_cache

echo "== $build: time -v"
fresh_outputs
/usr/bin/time -v -o "$out/time.txt" "$bench" "${args[@]}"
grep -E 'Elapsed|User time|System time|Maximum resident|context switches' "$out/time.txt"

echo "== $build: perf, the engine's samples by thread and by function"
fresh_outputs
perf record -q -e cpu-clock -F 2000 -o "$out/perf.data" -- "$bench" "${args[@]}" >/dev/null
# By thread (the one with curl's symbols is the HTTP client's engine thread), then by thread and
# library, then by function; libcrypto has no symbols, and its share is SHA-256.
perf report -i "$out/perf.data" --stdio --sort pid 2>/dev/null | grep -E '^ +[0-9]' | head -12
perf report -i "$out/perf.data" --stdio --sort pid,dso 2>/dev/null | grep -E '^ +[0-9]' |
    head -30 | tee "$out/perf-by-thread.txt"
perf report -i "$out/perf.data" --stdio --sort pid,sym 2>/dev/null >"$out/perf-by-thread-sym.txt"
perf report -i "$out/perf.data" --stdio --sort sym 2>/dev/null | grep -E '^ +[0-9]' |
    grep -v ' 0x0000' | cut -c1-150 | head -40 | tee "$out/perf-top.txt"

echo "== $build: strace -c -f"
fresh_outputs
strace -c -f -o "$out/strace-c.txt" "$bench" "${args[@]}" >/dev/null
head -30 "$out/strace-c.txt"

echo "== $build: sizes of socket reads and staging writes, futex calls"
fresh_outputs
strace -f -e trace=read,recvfrom,write,pwrite64,futex,poll,ppoll -e signal=none \
    -o "$out/strace-io.txt" "$bench" "${args[@]}" >/dev/null
python3 - "$out/strace-io.txt" <<'EOF'
import collections, re, sys
sizes = collections.defaultdict(collections.Counter)
calls = collections.Counter()
threads = collections.defaultdict(collections.Counter)
pattern = re.compile(r'^(\d+)\s+(?:<\.\.\. )?(\w+)(?:\(| resumed>).*= (-?\d+)')
for line in open(sys.argv[1]):
    m = pattern.match(line)
    if not m:
        continue
    tid, name, result = m.group(1), m.group(2), int(m.group(3))
    if "unfinished" in line:
        continue
    calls[name] += 1
    threads[tid][name] += 1
    if name in ("read", "recvfrom", "write", "pwrite64") and result > 0:
        bucket = 1 << (result.bit_length() - 1)
        sizes[name][bucket] += 1
for name in sorted(calls):
    print("%-10s %8d calls" % (name, calls[name]))
for name, hist in sizes.items():
    total = sum(hist.values())
    moved = sum(b * n for b, n in hist.items())
    print("%s sizes (power-of-two buckets, share of calls):" % name)
    for b in sorted(hist):
        print("   >= %8d B: %6d  %5.1f %%" % (b, hist[b], 100.0 * hist[b] / total))
print("calls by thread:")
for tid, c in sorted(threads.items(), key=lambda t: -sum(t[1].values()))[:8]:
    print("   %s: %s" % (tid, ", ".join("%s %d" % kv for kv in c.most_common())))
EOF

if [ "${CALLGRIND:-0}" = 1 ]; then
    echo "== callgrind, the first 20 files of the medium build"
    fresh_outputs
    valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.out" --separate-threads=no \
        "$bench" --base "$(base_of medium)" --manifest "$(manifest_of medium)" --first 20 \
        --staging "$work/staging" >/dev/null 2>"$out/callgrind.log"
    callgrind_annotate --inclusive=no "$out/callgrind.out" 2>/dev/null | head -45 |
        cut -c1-150 | tee "$out/callgrind-top.txt"
fi
echo "(everything is in $out while the work folder is kept)"

#!/usr/bin/env bash
# Benchmarks the download engine beside curl on three builds (common.sh): every contender fetches
# the same files from the same nginx on 127.0.0.1 and writes them to the same disk; the engine
# also hashes every byte. The contenders, in turn within each run so that all meet the same
# state of a shared machine (the first of each run rotates):
#   engine      download_bench: one job, four downloads at once
#   curl -Z4    one curl process, curl -Z --parallel-max 4
#   one curl    one curl process, one transfer at a time over one connection
#   4 procs     four curl processes, a quarter of the files each, one transfer at a time each
# Each contender's wall time and CPU time (user + system, its children included) come from
# /usr/bin/time; nginx's CPU is nobody's. It prints the median of RUNS runs of each, the speed
# ratios, the CPU time per byte beside that of SHA-256 alone, and the engine's peak memory; then
# the engine alone under a speed limit and when cancelled. Not part of CI. Needs about 20 GB of
# free space in the work folder; run it on a quiet machine (see `uptime`).
#
#   bench/download/run.sh [WORK_FOLDER]      default /var/tmp/quarn-download-bench
#   KEEP=1 bench/download/run.sh             keeps the trees for another run
#   BUILDS="small medium large" RUNS=5       which builds, and how many runs of each contender
#   SMALL_FILES=20000 MEDIUM_FILES=2000      the sizes of the first two builds
source "$(dirname "$0")/common.sh"

runs=${RUNS:-5}
builds=${BUILDS:-small medium large}
results=$work/results.txt
: >"$results"
contenders=(engine curl_z4 curl_one curl_four)

# Four curl processes over the command files given, each started only when it has files.
curl_four() {
    local pids=() q status=0
    for q in "$@"; do
        if [ -s "$q" ]; then
            curl -sf -K "$q" &
            pids+=($!)
        fi
    done
    for q in "${pids[@]}"; do wait "$q" || status=1; done
    return $status
}
export -f curl_four

# One run of a contender on a build, timed; appends "build contender wall_s cpu_s rss_KiB".
run_once() {
    local b=$1 who=$2 start end
    local cmd=()
    case "$who" in
        engine) cmd=("$bench" $(engine_args "$b") --staging "$work/staging") ;;
        curl_z4) cmd=(curl -sf -Z --parallel-max 4 -K "$work/$b.all.curl") ;;
        curl_one) cmd=(curl -sf -K "$work/$b.all.curl") ;;
        curl_four) cmd=(bash -c 'curl_four "$@"' curl_four "$work/$b".q{0,1,2,3}.curl) ;;
    esac
    fresh_outputs
    start=$(date +%s.%N)
    if ! /usr/bin/time -f '%U %S %M' -o "$work/time.txt" "${cmd[@]}" >"$work/out.txt" \
        2>"$work/err.txt"; then
        echo "$who failed on $b:" >&2
        cat "$work/err.txt" >&2
        exit 1
    fi
    end=$(date +%s.%N)
    if [ "$who" = engine ] && ! grep -q '^result=ok' "$work/out.txt"; then
        echo "the engine failed on $b: $(cat "$work/out.txt" "$work/err.txt")" >&2
        exit 1
    fi
    local user sys rss
    read -r user sys rss <"$work/time.txt"
    echo "$b $who $(awk "BEGIN{print $end - $start}") $(awk "BEGIN{print $user + $sys}") $rss" \
        >>"$results"
}

echo "== warming the page cache"
warm_page_cache

# SHA-256 alone over a file from the page cache: the part of the engine's CPU time per byte
# that curl does not pay.
hash_file=$(ls "$work"/host-big/game/files/* | head -1)
/usr/bin/time -f '%U %S' -o "$work/time.txt" openssl dgst -sha256 "$hash_file" >/dev/null
hash_ns_per_byte=$(awk -v size="$(stat -c %s "$hash_file")" '{print ($1 + $2) * 1e9 / size}' \
    "$work/time.txt")

echo "== load before the runs: $(uptime | sed 's/.*load average: //')"
for b in $builds; do
    write_curl_files "$b"
    echo "== $b: $runs runs of each contender"
    for r in $(seq 0 $((runs - 1))); do
        for k in 0 1 2 3; do
            run_once "$b" "${contenders[$(((r + k) % 4))]}"
        done
        echo "   run $((r + 1)) done, load $(cut -d' ' -f1 /proc/loadavg)"
    done
    echo "$b bytes $(manifest_bytes "$(manifest_of "$b")" "$(first_of "$b")")" >>"$results"
done
echo "== load after the runs: $(uptime | sed 's/.*load average: //')"

echo "== the 4 GiB large build at full speed: peak memory"
fresh_outputs
e_rss=$("$bench" --base "$(base_of large)" --manifest "$(manifest_of large)" \
    --staging "$work/staging")
echo "engine: $e_rss"

echo "== limit 10 MB/s, cancelled after 10 s"
fresh_outputs
e_limit=$("$bench" --base "$(base_of large)" --manifest "$(manifest_of large)" \
    --staging "$work/staging" --limit 10000000 --cancel-after-ms 10000)
echo "engine: $e_limit"

echo "== cancelling a running job"
fresh_outputs
e_cancel=$("$bench" --base "$(base_of large)" --manifest "$(manifest_of large)" \
    --staging "$work/staging" --cancel-after-ms 2000)
fresh_outputs
e_cancel_limited=$("$bench" --base "$(base_of large)" --manifest "$(manifest_of large)" \
    --staging "$work/staging" --limit 10000000 --cancel-after-ms 2000)
echo "engine, full speed: $e_cancel"
echo "engine, limited: $e_cancel_limited"

field() { sed -E "s/.*$1=([0-9.]+).*/\1/" <<<"$2"; }

echo
echo "== results: medians of $runs runs (goals in brackets)"
python3 - "$results" "$hash_ns_per_byte" <<'EOF'
import statistics, sys
from collections import defaultdict
rows = defaultdict(lambda: defaultdict(list))
size = {}
for line in open(sys.argv[1]):
    f = line.split()
    if f[1] == "bytes":
        size[f[0]] = int(f[2])
        continue
    rows[f[0]][f[1]].append((float(f[2]), float(f[3]), int(f[4])))
hash_ns = float(sys.argv[2])
names = [("engine", "engine"), ("curl_z4", "curl -Z4"), ("curl_one", "one curl"),
         ("curl_four", "4 procs")]
titles = {"small": "20,000 files of 4 to 64 KiB", "medium": "2,000 files, 4 GiB",
          "large": "two files of 1 GiB"}
print("wall time, s          " + "".join("%10s" % n for _, n in names) +
      "   engine/4 procs [>= 0.80]   engine/curl -Z4")
for b, by in rows.items():
    med = {k: statistics.median(w for w, _, _ in v) for k, v in by.items()}
    print("%-22s" % titles.get(b, b) + "".join("%10.2f" % med[k] for k, _ in names) +
          "   %8.2f                   %8.2f" % (med["curl_four"] / med["engine"],
                                               med["curl_z4"] / med["engine"]))
print()
print("CPU ns per byte       " + "".join("%10s" % n for _, n in names) +
      "   engine/4 procs   engine - 4 procs [<= SHA-256 %.2f]" % hash_ns)
for b, by in rows.items():
    cpu = {k: statistics.median(c for _, c, _ in v) * 1e9 / size[b] for k, v in by.items()}
    print("%-22s" % titles.get(b, b) + "".join("%10.2f" % cpu[k] for k, _ in names) +
          "   %8.2f         %8.2f" % (cpu["engine"] / cpu["curl_four"],
                                      cpu["engine"] - cpu["curl_four"]))
print()
for b, by in rows.items():
    rates = {k: size[b] / statistics.median(w for w, _, _ in v) / 1e6 for k, v in by.items()}
    peak = max(r for _, _, r in by["engine"]) / 1024
    print("%-22s MB/s: " % titles.get(b, b) +
          ", ".join("%s %.0f" % (n, rates[k]) for k, n in names) +
          "; engine peak RSS %.1f MiB" % peak)
EOF
echo "peak RSS, the whole 4 GiB large build: $(field peak_rss_MiB "$e_rss") MiB  [< 64]"
awk -v r="$(field MB_per_s "$e_limit")" \
    'BEGIN{printf "limited rate: %.3f MB/s, %+.2f %% off 10 MB/s  [within 3 %%]\n", r, (r - 10) * 10}'
echo "cancel: $(field cancel_ms "$e_cancel") ms at full speed, $(field cancel_ms "$e_cancel_limited") ms under the limit  [< 50]"
echo "(every run: $results while the work folder is kept)"

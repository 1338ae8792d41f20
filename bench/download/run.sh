#!/usr/bin/env bash
# Benchmarks the download engine beside curl: both fetch the same file host tree (written by the
# publisher) from the same nginx on 127.0.0.1, and the script prints the figures and the ratios.
# Not part of CI. Needs about 16 GB of free space in the work folder, nginx and curl.
#
#   bench/download/run.sh [WORK_FOLDER]      default /var/tmp/quarn-download-bench
#   KEEP=1 bench/download/run.sh             keeps the trees for another run
#   SMALL_FILES=20000 BIG_FILES=4 RUNS=3     the sizes and the repetitions (best run counts)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
work=${1:-/var/tmp/quarn-download-bench}
small_files=${SMALL_FILES:-20000}
big_files=${BIG_FILES:-4}
runs=${RUNS:-3}
jobs=4

scripts/deps.sh test >/dev/null
command -v curl >/dev/null || { echo "curl is needed: apt-get install curl" >&2; exit 1; }

echo "== release build"
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARN_TESTS=OFF >/dev/null
cmake --build build-release -j "$jobs" --target download_bench quarn-publish >/dev/null
bench=$root/build-release/bench/download/download_bench
publish=$root/build-release/tools/publisher/quarn-publish

mkdir -p "$work"
nginx_pid=""
cleanup() {
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
    rm -rf "$work/staging" "$work/curl-out"
    [ "${KEEP:-0}" = 1 ] || rm -rf "$work"
}
trap cleanup EXIT

echo "== trees in $work ($(df -h --output=avail "$work" | tail -1 | tr -d ' ') free)"
if [ ! -f "$work/host-small/game/manifests/1.json" ]; then
    python3 - "$work/src-small" "$small_files" <<'EOF'
import os, random, sys
folder, count = sys.argv[1], int(sys.argv[2])
random.seed(6)
for i in range(count):
    sub = os.path.join(folder, "d%03d" % (i // 200))
    os.makedirs(sub, exist_ok=True)
    with open(os.path.join(sub, "f%05d.bin" % i), "wb") as f:
        f.write(os.urandom(random.randint(4 * 1024, 64 * 1024)))
EOF
    "$publish" publish --files "$work/src-small" --build 1.0.0 --sequence 1 \
        --key tests/support/keys/test.secret --out "$work/host-small"
    rm -rf "$work/src-small"
fi
if [ ! -f "$work/host-big/game/manifests/1.json" ]; then
    mkdir -p "$work/src-big"
    for i in $(seq 1 "$big_files"); do
        head -c 1G /dev/urandom >"$work/src-big/part$i.pak"
    done
    "$publish" publish --files "$work/src-big" --build 1.0.0 --sequence 1 \
        --key tests/support/keys/test.secret --out "$work/host-big"
    rm -rf "$work/src-big"
fi

echo "== nginx on 127.0.0.1"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<EOF
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    default_type application/octet-stream;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 1000000;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    server {
        listen 127.0.0.1:$port;
        root $work;
    }
}
EOF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
for _ in $(seq 1 50); do
    curl -sf -o /dev/null "http://127.0.0.1:$port/host-small/game/latest.json" && break
    sleep 0.1
done

base_small="http://127.0.0.1:$port/host-small"
base_big="http://127.0.0.1:$port/host-big"
manifest_small="$work/host-small/game/manifests/1.json"
manifest_big="$work/host-big/game/manifests/1.json"

# The sha256 of every file of a manifest, first N (all by default).
hashes() {
    python3 - "$1" "${2:-0}" <<'EOF'
import json, sys
files = json.load(open(sys.argv[1]))["files"]
n = int(sys.argv[2]) or len(files)
for f in files[:n]:
    print(f["sha256"])
EOF
}

now() { date +%s.%N; }

# One run of the engine into an empty staging folder; prints its key=value line. Dirty pages of
# the run before are written out first, so that neither contender pays for the other's writes.
engine_once() {
    rm -rf "$work/staging"
    sync
    "$bench" "$@" --staging "$work/staging"
}

# One timed run of a curl command into an empty output folder; prints its wall time in seconds.
curl_once() {
    rm -rf "$work/curl-out"
    mkdir -p "$work/curl-out"
    sync
    local start end
    start=$(now)
    "$@"
    end=$(now)
    awk "BEGIN{print $end - $start}"
}

# Runs the engine (arguments up to "--") and the curl command (after it) $runs times in turn,
# so that both meet the same state of a shared machine, and keeps the best run of each. Sets
# best_engine (the engine's line) and best_curl (seconds).
compare() {
    local engine_args=()
    while [ "$1" != "--" ]; do engine_args+=("$1"); shift; done
    shift
    best_engine=""
    best_curl=""
    local best_wall="" line wall t
    for _ in $(seq 1 "$runs"); do
        line=$(engine_once "${engine_args[@]}")
        wall=$(field wall_s "$line")
        if [ -z "$best_engine" ] || awk "BEGIN{exit !($wall < $best_wall)}"; then
            best_engine=$line
            best_wall=$wall
        fi
        t=$(curl_once "$@")
        if [ -z "$best_curl" ] || awk "BEGIN{exit !($t < $best_curl)}"; then best_curl=$t; fi
    done
    rm -rf "$work/staging" "$work/curl-out"
}

field() { sed -E "s/.*$1=([0-9.]+).*/\1/" <<<"$2"; }

# curl with one transfer per file of the small tree, four at a time over reused connections.
hashes "$manifest_small" | awk -v base="$base_small" -v out="$work/curl-out" \
    '{print "url = " base "/game/files/" $1; print "output = " out "/" $1}' >"$work/small.curl"
curl_small() { curl -s -Z --parallel-max 4 -K "$work/small.curl" 2>/dev/null; }
# curl, one stream at a time, writing each of the two big files to disk.
curl_big() {
    for h in $(hashes "$manifest_big" 2); do
        curl -s -o "$work/curl-out/$h" "$base_big/game/files/$h"
    done
}

echo "== warming the page cache"
curl_once curl_small >/dev/null
for h in $(hashes "$manifest_big"); do curl -s -o /dev/null "$base_big/game/files/$h"; done

echo "== $small_files small files (4 to 64 KiB)"
compare --base "$base_small" --manifest "$manifest_small" -- curl_small
e_small=$best_engine
c_small=$best_curl
bytes_small=$(field bytes "$e_small")
echo "engine: $e_small"
echo "curl -Z --parallel-max 4: wall_s=$c_small MB_per_s=$(awk "BEGIN{printf \"%.2f\", $bytes_small / $c_small / 1e6}")"

echo "== two 1 GiB files"
compare --base "$base_big" --manifest "$manifest_big" --first 2 -- curl_big
e_big=$best_engine
c_big=$best_curl
bytes_big=$(field bytes "$e_big")
echo "engine: $e_big"
echo "curl, one stream, to disk: wall_s=$c_big MB_per_s=$(awk "BEGIN{printf \"%.2f\", $bytes_big / $c_big / 1e6}")"

echo "== $big_files GiB job: peak memory"
e_rss=$(engine_once --base "$base_big" --manifest "$manifest_big")
echo "engine: $e_rss"

echo "== limit 10 MB/s, cancelled after 10 s"
e_limit=$(engine_once --base "$base_big" --manifest "$manifest_big" --limit 10000000 \
    --cancel-after-ms 10000)
echo "engine: $e_limit"

echo "== cancelling a running job"
e_cancel=$(engine_once --base "$base_big" --manifest "$manifest_big" --cancel-after-ms 2000)
e_cancel_limited=$(engine_once --base "$base_big" --manifest "$manifest_big" \
    --limit 10000000 --cancel-after-ms 2000)
echo "engine, full speed: $e_cancel"
echo "engine, limited: $e_cancel_limited"

echo
echo "== results (goals in brackets)"
awk -v w="$(field wall_s "$e_small")" -v c="$c_small" \
    'BEGIN{printf "small files: engine %.2f s, curl %.2f s, speed ratio engine/curl %.2f  [>= 1.00]\n", w, c, c / w}'
awk -v w="$(field wall_s "$e_big")" -v c="$c_big" \
    'BEGIN{printf "two 1 GiB files: engine %.2f s, curl %.2f s, speed ratio engine/curl %.2f  [>= 0.90]\n", w, c, c / w}'
echo "peak RSS, $big_files GiB job: $(field peak_rss_MiB "$e_rss") MiB  [< 64]"
awk -v r="$(field MB_per_s "$e_limit")" \
    'BEGIN{printf "limited rate: %.3f MB/s, %+.2f %% off 10 MB/s  [within 3 %%]\n", r, (r - 10) * 10}'
echo "cancel: $(field cancel_ms "$e_cancel") ms at full speed, $(field cancel_ms "$e_cancel_limited") ms under the limit  [< 50]"

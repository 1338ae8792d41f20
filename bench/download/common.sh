# Shared by run.sh and profile.sh beside this file (sourced, never run by itself): the release
# build, the three file host trees, nginx on 127.0.0.1 and the curl command files.
#
# The builds, each a file host tree written by the publisher:
#   small    20,000 files of 4 to 64 KiB (about 690 MB)      host-small
#   medium   2,000 files of about 1 to 3 MiB, 4 GiB in all    host-medium
#   large    four files of 1 GiB; the comparisons take the    host-big
#            first two, the memory and cancel runs all four
# They stay in the work folder with KEEP=1, so that a second run skips writing them.

set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
root=$PWD
work=${1:-/var/tmp/quarn-download-bench}
small_files=${SMALL_FILES:-20000}
medium_files=${MEDIUM_FILES:-2000}
build_jobs=3

scripts/deps.sh bench >/dev/null

echo "== release build"
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARN_TESTS=OFF >/dev/null
cmake --build build-release -j "$build_jobs" --target download_bench quarn-publish >/dev/null
bench=$root/build-release/bench/download/download_bench
publish=$root/build-release/tools/publisher/quarn-publish

mkdir -p "$work"
nginx_pid=""
# Only what these scripts write is removed, never the rest of a folder the caller named; the
# output of profile.sh stays in any case.
cleanup() {
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
    rm -rf "$work/staging" "$work/curl-out"
    if [ "${KEEP:-0}" != 1 ]; then
        rm -rf "$work"/host-{small,medium,big} "$work"/src-{small,medium,big} "$work/nginx"
        rm -f "$work"/{small,medium,large}.{all,q0,q1,q2,q3}.curl \
            "$work"/{results,time,out,err}.txt
        rmdir "$work" 2>/dev/null || true
    fi
}
trap cleanup EXIT

# Publishes the files of a source folder as build 1.0.0 into a host tree, then drops the source.
publish_tree() {
    "$publish" publish --files "$1" --build 1.0.0 --sequence 1 \
        --key tests/support/keys/test.secret --out "$2" >/dev/null
    rm -rf "$1"
}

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
    publish_tree "$work/src-small" "$work/host-small"
fi
if [ ! -f "$work/host-medium/game/manifests/1.json" ]; then
    # Sizes drawn from 1 to 3 MiB and scaled so that they add up to exactly 4 GiB.
    python3 - "$work/src-medium" "$medium_files" <<'EOF'
import os, random, sys
folder, count = sys.argv[1], int(sys.argv[2])
random.seed(7)
total = 4 << 30
drawn = [random.randint(1 << 20, 3 << 20) for _ in range(count)]
sizes = [size * total // sum(drawn) for size in drawn]
sizes[-1] += total - sum(sizes)
block = os.urandom(8 << 20)
for i, size in enumerate(sizes):
    sub = os.path.join(folder, "d%02d" % (i // 100))
    os.makedirs(sub, exist_ok=True)
    # Each file starts with random bytes of its own, so that no two share a content hash.
    with open(os.path.join(sub, "m%04d.pak" % i), "wb") as f:
        head = os.urandom(4096)
        f.write(head)
        offset = random.randrange(0, len(block) - size)
        f.write(block[offset:offset + size - len(head)])
EOF
    publish_tree "$work/src-medium" "$work/host-medium"
fi
if [ ! -f "$work/host-big/game/manifests/1.json" ]; then
    mkdir -p "$work/src-big"
    for i in 1 2 3 4; do
        head -c 1G /dev/urandom >"$work/src-big/part$i.pak"
    done
    publish_tree "$work/src-big" "$work/host-big"
fi

echo "== nginx on 127.0.0.1"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/nginx"
# Four workers, so that four streams at once are never held back by the server.
cat >"$work/nginx/nginx.conf" <<EOF
worker_processes ${NGINX_WORKERS:-4};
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

# The host tree of a build, and how many of its manifest's files the comparisons take (0: all).
tree_of() {
    case "$1" in
        small) echo host-small ;;
        medium) echo host-medium ;;
        large) echo host-big ;;
    esac
}
first_of() { [ "$1" = large ] && echo 2 || echo 0; }
base_of() { echo "http://127.0.0.1:$port/$(tree_of "$1")"; }
manifest_of() { echo "$work/$(tree_of "$1")/game/manifests/1.json"; }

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

# The bytes of the first N files of a manifest (all by default).
manifest_bytes() {
    python3 - "$1" "${2:-0}" <<'EOF'
import json, sys
files = json.load(open(sys.argv[1]))["files"]
n = int(sys.argv[2]) or len(files)
print(sum(f["size"] for f in files[:n]))
EOF
}

# curl command files for a build: $work/BUILD.all.curl with every file, and BUILD.q0.curl to
# BUILD.q3.curl with every fourth file, one for each of four curl processes (a quarter each;
# with two files, two of them are empty and their process is not started).
write_curl_files() {
    local b=$1 i
    hashes "$(manifest_of "$b")" "$(first_of "$b")" |
        awk -v base="$(base_of "$b")" -v out="$work/curl-out" -v stem="$work/$b" '
            { line = "url = " base "/game/files/" $1 "\noutput = " out "/" $1
              print line > (stem ".all.curl"); print line > (stem ".q" (NR - 1) % 4 ".curl") }'
    for i in 0 1 2 3; do touch "$work/$b.q$i.curl"; done
}

# The engine's arguments for a build's comparison run.
engine_args() {
    local b=$1 first
    first=$(first_of "$b")
    echo --base "$(base_of "$b")" --manifest "$(manifest_of "$b")"
    [ "$first" = 0 ] || echo --first "$first"
}

# Empties the engine's staging folder and curl's output folder and writes out the dirty pages
# of the run before, so that no contender pays for another one's writes.
fresh_outputs() {
    rm -rf "$work/staging" "$work/curl-out"
    mkdir -p "$work/curl-out"
    sync
}

# Reads every tree once, so that all runs are served from the page cache.
warm_page_cache() {
    find "$work"/host-*/game/files -type f -exec cat {} + >/dev/null
}

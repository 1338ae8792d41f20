#!/usr/bin/env bash
# The demo's file host and game backend: one nginx on 127.0.0.1, over HTTPS with the test
# certificate authority, serving a game world that quarn-demo (tools/demo) writes into a folder:
# a signed build of the test game of about 100 MB, the server status, three news posts with
# pictures, and an update description at the launcher's own version.
#
#   scripts/demo-host.sh start [FOLDER]         writes the world (once) and starts nginx;
#                                               prints the file host URL
#   scripts/demo-host.sh publish-next [FOLDER]  publishes a newer build into the running world;
#                                               prints its build identifier
#   scripts/demo-host.sh stop [FOLDER]          stops nginx (nothing when it does not run)
#   scripts/demo-host.sh url                    prints the file host URL, starting nothing
#
# FOLDER is build/demo unless given. DEMO_PORT (8443) is the port; BUILD_DIR (build) the build
# folder whose quarn-demo is used, configured and built here when it is missing. The world
# stays in FOLDER between runs (with every build published); remove FOLDER for a fresh one.
#
# The launcher of the demo is built to trust this host:
#   -DQUARN_FILE_HOST_URL="$(scripts/demo-host.sh url)"
#   -DQUARN_DOCUMENT_KEY_FILE=<repository>/tests/support/keys/test.pub
#   -DQUARN_EXTRA_ROOT_CA=<repository>/tests/support/certs/test-ca.pem
#   -DQUARN_UPDATE_PUBLIC_KEY="$(sed -n 2p <repository>/tests/support/keys/update-test.pub)"
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
port=${DEMO_PORT:-8443}
build_dir=${BUILD_DIR:-build}
command=${1:-}
folder=${2:-$build_dir/demo}
url="https://127.0.0.1:$port/files/"

usage() {
  sed -n '2,/^set -euo/p' "$0" | grep '^#' | sed 's/^# \{0,1\}//' >&2
  exit 2
}

nginx_pid() {
  local pid_file="$folder/nginx/nginx.pid"
  [ -f "$pid_file" ] || return 1
  local pid
  pid=$(cat "$pid_file")
  # Only the nginx that this folder's configuration started counts.
  [ -n "$pid" ] && [ -r "/proc/$pid/cmdline" ] &&
    tr '\0' ' ' <"/proc/$pid/cmdline" | grep -qF -- "$folder/nginx/" || return 1
  echo "$pid"
}

listening() {
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null
}

build_tools() {
  scripts/deps.sh demo >&2
  if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARN_TESTS=OFF \
      -DQUARN_FILE_HOST_URL="$url" \
      -DQUARN_DOCUMENT_KEY_FILE="$root/tests/support/keys/test.pub" \
      -DQUARN_EXTRA_ROOT_CA="$root/tests/support/certs/test-ca.pem" \
      -DQUARN_UPDATE_PUBLIC_KEY="$(sed -n 2p "$root/tests/support/keys/update-test.pub")" >&2
  fi
  cmake --build "$build_dir" --target quarn-demo >&2
}

start() {
  build_tools
  mkdir -p "$folder"
  folder=$(cd "$folder" && pwd)
  if pid=$(nginx_pid); then
    echo "demo host: nginx already runs (pid $pid)" >&2
    echo "$url"
    return
  fi
  if listening; then
    echo "demo host: something else listens on 127.0.0.1:$port (set DEMO_PORT)" >&2
    exit 1
  fi
  user_args=()
  # Started as root, nginx would read the world as "nobody", who may not reach the folder.
  [ "$(id -u)" -eq 0 ] && user_args=(--nginx-user root)
  echo "demo host: the world is in $folder" >&2
  "$build_dir/tools/demo/quarn-demo" write "$folder" --port "$port" "${user_args[@]}" >/dev/null
  nginx -p "$folder/nginx/" -c "$folder/nginx/nginx.conf"
  for _ in $(seq 1 50); do
    listening && break
    sleep 0.1
  done
  listening || { echo "demo host: nginx does not answer; see $folder/nginx/logs/error.log" >&2; exit 1; }
  echo "demo host: nginx serves $url and https://127.0.0.1:$port/backend/" >&2
  echo "$url"
}

stop() {
  [ -d "$folder" ] || return 0
  folder=$(cd "$folder" && pwd)
  local pid
  pid=$(nginx_pid) || return 0
  kill -TERM "$pid"
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || { echo "demo host: stopped" >&2; return 0; }
    sleep 0.1
  done
  echo "demo host: nginx (pid $pid) did not stop" >&2
  exit 1
}

publish_next() {
  build_tools
  "$build_dir/tools/demo/quarn-demo" publish-next "$folder"
}

case "$command" in
  start) start ;;
  stop) stop ;;
  publish-next) publish_next ;;
  url) echo "$url" ;;
  *) usage ;;
esac

#!/usr/bin/env bash
# Runs the window tests: the launcher's real window under Xvfb with the openbox window manager,
# driven by WebKitWebDriver and xdotool. Builds nothing: it takes the launcher's test form,
# quarn-launcher-test, which trusts the test authority and the test keys of the tests' loopback
# hosts, built with -DQUARN_AUTOMATION=ON (scripts/test.sh builds one in build-test).
#   tests/window/run.sh [LAUNCHER [TEST FILE...]]
# LAUNCHER is build-test/src/app/quarn-launcher-test unless given; every *.test.mjs here runs
# unless test files are named.
# Screenshots of the window are left in the launcher's build folder, under window-tests/.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/virtual_display.sh"
launcher=$(realpath "${1:-$root/build-test/src/app/quarn-launcher-test}")
[ $# -gt 0 ] && shift
tests=("$@")
[ ${#tests[@]} -gt 0 ] || tests=("$root/tests/window/")
[ -x "$launcher" ] || { echo "no launcher at $launcher: build it first" >&2; exit 1; }
out=$(dirname "$(dirname "$(dirname "$launcher")")")/window-tests

# Everything the desktop would write goes to a folder of this run; nothing of the user's.
work=$(mktemp -d)
chmod 700 "$work"
mkdir -p "$work/runtime" "$work/cache" "$work/config" "$work/data"
chmod 700 "$work/runtime"
xvfb_pid=""
wm_pid=""
cleanup() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

start_virtual_display "$work"

export XDG_RUNTIME_DIR="$work/runtime" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
export XDG_DATA_HOME="$work/data" NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

echo "== window tests on display $DISPLAY"
QUARN_LAUNCHER="$launcher" QUARN_WINDOW_OUT="$out" node --test "${tests[@]}"
echo "screenshots: $out"

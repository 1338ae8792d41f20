#!/usr/bin/env bash
# Installs what is missing, builds the launcher for a local demo and runs it against the demo's
# file host and backend (scripts/demo-host.sh: nginx on 127.0.0.1 with the test certificate
# authority, serving a signed build of the test game of about 100 MB, the server status and
# three news posts). The launcher's settings, data and caches live under build/demo/launcher,
# never the user's own; nginx is stopped when the launcher ends.
#
#   scripts/run.sh [LAUNCHER ARGUMENTS...]
#
# With a display the launcher's window opens there: press INSTALL and the game installs; close
# the window to end. With none ($DISPLAY and $WAYLAND_DISPLAY unset) the launcher runs under Xvfb
# and openbox, its bar's line is printed whenever it changes, INSTALL (or UPDATE) is pressed with
# a click of the virtual mouse, and once the game is up to date a screenshot of the window is
# left in build/demo/screenshot.png and the launcher is closed.
#
# While the launcher runs, `scripts/demo-host.sh publish-next` publishes a newer build: the
# launcher finds it and updates the game. Remove build/demo for a fresh world and launcher.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/virtual_display.sh
build_dir=build
demo=$build_dir/demo

headless=false
[ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && headless=true
if $headless; then scripts/deps.sh demo-headless; else scripts/deps.sh demo; fi

# The demo's launcher trusts the demo host: its address, the test document key, the test
# authority and the test update key are built into it (see scripts/demo-host.sh).
url=$(scripts/demo-host.sh url)
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARN_TESTS=OFF -DQUARN_DEMO=ON \
  -DQUARN_FILE_HOST_URL="$url" \
  -DQUARN_DOCUMENT_KEY_FILE="$root/tests/support/keys/test.pub" \
  -DQUARN_EXTRA_ROOT_CA="$root/tests/support/certs/test-ca.pem" \
  -DQUARN_UPDATE_PUBLIC_KEY="$(sed -n 2p "$root/tests/support/keys/update-test.pub")" >/dev/null
cmake --build "$build_dir" --target quarn-launcher quarn-demo
launcher=$root/$build_dir/src/app/quarn-launcher

xvfb_pid=""
wm_pid=""
launcher_pid=""
finish() {
  [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null || true
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  BUILD_DIR=$build_dir scripts/demo-host.sh stop "$demo" || true
}
trap finish EXIT
trap 'exit 130' HUP INT TERM

BUILD_DIR=$build_dir scripts/demo-host.sh start "$demo" >/dev/null

# The launcher's own folders, private to the demo.
state=$root/$demo/launcher
mkdir -p "$state/data" "$state/config" "$state/cache" "$state/runtime"
chmod 700 "$state" "$state/runtime"
export XDG_DATA_HOME=$state/data XDG_CONFIG_HOME=$state/config XDG_CACHE_HOME=$state/cache
# A desktop session's runtime folder holds its display's socket: it stays where it is.
if $headless || [ -z "${XDG_RUNTIME_DIR:-}" ]; then export XDG_RUNTIME_DIR=$state/runtime; fi

if ! $headless; then
  echo "The launcher's settings and data are in $state."
  "$launcher" "$@"
  exit
fi

# No display: a virtual one, with a window manager for the undecorated window.
work=$state/display
rm -rf "$work"
mkdir -p "$work"
start_virtual_display "$work"
export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
unset DBUS_SESSION_BUS_ADDRESS

screenshot=$root/$demo/screenshot.png
rm -f "$screenshot"
echo "No display: the launcher runs on a virtual one ($DISPLAY). Its bar's line:"
# The demo build prints the bar's line whenever it changes (QUARN_DEMO_PRINT_BAR).
exec 4< <(QUARN_DEMO_PRINT_BAR=1 exec "$launcher" "$@" 2>"$work/launcher.log")
launcher_pid=$!
# The launcher's window, once it is there.
launcher_window() {
  xdotool search --all --onlyvisible --pid "$launcher_pid" --name '^Quarn Launcher$' 2>/dev/null |
    head -n 1 || true
}
while IFS= read -r line <&4; do
  echo "  $line"
  case "$line" in
    "Not installed"* | "Build "*" is ready"*)
      # Nobody is there to press INSTALL (or UPDATE, for a build published since the last run):
      # a click of the virtual mouse on the bar's button, as a user's would be, once the page
      # has drawn it. The line is printed once each time the bar comes to this state.
      sleep 1
      window=$(launcher_window)
      if [ -n "$window" ]; then
        echo "Pressing the bar's button."
        xdotool mousemove --window "$window" 644 393 click 1 || true
      else
        echo "The launcher's window is not there to press the bar's button." >&2
      fi
      ;;
    "Up to date"*)
      if [ ! -f "$screenshot" ]; then
        # A moment for the page to draw what it was just sent.
        sleep 1
        window=$(launcher_window)
        xdotool mousemove 0 0
        import -window "${window:-root}" "$screenshot"
        echo "The game is up to date. Screenshot of the window: $screenshot"
        # Closed as a user closes it (the window manager's Alt+F4): the launcher's own way out.
        xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4 ||
          kill "$launcher_pid"
      fi
      ;;
  esac
done
status=0
wait "$launcher_pid" || status=$?
launcher_pid=""
if [ ! -f "$screenshot" ]; then
  echo "The launcher ended before the game was up to date; see $work/launcher.log" >&2
  exit 1
fi
echo "The launcher ended (exit code $status). Its settings and data are in $state."
exit "$status"

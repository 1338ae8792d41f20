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
# a click of the virtual mouse once the page shows it (and again, after a pause, until the bar
# moves on), and once the game is up to date a screenshot of the window is left in
# build/demo/screenshot.png and the launcher is closed. An error on the bar, or DEMO_LIMIT
# seconds (900 unless set) from the launcher's start without the game up to date and the
# launcher ended, ends the demo with exit code 1 and the place of the launcher's log.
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
# Without a display the run has a limit, from the launcher's start to its end.
limit=${DEMO_LIMIT:-900}
case "$limit" in
  "" | *[!0-9]*) echo "DEMO_LIMIT is a number of seconds, not \"$limit\"" >&2; exit 2 ;;
esac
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
log=$work/launcher.log
echo "No display: the launcher runs on a virtual one ($DISPLAY). Its bar's line:"
# The demo build prints the bar's line whenever it changes (QUARN_DEMO_PRINT_BAR).
exec 4< <(QUARN_DEMO_PRINT_BAR=1 exec "$launcher" "$@" 2>"$log")
launcher_pid=$!
# The launcher's window, once it is there.
launcher_window() {
  xdotool search --all --onlyvisible --pid "$launcher_pid" --name '^Quarn Launcher$' 2>/dev/null |
    head -n 1 || true
}
# The bar's button, in the window's own coordinates: its middle, and a strip of its face below
# the text.
button_x=644
button_y=393
button_face=60x3+614+405
# Whether the page shows the bar's button as one to press. The page draws it in its accent
# colour (orange) when it can be pressed, and grey while the launcher is busy and before the page
# has drawn its first snapshot; the bar's line is printed as the launcher sends it, which may be
# well before the page has drawn it.
button_ready() {
  local colour red blue
  colour=$(import -window "$1" -crop "$button_face" +repage \
    -format '%[fx:round(255*mean.r)] %[fx:round(255*mean.b)]' info: 2>/dev/null) || return 1
  read -r red blue <<<"$colour" || return 1
  [ -n "$blue" ] && [ "$red" -ge 150 ] && [ $((red - blue)) -ge 80 ]
}
# Presses the bar's button with a click of the virtual mouse, as a user's would be, once the page
# shows it ready; fails, pressing nothing, while it does not.
press_button() {
  local window
  window=$(launcher_window)
  [ -n "$window" ] && button_ready "$window" || return 1
  # A line that came meanwhile goes first: the bar may have moved on to another button.
  if read -r -t 0 <&4; then return 1; fi
  echo "Pressing the bar's button."
  xdotool mousemove --window "$window" "$button_x" "$button_y" click 1
}
# Leaves a picture of the window once the page shows the bar it was sent (PLAY ready to press;
# after a while, whatever the page shows), then closes the window as a user closes it (the window
# manager's Alt+F4): the launcher's own way out.
picture_and_close() {
  local window _
  window=$(launcher_window)
  xdotool mousemove 0 0 || true
  if [ -n "$window" ]; then
    for _ in $(seq 60); do
      button_ready "$window" && break
      sleep 0.5
    done
  fi
  if import -window "${window:-root}" "$screenshot"; then
    echo "The game is up to date. Screenshot of the window: $screenshot"
  else
    echo "The game is up to date; no screenshot of the window could be taken." >&2
  fi
  xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4 || kill "$launcher_pid"
}

# Nobody is there to press INSTALL (or UPDATE, for a build published since the last run): while
# the bar offers it, the button is pressed once the page shows it, and again after a pause for as
# long as the bar stays where it was (a click the page was not ready for is lost). The session's
# error texts end the demo; so does the limit on the whole run.
deadline=$((SECONDS + limit))
press_pause=5
press_due=false
last_press=""
up_to_date=false
while :; do
  left=$((deadline - SECONDS))
  if [ "$left" -le 0 ]; then
    if $up_to_date; then
      echo "The launcher did not end within ${limit} s (DEMO_LIMIT) after the game was up to date." >&2
    else
      echo "The game was not up to date within ${limit} s (DEMO_LIMIT)." >&2
    fi
    echo "The launcher's log: $log" >&2
    exit 1
  fi
  wait_s=$left
  if $press_due; then wait_s=1; fi
  if IFS= read -r -t "$wait_s" line <&4; then
    echo "  $line"
    press_due=false
    case "$line" in
      "Not installed"* | "Build "*" is ready"*)
        press_due=true
        last_press=""
        ;;
      "Up to date"*)
        if ! $up_to_date; then
          up_to_date=true
          picture_and_close
        fi
        ;;
      *"press Retry." | *"Press Retry." | *"Choose another one." | *"choose another folder." | \
        *"Check your connection.")
        echo "The launcher shows an error: $line" >&2
        echo "The launcher's log: $log" >&2
        exit 1
        ;;
    esac
  elif [ $? -gt 128 ]; then
    # No new line for a while.
    if $press_due && { [ -z "$last_press" ] || [ $((SECONDS - last_press)) -ge "$press_pause" ]; }; then
      if press_button; then last_press=$SECONDS; fi
    fi
  else
    break
  fi
done
status=0
wait "$launcher_pid" || status=$?
launcher_pid=""
if ! $up_to_date; then
  echo "The launcher ended (exit code $status) before the game was up to date." >&2
  echo "The launcher's log: $log" >&2
  exit 1
fi
echo "The launcher ended (exit code $status). Its settings and data are in $state."
exit "$status"

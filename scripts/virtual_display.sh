# Sourced, never run by itself: start_virtual_display FOLDER starts Xvfb on a display number it
# picks itself and openbox on it, and exports DISPLAY. It sets xvfb_pid and wm_pid for the
# caller's clean-up, and leaves xvfb.log and openbox.log in FOLDER. Exits the calling script
# when either does not start.
start_virtual_display() {
  local folder=$1 wm_ready="" _
  # Xvfb writes the display number it picked to the descriptor it is given.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$folder/display" \
    2>"$folder/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$folder/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { cat "$folder/xvfb.log" >&2; exit 1; }
    sleep 0.1
  done
  [ -s "$folder/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(head -n 1 "$folder/display")"

  # Minimizing, focus and moving a window need a window manager. On a busy machine openbox has
  # been seen to fail its first connection to a display that had just started: it gets three
  # tries.
  for _ in 1 2 3; do
    openbox --sm-disable >"$folder/openbox.log" 2>&1 &
    wm_pid=$!
    for _ in $(seq 100); do
      if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
        wm_ready=1
        break
      fi
      kill -0 "$wm_pid" 2>/dev/null || break
      sleep 0.1
    done
    [ -n "$wm_ready" ] && break
    kill "$wm_pid" 2>/dev/null || true
    wait "$wm_pid" 2>/dev/null || true
    sleep 0.5
  done
  [ -n "$wm_ready" ] || { echo "openbox did not start" >&2; cat "$folder/openbox.log" >&2; exit 1; }
}

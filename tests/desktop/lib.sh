# Shared by the desktop scripts: a private Xvfb, waiting with time limits, screenshots.
# Sourced, not run: sourcing it makes the fresh temp folder `work` and the EXIT trap that
# stops the viewer ($app_pid) and Xvfb ($xvfb_pid) and removes the folder.

work=$(mktemp -d)
xvfb_pid="" app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Starts Xvfb on the first free display number and exports DISPLAY.
start_xvfb() {
  local n=90
  while [ -e "/tmp/.X${n}-lock" ] || [ -e "/tmp/.X11-unix/X${n}" ]; do n=$((n + 1)); done
  Xvfb ":${n}" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":${n}"
  wait_for 10 "Xvfb on :${n}" test -e "/tmp/.X11-unix/X${n}"
}

# wait_for SECONDS WHAT COMMAND...: polls COMMAND every 50 ms until it succeeds.
wait_for() {
  local limit=$1 what=$2
  shift 2
  local deadline=$(($(date +%s%N) + limit * 1000000000))
  until "$@" >/dev/null 2>&1; do
    if [ "$(date +%s%N)" -gt "$deadline" ]; then
      echo "timed out after ${limit}s waiting for ${what}" >&2
      return 1
    fi
    sleep 0.05
  done
}

# The share of a screenshot's pixels in the accent colour (the logo, the primary button):
# above zero once the page has painted.
accent_share() {
  convert "$1" -fuzz 12% -fill black +opaque '#2563eb' -fill white -opaque '#2563eb' \
    -format '%[fx:mean]' info: 2>/dev/null
}

page_painted() {
  local wid=$1 shot="$work/probe.png"
  import -window "$wid" "$shot" 2>/dev/null || return 1
  awk -v s="$(accent_share "$shot")" 'BEGIN { exit !(s > 0.0005) }'
}

main_window() { { xdotool search --onlyvisible --name '^Brindlex$' 2>/dev/null || true; } | head -1; }

# store_is STORE PATH...: the recent-files store lists exactly these paths, in this order.
store_is() {
  python3 - "$@" <<'PY'
import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    entries = json.load(f)["entries"]
sys.exit(0 if [e["path"] for e in entries] == sys.argv[2:] else 1)
PY
}

# shot_when_settled WID OUT: parks the pointer on the window's status bar (no hover look or
# tooltip in the picture), waits until two shots of the window 0.3 s apart are the same and
# keeps the second in OUT. No window manager here: the window's geometry is its place on screen.
shot_when_settled() {
  local wid=$1 out=$2 X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  xdotool mousemove $((X + WIDTH - 4)) $((Y + HEIGHT - 4))
  _same_twice() {
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$work/settle-1.png" 2>/dev/null || return 1
    sleep 0.3
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$work/settle-2.png" 2>/dev/null || return 1
    [ "$(compare -metric AE "$work/settle-1.png" "$work/settle-2.png" null: 2>&1 || true)" = "0" ]
  }
  wait_for 20 "the window to settle" _same_twice || return 1
  cp "$work/settle-2.png" "$out"
}

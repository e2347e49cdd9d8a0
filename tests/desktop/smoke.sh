#!/usr/bin/env bash
# Desktop smoke test: the real program on a private virtual display. It starts, prints
# its start-up line, shows the page, ignores Ctrl+Q, opens a file through Ctrl+O and the
# native dialog, records it in the recent-files store and shows the grid (screenshot in
# tests/artifacts/desktop-loaded.png) on a page of 800 × 600 with a visible scrollbar
# thumb under the title "sales.csv — Brindlex"; started with a file name it opens that
# file the same way (tests/artifacts/desktop-argument.png); a damaged store does not stop
# the next start; a cell copied with Ctrl+C reaches the X clipboard and the view is exported
# through the native save dialog; ./scripts/run says how to look at its virtual display.
set -euo pipefail
# A hard ceiling for the whole run, whatever hangs.
if [ -z "${BRINDLEX_SMOKE_TIMED:-}" ]; then
  BRINDLEX_SMOKE_TIMED=1 exec timeout -k 5 150 "$0" "$@"
fi
cd "$(dirname "$0")/../.."
root=$PWD
bin=${BRINDLEX_BIN:-$root/build/brindlex}
[ -x "$bin" ] || { echo "smoke: $bin is not built" >&2; exit 1; }
for tool in Xvfb xdotool xclip import convert python3; do
  command -v "$tool" >/dev/null || { echo "smoke: $tool is missing (./scripts/setup)" >&2; exit 1; }
done

trap 'echo "smoke: stopped (time limit or interrupt)" >&2; exit 1' TERM INT

source "$root/tests/desktop/lib.sh"

# No session bus here: the file chooser keeps its settings in memory instead of dconf.
export HOME="$work/home" XDG_DATA_HOME="$work/data" GSETTINGS_BACKEND=memory
mkdir -p "$HOME" "$XDG_DATA_HOME"
store="$XDG_DATA_HOME/com.brindlex.app/recent_files.json"
fixture="$work/sales.csv"
{
  echo "region,product,units,price"
  for i in $(seq 1 200); do echo "north-$i,widget $i,$((i * 3)),$((i % 17)).99"; done
} >"$fixture"

mkdir -p "$work/cwd"
start_xvfb
step() { printf 'smoke: %s\n' "$*"; }

start_app() {  # start_app [ARG...]: from the folder $work/cwd, so a relative name is tried
  (cd "$work/cwd" && exec "$bin" "$@") >"$work/out" 2>"$work/err" &
  app_pid=$!
  wait_for 30 "the start-up line" grep -qx '\[brindlex\] menu attached to 1 window(s)' "$work/out"
}
stop_app() {
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
}

# 1. Start-up line, page shown.
start_app
step "start-up line: $(cat "$work/out")"
[ "$(wc -l <"$work/out")" -eq 1 ] || { echo "smoke: standard output holds more than the start-up line" >&2; exit 1; }
main_shown() { [ -n "$(main_window)" ]; }
wait_for 10 "the main window" main_shown
wid=$(main_window)
wait_for 30 "the page's first paint" page_painted "$wid"
step "page painted in window $wid"
[ ! -e "$store" ] || { echo "smoke: a store was written before any change" >&2; exit 1; }

# Ctrl+Q is no shortcut of Quit (the menu gives it none): the program keeps running.
xdotool windowfocus --sync "$wid"
xdotool key --clearmodifiers ctrl+q
sleep 1.5
kill -0 "$app_pid" 2>/dev/null || { echo "smoke: Ctrl+Q ended the program" >&2; exit 1; }
step "Ctrl+Q leaves the program running"

# 2. Ctrl+O opens the native dialog; typing the path and Enter loads the file.
dialog_window() { { xdotool search --onlyvisible --name '^Select a file$' 2>/dev/null || true; } | head -1; }
dialog_shown() { [ -n "$(dialog_window)" ]; }
# Right after the first paint the window may not take keys yet: press again until the
# dialog shows.
for attempt in 1 2 3 4 5; do
  xdotool windowfocus --sync "$wid"
  xdotool key --clearmodifiers ctrl+o
  if wait_for 4 "the open dialog" dialog_shown 2>/dev/null; then break; fi
  [ "$attempt" -lt 5 ] || { echo "smoke: Ctrl+O never opened the dialog" >&2; exit 1; }
done
step "open dialog shown ($(dialog_window))"
store_first_is() {  # the store's first entry has this path
  python3 - "$store" "$1" <<'PY'
import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    entries = json.load(f)["entries"]
sys.exit(0 if entries and entries[0]["path"] == sys.argv[2] else 1)
PY
}
# Ctrl+L opens the chooser's location field; the path replaces whatever it holds. On a
# busy machine the first keys can land before the field takes them, so type again while
# the dialog is still open.
for attempt in 1 2 3; do
  dlg=$(dialog_window)
  if [ -n "$dlg" ]; then
    xdotool windowfocus --sync "$dlg"
    xdotool key --clearmodifiers ctrl+l
    sleep 0.5
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 15 "$fixture"
    xdotool key --clearmodifiers Return
  fi
  if wait_for 10 "recent_files.json to list the fixture first" store_first_is "$fixture" 2>/dev/null; then break; fi
  if [ "$attempt" -eq 3 ]; then
    mkdir -p tests/artifacts
    import -window root tests/artifacts/desktop-failure.png 2>/dev/null || true
    echo "smoke: the file was not loaded (screen in tests/artifacts/desktop-failure.png)" >&2
    exit 1
  fi
done
step "store lists $fixture first"

# 3. The grid is on screen: wait for the window to settle, then keep the screenshot.
# The screen as the user sees it, cut to the window (no window manager here, so the
# window's geometry is its place on the screen).
eval "$(xdotool getwindowgeometry --shell "$wid")"
# The pointer rests on the status bar, so no hover look or cell tooltip is in the picture.
xdotool mousemove $((X + WIDTH - 4)) $((Y + HEIGHT - 4))
shoot() { import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$1" 2>/dev/null; }
before="$work/settle-a.png" after="$work/settle-b.png"
settled() {
  shoot "$before" || return 1
  sleep 0.3
  shoot "$after" || return 1
  [ "$(compare -metric AE "$before" "$after" null: 2>&1 || true)" = "0" ]
}
wait_for 20 "the loaded grid to settle" settled
mkdir -p tests/artifacts
cp "$after" tests/artifacts/desktop-loaded.png
step "screenshot: tests/artifacts/desktop-loaded.png"

# The window's title names the file.
title_is() { [ "$(xdotool getwindowname "$wid")" = "$1" ]; }
wait_for 10 "the window title to name the file" title_is "sales.csv — Brindlex" ||
  { echo "smoke: window title \"$(xdotool getwindowname "$wid")\"" >&2; exit 1; }
step "window title: $(xdotool getwindowname "$wid")"

# The page is 800 × 600 below the menu bar, measured once the load's toast (whose shadow
# falls on the status bar) has left. Its top bar's and tool bar's bottom borders and
# its status bar's top border are the only rows of the picture in the border colour from
# edge to edge (the grid's row lines stop at its last column): the page starts 47 px
# above the first and ends 28 px below the last.
border_rows() {  # the rows of a picture at least 97 % in the page's border colour
  convert "$1" -fuzz 2% -fill black +opaque '#e6e6e3' -fill white -opaque '#e6e6e3' \
    -scale "1x${HEIGHT}!" -depth 8 -compress none pgm:- |
    tr -s ' \n' '\n\n' | awk 'NF { t++; if (t > 4 && $1 >= 247) print t - 5 }'
}
sleep 3.5
wait_for 20 "the grid to settle without the toast" settled
mapfile -t lines < <(border_rows "$after")
[ "${#lines[@]}" -eq 3 ] || { echo "smoke: page borders at rows ${lines[*]:-none}" >&2; exit 1; }
page_top=$((lines[0] - 47)) page_h=$((lines[2] + 28 - (lines[0] - 47)))
[ "$WIDTH" -eq 800 ] && [ "$page_h" -eq 600 ] && [ $((page_top + page_h)) -eq "$HEIGHT" ] ||
  { echo "smoke: the page is ${WIDTH} × ${page_h} (window ${WIDTH} × ${HEIGHT}, page from row ${page_top})" >&2; exit 1; }
step "page size: ${WIDTH} × ${page_h} below a menu bar of ${page_top} px"

# The grid's vertical scrollbar shows its 8 px thumb while idle: pixels of the thumb's
# colour in the viewport's right-hand strip, below the column header.
thumb_px=$(convert "$after" -crop "6x$((lines[2] - page_top - 131))+$((WIDTH - 7))+$((page_top + 131))" +repage \
  -fuzz 2% -fill black +opaque '#d9d9d6' -fill white -opaque '#d9d9d6' -format '%[fx:round(mean*w*h)]' info:)
[ "$thumb_px" -ge 100 ] || { echo "smoke: no scrollbar thumb in the idle grid ($thumb_px thumb pixels)" >&2; exit 1; }
step "scrollbar thumb shown while idle ($thumb_px pixels)"
kill -0 "$app_pid" || { echo "smoke: the program ended early" >&2; cat "$work/err" >&2; exit 1; }
[ -z "$(dialog_window)" ] || { echo "smoke: a second open dialog followed the first" >&2; exit 1; }

# 3b. A click on the first cell and Ctrl+C put its text on the X clipboard; Ctrl+Shift+S
# exports the view through the native save dialog.
clip_is() { [ "$(xclip -o -selection clipboard 2>/dev/null)" = "$1" ]; }
for attempt in 1 2 3; do
  xdotool mousemove $((X + 120)) $((Y + page_top + 147)) click 1
  sleep 0.3
  xdotool key --clearmodifiers ctrl+c
  if wait_for 5 "the clipboard to hold the first cell" clip_is "north-1" 2>/dev/null; then break; fi
  [ "$attempt" -lt 3 ] || { echo "smoke: Ctrl+C copied \"$(xclip -o -selection clipboard 2>&1)\"" >&2; exit 1; }
done
step "Ctrl+C copied the cell: $(xclip -o -selection clipboard)"
exported="$work/exported view.csv"
save_window() { { xdotool search --onlyvisible --name '^Export View$' 2>/dev/null || true; } | head -1; }
save_shown() { [ -n "$(save_window)" ]; }
for attempt in 1 2 3 4 5; do
  xdotool windowfocus --sync "$wid"
  xdotool key --clearmodifiers ctrl+shift+s
  if wait_for 4 "the save dialog" save_shown 2>/dev/null; then break; fi
  [ "$attempt" -lt 5 ] || { echo "smoke: Ctrl+Shift+S never opened the save dialog" >&2; exit 1; }
done
exported_whole() { [ -f "$exported" ] && cmp -s "$exported" "$fixture"; }
for attempt in 1 2 3; do
  dlg=$(save_window)
  if [ -n "$dlg" ]; then
    xdotool windowfocus --sync "$dlg"
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 15 "$exported"
    xdotool key --clearmodifiers Return
  fi
  if wait_for 10 "the exported view" exported_whole 2>/dev/null; then break; fi
  [ "$attempt" -lt 3 ] || { echo "smoke: the view was not exported to $exported" >&2; exit 1; }
done
[ -z "$(ls -A "$work" | grep '\.part$' || true)" ] || { echo "smoke: a temporary file was left" >&2; exit 1; }
step "view exported through the save dialog: $exported"
xdotool key --clearmodifiers Escape

# 4. A file dropped on the window (as a file manager drops it) loads with its full path.
dropped="$work/dropped file.tsv"
printf 'a\tb\n1\t2\n' >"$dropped"
python3 tests/desktop/xdnd_drop.py "$wid" $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) "$dropped"
wait_for 20 "recent_files.json to list the dropped file first" store_first_is "$dropped"
step "dropped file loaded: $dropped"

# 5. File › Recent Files › the second entry (the first fixture) loads it again.
for attempt in 1 2 3; do
  xdotool mousemove $((X + 19)) $((Y + 12)) click 1
  sleep 0.5
  xdotool mousemove $((X + 70)) $((Y + 62))
  sleep 0.7
  xdotool mousemove $((X + 300)) $((Y + 62)) mousemove $((X + 300)) $((Y + 87)) click 1
  if wait_for 10 "the recent entry to load" store_first_is "$fixture" 2>/dev/null; then break; fi
  xdotool key Escape Escape
  [ "$attempt" -lt 3 ] || { echo "smoke: the recent entry did not load" >&2; exit 1; }
done
step "recent entry loaded from the native menu: $fixture"
stop_app

# 6. A file named on the command line, relative to the working directory, opens at start as
# Open would: same start-up line, the store keeps its entries and gains the file first (only a
# load that succeeded adds it).
argument="$work/cwd/from the command line.csv"
{
  echo "city,visits"
  for i in $(seq 1 50); do echo "town-$i,$((i * 7))"; done
} >"$argument"
start_app "from the command line.csv"
step "started with a file: $(cat "$work/out")"
wait_for 30 "recent_files.json to list the file from the command line first" \
  store_is "$store" "$argument" "$fixture" "$dropped"
[ "$(cat "$work/out")" = "[brindlex] menu attached to 1 window(s)" ] ||
  { echo "smoke: the start-up line changed with a file argument" >&2; exit 1; }
wait_for 10 "the main window" main_shown
shot_when_settled "$(main_window)" tests/artifacts/desktop-argument.png
step "file from the command line loaded: $argument (tests/artifacts/desktop-argument.png)"
stop_app

# 7. A damaged store does not stop the next start, and is left as it was.
printf '{not json' >"$store"
start_app
step "damaged store: $(cat "$work/out")"
[ "$(cat "$store")" = "{not json" ] || { echo "smoke: the damaged store was rewritten" >&2; exit 1; }
stop_app

# 8. ./scripts/run without a display: it builds the viewer only (ninja is watched through a
# stand-in that records its arguments), says nothing else before the virtual display, and
# names the display, a screenshot command and how to stop it; both work as said.
mkdir -p "$work/bin"
printf '#!/bin/sh\necho "$*" >>"%s"\nexec %s "$@"\n' "$work/ninja-args" "$(command -v ninja)" >"$work/bin/ninja"
chmod +x "$work/bin/ninja"
env -u DISPLAY -u WAYLAND_DISPLAY PATH="$work/bin:$PATH" ./scripts/run >"$work/run-out" 2>"$work/run-err" &
app_pid=$!  # stopped by the clean-up if anything below fails
wait_for 90 "./scripts/run to say how to look at its display" grep -q 'Stop it:' "$work/run-err" ||
  { cat "$work/run-err" >&2; exit 1; }
grep -qx -- '-C build brindlex' "$work/ninja-args" ||
  { echo "smoke: scripts/run ran ninja $(paste -sd'|' "$work/ninja-args")" >&2; exit 1; }
# (What ./scripts/setup says when it installs something is its own business.)
before_display=$(sed '/^No display found/,$d' "$work/run-err" | grep -Ev '^(setup: |npm |added [0-9]+ packages|$)' || true)
[ "$before_display" = "run: build/brindlex is up to date" ] ||
  { echo "smoke: scripts/run printed before the display line:" >&2; echo "$before_display" >&2; exit 1; }
look=$(sed -n 's/^  Look at it:  //p' "$work/run-err")
stop=$(sed -n 's/^  Stop it:     press Ctrl+C here, or: //p' "$work/run-err")
run_display=$(sed -n 's/^No display found: the viewer runs on the virtual display \(:[0-9]*\) .*/\1/p' "$work/run-err")
[ "$look" = "DISPLAY=$run_display import -window root shot.png" ] && [ "$stop" = "kill $app_pid" ] ||
  { echo "smoke: scripts/run said:" >&2; cat "$work/run-err" >&2; exit 1; }
run_painted() { (cd "$work" && rm -f shot.png && eval "$look") && awk -v s="$(accent_share "$work/shot.png")" 'BEGIN { exit !(s > 0.0005) }'; }
wait_for 30 "the viewer on $run_display (seen with: $look)" run_painted
eval "$stop"
wait "$app_pid" 2>/dev/null || true
app_pid=""
gone() { [ ! -e "/tmp/.X11-unix/X${run_display#:}" ]; }
wait_for 10 "Xvfb on $run_display to stop" gone
step "scripts/run: viewer on $run_display, looked at with \"$look\", stopped with \"$stop\""

# 9. The page bridge script itself, in Chromium (when the browser-test packages are set up).
if [ -d node_modules/playwright-core ] && [ -x "${BRINDLEX_CHROMIUM:-/usr/bin/chromium}" ]; then
  node --test tests/desktop/page_bridge.test.mjs >"$work/bridge.log" 2>&1 || { cat "$work/bridge.log" >&2; exit 1; }
  step "page bridge script: $(grep -c '^ok ' "$work/bridge.log") checks passed in Chromium"
else
  step "page bridge script not checked: node packages or Chromium missing (./scripts/setup)"
fi

step "passed"

#!/usr/bin/env bash
# Desktop smoke test: the real program on a private virtual display. It starts, prints
# its start-up line, shows the page, opens a file through Ctrl+O and the native dialog,
# records it in the recent-files store and shows the grid (screenshot in
# tests/artifacts/desktop-loaded.png); started with a file name it opens that file the same
# way (tests/artifacts/desktop-argument.png); a damaged store does not stop the next start.
set -euo pipefail
# A hard ceiling for the whole run, whatever hangs.
if [ -z "${BRINDLEX_SMOKE_TIMED:-}" ]; then
  BRINDLEX_SMOKE_TIMED=1 exec timeout -k 5 150 "$0" "$@"
fi
cd "$(dirname "$0")/../.."
root=$PWD
bin=${BRINDLEX_BIN:-$root/build/brindlex}
[ -x "$bin" ] || { echo "smoke: $bin is not built" >&2; exit 1; }
for tool in Xvfb xdotool import convert python3; do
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
kill -0 "$app_pid" || { echo "smoke: the program ended early" >&2; cat "$work/err" >&2; exit 1; }
[ -z "$(dialog_window)" ] || { echo "smoke: a second open dialog followed the first" >&2; exit 1; }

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

# 8. The page bridge script itself, in Chromium (when the browser-test packages are set up).
if [ -d node_modules/playwright-core ] && [ -x "${BRINDLEX_CHROMIUM:-/usr/bin/chromium}" ]; then
  node --test tests/desktop/page_bridge.test.mjs >"$work/bridge.log" 2>&1 || { cat "$work/bridge.log" >&2; exit 1; }
  step "page bridge script: $(grep -c '^ok ' "$work/bridge.log") checks passed in Chromium"
else
  step "page bridge script not checked: node packages or Chromium missing (./scripts/setup)"
fi

step "passed"

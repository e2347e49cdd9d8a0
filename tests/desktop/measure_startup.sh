#!/usr/bin/env bash
# Start-up figures of the desktop program on a private virtual display, no file loaded:
# time from process start to the start-up line, time to the page's first paint (seen by
# polling screenshots for the accent colour, so the figure includes up to one polling
# interval), and resident memory once idle: the program itself and with the web view's
# helper processes. Usage: measure_startup.sh [runs]   (BRINDLEX_BIN picks the build).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
bin=${BRINDLEX_BIN:-$root/build/brindlex}
runs=${1:-5}
source "$root/tests/desktop/lib.sh"
export HOME="$work/home" XDG_DATA_HOME="$work/data" GSETTINGS_BACKEND=memory
mkdir -p "$HOME"
start_xvfb

now_ms() { echo $(($(date +%s%N) / 1000000)); }
rss_kb() {  # 0 for a process that is gone or has no memory of its own (a zombie)
  local v
  v=$(awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || true)
  echo "${v:-0}"
}
tree_rss_kb() {  # the process and all its descendants, each counted once
  local total=0 queue=("$1") p
  while ((${#queue[@]})); do
    p=${queue[0]}
    queue=("${queue[@]:1}")
    total=$((total + $(rss_kb "$p")))
    queue+=($(pgrep -P "$p" 2>/dev/null || true))
  done
  echo "$total"
}

printf '%-4s %12s %12s %12s %14s\n' run line_ms paint_ms rss_kb with_webkit_kb
for i in $(seq 1 "$runs"); do
  t0=$(now_ms)
  "$bin" >"$work/out" 2>/dev/null &
  app_pid=$!
  until grep -q 'menu attached' "$work/out" 2>/dev/null; do sleep 0.005; done
  t_line=$(($(now_ms) - t0))
  wid=""
  until [ -n "$wid" ]; do wid=$(main_window); done
  until page_painted "$wid"; do :; done
  t_paint=$(($(now_ms) - t0))
  sleep 2  # idle: the page has settled and nothing is loaded
  printf '%-4s %12s %12s %12s %14s\n' "$i" "$t_line" "$t_paint" "$(rss_kb "$app_pid")" "$(tree_rss_kb "$app_pid")"
  kill "$app_pid"
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
done

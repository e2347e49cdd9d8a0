#!/usr/bin/env bash
# What the window costs while the engine works and while it waits: the desktop program on
# a private Xvfb sorts a table from a header click (ascending, then descending, and so
# on), against the same sorts through the headless host alone, measured in the same run;
# then the window sits idle, without and with the Go-to dialog open (a focused field
# with a blinking caret).
#
#   bench/desktop/busy_page.sh [FILE] [--col N] [--reps N] [--idle SECONDS]
#   (default FILE bench/data/rows_10m.csv, column 1 (amount, numeric), 3 sorts, 10 s idle;
#    BRINDLEX_BIN and BRINDLEX_HEADLESS pick the builds, default build/brindlex and
#    build/brindlex-headless)
#
# CPU time is utime + stime of each process from /proc/PID/stat (the engine runs in the
# program's own process; WebKitGTK draws the page in its web process; Xvfb shows what it
# draws). The sort's wall time in the window runs from the click to the answer of the last
# page of rows the page asks for after the sort (the program's BRINDLEX_TRACE_COMMANDS
# lines); "while sorting" stops at the sort's answer, before the rows are drawn again. Goals: web process CPU ≤ 5 % of the engine's during a sort; wall time in the
# window ≤ the engine's own time + 150 ms; an idle window with a dialog open ≤ 1 % of a core.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
file=bench/data/rows_10m.csv col=1 reps=3 idle=10
while [[ $# -gt 0 ]]; do
  case "$1" in
    --col) col=$2; shift 2 ;;
    --reps) reps=$2; shift 2 ;;
    --idle) idle=$2; shift 2 ;;
    -h|--help) sed -n '2,19p' "$0"; exit 0 ;;
    *) file=$1; shift ;;
  esac
done
bin=${BRINDLEX_BIN:-$root/build/brindlex}
host=${BRINDLEX_HEADLESS:-$root/build/brindlex-headless}
[ -f "$file" ] || { echo "busy_page: no table at $file (bench/run --rows 10m generates it)" >&2; exit 1; }
[ -x "$bin" ] && [ -x "$host" ] || { echo "busy_page: build brindlex and brindlex-headless first" >&2; exit 1; }
file=$(realpath "$file")

source "$root/tests/desktop/lib.sh"
export HOME="$work/home" XDG_DATA_HOME="$work/data" GSETTINGS_BACKEND=memory
mkdir -p "$HOME" "$XDG_DATA_HOME"
say() { echo "[busy_page] $*" >&2; }
tck=$(getconf CLK_TCK)

cpu_ms() {  # cpu_ms PID: utime + stime in ms (0 once the process is gone)
  local f
  f=$(cat "/proc/$1/stat" 2>/dev/null) || { echo 0; return; }
  f=${f##*) }  # past the command name, which may hold spaces
  set -- $f
  echo $(((${12} + ${13}) * 1000 / tck))
}
now_ms() { date +%s%3N; }

# ---- The engine alone: the same sorts through the headless host ----------------------
say "headless: load and $reps sorts of column $col"
mapfile -t alone < <(python3 - "$host" "$file" "$col" "$reps" <<'PY'
import json, subprocess, sys, time
host, path, col, reps = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
p = subprocess.Popen([host], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
n = 0
def ask(req):
    global n
    n += 1
    req["id"] = n
    p.stdin.write(json.dumps(req) + "\n")
    while True:
        msg = json.loads(p.stdout.readline())
        if msg.get("id") == n:
            if "error" in msg: sys.exit("headless: " + msg["error"])
            return msg["ok"]
ask({"cmd": "load_csv", "args": {"filePath": path}})
for i in range(reps):
    before = ask({"host": "usage"})
    t = time.monotonic()
    ask({"cmd": "sort_column", "args": {"colIndex": col, "ascending": i % 2 == 0}})
    ms = (time.monotonic() - t) * 1000
    after = ask({"host": "usage"})
    cpu = (after["user_us"] + after["system_us"] - before["user_us"] - before["system_us"]) / 1000
    print(f"{ms:.0f} {cpu:.0f} {after['minor_faults'] - before['minor_faults']}")
p.stdin.close()
p.wait()
PY
)

# ---- The window ------------------------------------------------------------------------
start_xvfb
BRINDLEX_TRACE_COMMANDS=1 "$bin" "$file" >"$work/out" 2>"$work/err" &
app_pid=$!
wait_for 300 "the table to load in the window" grep -q ' answer load_csv$' "$work/err"
wid=""
window_up() { wid=$({ xdotool search --onlyvisible --name 'Brindlex' 2>/dev/null || true; } | head -1); [ -n "$wid" ]; }
wait_for 30 "the window to name the file" window_up
web_pid=""
for child in $(pgrep -P "$app_pid"); do
  [[ "$(cat "/proc/$child/comm" 2>/dev/null)" == WebKitWebProces* ]] && web_pid=$child
done
[ -n "$web_pid" ] || { echo "busy_page: no WebKit web process under $app_pid" >&2; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$wid")"
page_top=$((HEIGHT - 600))
# The header row: below the top bar (48 px) and the tool bar (44 px), 38 px high; the
# index column of a 10 M-row table is 74 px wide, every column 160 px.
digits=$(($(wc -l <"$file" | tr -d ' ') - 1)); digits=${#digits}
idx_w=$(( (digits * 13 + 1) / 2 + 22 )); [ "$idx_w" -lt 52 ] && idx_w=52
click_x=$((X + idx_w + 160 * col + 80)) click_y=$((Y + page_top + 48 + 44 + 19))
sleep 3  # the load's toast leaves, the first rows are drawn
say "window $wid, program $app_pid, web process $web_pid, Xvfb $xvfb_pid"

trace_count() { grep -c " answer $1\$" "$work/err" || true; }
rows=()
for i in $(seq 1 "$reps"); do
  sorts=$(trace_count sort_column)
  a0=$(cpu_ms "$app_pid") w0=$(cpu_ms "$web_pid") x0=$(cpu_ms "$xvfb_pid")
  t0=$(now_ms)
  xdotool mousemove "$click_x" "$click_y" click 1
  sorted() { [ "$(trace_count sort_column)" -gt "$sorts" ]; }
  wait_for 120 "sort $i to answer" sorted
  am=$(cpu_ms "$app_pid") wm=$(cpu_ms "$web_pid")
  sleep 0.6  # the pages of rows the page asks for next
  a1=$(cpu_ms "$app_pid") w1=$(cpu_ms "$web_pid") x1=$(cpu_ms "$xvfb_pid")
  t_sort=$(grep ' answer sort_column$' "$work/err" | tail -1 | cut -d' ' -f3)
  t_rows=$(awk -v s="$t_sort" '$4 == "answer" && $5 == "get_page" && $3 >= s { t = $3 } END { printf "%.0f\n", t }' "$work/err")
  [ "$t_rows" -gt 0 ] || t_rows=$t_sort
  rows+=("$((t_rows - t0)) $((a1 - a0)) $((w1 - w0)) $((x1 - x0)) $((am - a0)) $((wm - w0))")
  sleep 1
done

idle_share() {  # idle_share PID SECONDS: CPU per wall time, in % of a core
  local c0 c1
  c0=$(cpu_ms "$1"); sleep "$2"; c1=$(cpu_ms "$1")
  awk -v c=$((c1 - c0)) -v s="$2" 'BEGIN { printf "%.2f", c / (s * 10) }'
}
xdotool mousemove $((X + WIDTH - 4)) $((Y + HEIGHT - 4))
sleep 1
idle_plain_web=$(idle_share "$web_pid" "$idle")
xdotool windowfocus --sync "$wid" 2>/dev/null || true
xdotool key --clearmodifiers ctrl+g
sleep 1
idle_modal_web=$(idle_share "$web_pid" "$idle")
idle_modal_x=$(idle_share "$xvfb_pid" "$idle")
mkdir -p tests/artifacts
import -window root tests/artifacts/busy-page-modal.png 2>/dev/null || true

# ---- The table -------------------------------------------------------------------------
echo "Desktop window vs engine alone, $(basename "$file") column $col, $reps sorts (ascending, descending, …), $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores"
echo
echo "| sort | engine alone | faults | window (click → rows) | over engine | program CPU | web process CPU | web ÷ program | while sorting: program, web | Xvfb CPU | goals |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|"
for i in $(seq 0 $((reps - 1))); do
  read -r e_ms e_cpu e_faults <<<"${alone[$i]}"
  read -r w_ms a_cpu web_cpu x_cpu a_mid w_mid <<<"${rows[$i]}"
  share=$(awk -v w="$web_cpu" -v a="$a_cpu" 'BEGIN { printf "%.1f", a ? 100 * w / a : 0 }')
  over=$((w_ms - e_ms))
  ok=$(awk -v s="$share" -v o="$over" 'BEGIN { print (s <= 5 ? "web ≤ 5 %: pass" : "web ≤ 5 %: MISS") ", " (o <= 150 ? "≤ +150 ms: pass" : "≤ +150 ms: MISS") }')
  dir=$([ $((i % 2)) -eq 0 ] && echo "↑" || echo "↓")
  echo "| $((i + 1)) $dir | ${e_ms} ms (CPU ${e_cpu} ms) | ${e_faults} | ${w_ms} ms | ${over} ms | ${a_cpu} ms | ${web_cpu} ms | ${share} % | ${a_mid} ms, ${w_mid} ms | ${x_cpu} ms | $ok |"
done
echo
echo "| idle window, ${idle} s | web process | Xvfb | goal |"
echo "|---|---:|---:|---|"
echo "| nothing open | ${idle_plain_web} % of a core | — | — |"
echo "| Go-to dialog open (focused field) | ${idle_modal_web} % of a core | ${idle_modal_x} % | ≤ 1 %: $(awk -v s="$idle_modal_web" 'BEGIN { print (s <= 1 ? "pass" : "MISS") }') |"

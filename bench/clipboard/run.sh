#!/usr/bin/env bash
# Copying a 3840x2160 screen to the clipboard so that it outlives the
# copying program: Kavri --desktop --clipboard against maim piped into
# xclip (the usual script for it), on a private Xvfb showing a picture with
# text and shading. Prints the median time until the command returns, the
# median time another program takes to paste the PNG, the PNG's size and
# the memory of the process that keeps the picture afterwards. Then the
# same keepers under misbehaving clients (bench/clipboard/hostile_requestor:
# a flood of requests from one window; 200 requestors that never take a
# chunk), 3 s each: the slowest answer a well-behaved client got to TARGETS
# and to a whole image/png paste, its failed pastes, and the keeper's peak
# memory (VmHWM) at the end.
# Usage: bench/clipboard/run.sh [RUNS]   (BUILD_DIR overrides the build)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
runs=${1:-5}
for tool in Xvfb maim xclip convert display; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/deps.sh test)" >&2; exit 1; }
done
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j8 --target Kavri --target hostile_requestor >/dev/null

work=$(mktemp -d)
xvfb=
cleanup() { [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 3840x2160x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
text=$(for i in $(seq 150); do echo "The quick brown fox jumps over the lazy dog 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ"; done)
convert -size 1920x2160 plasma:fractal -blur 0x2 \
  \( -size 1920x2160 xc:white -pointsize 14 -annotate +10+20 "$text" \) +append "$work/screen.png"
display -window root "$work/screen.png" || true

ms() { echo $(( ($(date +%s%N) - $1) / 1000000 )); }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# The newest process matching a pattern that serves this run's display: a
# holder or xclip of another display (another run, the user's desktop)
# must not be the one measured.
keeper_pid() {
  local pid pids=()
  for pid in $(pgrep -f "$1" || true); do
    grep -qzxF "DISPLAY=$DISPLAY" "/proc/$pid/environ" 2>/dev/null && pids+=("$pid")
  done
  [ ${#pids[@]} -gt 0 ] && ps -o pid= --sort=start_time -p "$(IFS=,; echo "${pids[*]}")" | tail -n1 | tr -d ' '
}
# The memory of its own (not shared with other programs) of whoever keeps
# the clipboard: Kavri's holder or xclip.
keeper_kb() {
  local pid
  pid=$(keeper_pid "$1" || true)
  [ -n "$pid" ] && awk '/^(Private_Clean|Private_Dirty):/ {kb += $2} END {print kb}' "/proc/$pid/smaps_rollup" || echo 0
}

measure() {  # name command... ; keeper pattern in $keeper
  local name=$1; shift
  : >"$work/copy" ; : >"$work/paste"
  for _ in $(seq "$runs"); do
    echo text | xclip -selection clipboard -i 2>/dev/null; sleep 0.3
    local t; t=$(date +%s%N)
    "$@"
    ms "$t" >>"$work/copy"
    sleep 0.2
    t=$(date +%s%N)
    xclip -selection clipboard -o -t image/png >"$work/pasted.png"
    ms "$t" >>"$work/paste"
  done
  printf '%-34s %8s %9s %10s %10s\n' "$name" "$(median <"$work/copy")" "$(median <"$work/paste")" \
    "$(stat -c %s "$work/pasted.png")" "$(keeper_kb "$keeper")"
}

echo "3840x2160 screen, $runs runs, medians"
printf '%-34s %8s %9s %10s %10s\n' "" "copy ms" "paste ms" "PNG bytes" "own KiB"
keeper="clipboard-holder" measure "Kavri --desktop --clipboard" "$build/bin/Kavri" --desktop --clipboard
keeper="xclip -selection clipboard -t image/png" measure "maim | xclip -t image/png" \
  sh -c 'maim -u | xclip -selection clipboard -t image/png -i 2>/dev/null'
echo text | xclip -selection clipboard -i 2>/dev/null

peak_kb() {
  local pid
  pid=$(keeper_pid "$1" || true)
  [ -n "$pid" ] && awk '/^VmHWM:/ {print $2}' "/proc/$pid/status" || echo 0
}
misbehave() {  # name mode type copy-command... ; keeper pattern in $keeper
  local name=$1 mode=$2 type=$3; shift 3
  echo text | xclip -selection clipboard -i 2>/dev/null; sleep 0.3
  "$@"
  sleep 0.3
  local figures
  figures=$("$build/bin/hostile_requestor" "$mode" "$type" 3)
  read -r targets png pastes failed <<<"$figures"
  printf '%-34s %-20s %8s %8s %7s %7s %10s\n' "$name" "$mode $type" "$targets" "$png" "$pastes" "$failed" \
    "$(peak_kb "$keeper")"
}

echo
echo "Misbehaving clients, 3 s each; slowest answers to a well-behaved client"
printf '%-34s %-20s %8s %8s %7s %7s %10s\n' "" "" "TARGETS" "PNG ms" "pastes" "failed" "peak KiB"
kavri=("$build/bin/Kavri" --desktop --clipboard)
xclip_copy=(sh -c 'maim -u | xclip -selection clipboard -t image/png -i 2>/dev/null')
for mode in flood stalled; do
  keeper="clipboard-holder" misbehave "Kavri --desktop --clipboard" "$mode" image/png "${kavri[@]}"
  keeper="xclip -selection clipboard -t image/png" misbehave "maim | xclip -t image/png" "$mode" image/png \
    "${xclip_copy[@]}"
  # Only Kavri offers BMP, the type the holder must make.
  keeper="clipboard-holder" misbehave "Kavri --desktop --clipboard" "$mode" image/bmp "${kavri[@]}"
done
echo text | xclip -selection clipboard -i 2>/dev/null

#!/usr/bin/env bash
# Kavri's memory by screen size: resident and peak resident size of the
# windowed program after start-up and after each of several desktop
# captures (Ctrl+T), with scrot's peak for one capture of the same screen
# beside it, and the time until another program holds the capture as PNG
# (xclip reading image/png) against scrot writing its PNG file.
# Usage: bench/capture/memory.sh [CAPTURES] [WxH ...]   (BUILD_DIR overrides)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-release}
captures=${1:-3}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1280x1024 1920x1080 3840x2160 7680x4320)

"$root/scripts/deps.sh" bench
BUILD_DIR=$build BUILD_TYPE=${BUILD_TYPE:-Release} "$root/scripts/build.sh" Kavri morvel >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

kb() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/status"; }
ms() { echo $(( ${EPOCHREALTIME/./} / 1000 )); }

printf '%-10s %9s %9s %9s %9s %9s %9s %9s %9s\n' screen "start MB" "B/px" "steady MB" "B/px" "peak MB" "scrot MB" "paste ms" "scrot ms"
for size in "${sizes[@]}"; do
  w=${size%x*}
  h=${size#*x}
  pixels=$((w * h))
  exec 3>"$work/display"
  Xvfb -displayfd 3 -noreset -screen 0 "${size}x24" -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  exec 3>&-
  export DISPLAY=":$(head -n1 "$work/display")"
  rm -f "$work/display"
  openbox --sm-disable >/dev/null 2>&1 &
  pids+=($!)
  sleep 0.5
  convert -size "$size" plasma:fractal -blur 0x1 "$work/screen.png"
  display -window root "$work/screen.png" 2>/dev/null || true

  XDG_CONFIG_HOME=$work/config "$build/bin/Kavri" 2>/dev/null &
  kavri=$!
  pids+=($kavri)
  for _ in $(seq 100); do xdotool search --pid "$kavri" --name '^Kavri$' >/dev/null 2>&1 && break; sleep 0.1; done
  sleep 0.5
  start=$(kb "$kavri" VmRSS)
  window=$(xdotool search --pid "$kavri" --name '^Kavri$' | head -n1)
  paste=0
  for i in $(seq "$captures"); do
    xclip -selection clipboard -i <<<"reset" 2>/dev/null
    sleep 0.2
    xdotool windowactivate --sync "$window" key ctrl+t 2>/dev/null
    t0=$(ms)
    until xclip -selection clipboard -t image/png -o >"$work/paste.png" 2>/dev/null && [ -s "$work/paste.png" ]; do :; done
    paste=$(( $(ms) - t0 ))
    sleep 0.5
  done
  steady=$(kb "$kavri" VmRSS)
  peak=$(kb "$kavri" VmHWM)
  kill "$kavri"
  t0=$(ms)
  scrot=$( { /usr/bin/time -f "%M" scrot -o "$work/scrot.png" >/dev/null; } 2>&1 | tail -n1)
  scrotMs=$(( $(ms) - t0 ))
  printf '%-10s %9.1f %9.2f %9.1f %9.2f %9.1f %9.1f %9s %9s\n' "$size" \
    "$(echo "$start / 1024" | bc -l)" "$(echo "($start - 40 * 1024) * 1024 / $pixels" | bc -l)" \
    "$(echo "$steady / 1024" | bc -l)" "$(echo "($steady - 40 * 1024) * 1024 / $pixels" | bc -l)" \
    "$(echo "$peak / 1024" | bc -l)" "$(echo "$scrot / 1024" | bc -l)" "$paste" "$scrotMs"
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  pids=()
  sleep 0.3
done
echo "B/px: bytes per screen pixel above a 40 MB base; paste: Ctrl+T until xclip has the PNG (last capture);"
echo "scrot: its whole capture of the same screen to a PNG file."

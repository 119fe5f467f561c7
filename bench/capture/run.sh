#!/usr/bin/env bash
# Whole-screen capture to a file, Kavri's command line against the peers,
# on a private 3840x2160 Xvfb screen showing a photo-like picture. Runs are
# interleaved (one round runs every tool once) so that load on the machine
# falls on all alike; prints the median wall time and peak resident memory
# of each, and Kavri's ratio to the peer. The PNG also goes through
# standard output into a file, Kavri's --output=- against maim's; grim,
# the Wayland peer, cannot read an X server.
# Usage: bench/capture/run.sh [RUNS] [WIDTHxHEIGHT]   (BUILD_DIR overrides)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-release}
runs=${1:-7}
size=${2:-3840x2160}

"$root/scripts/deps.sh" bench
BUILD_DIR=$build BUILD_TYPE=${BUILD_TYPE:-Release} "$root/scripts/build.sh" Kavri morvel save_as_bench run_timed >/dev/null
kavri=$build/bin/Kavri

work=$(mktemp -d)
cleanup() {
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

exec 3>"$work/display"
# -noreset: the root keeps its picture when the last client leaves.
Xvfb -displayfd 3 -noreset -screen 0 "${size}x24" -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
exec 3>&-
export DISPLAY=":$(head -n1 "$work/display")"
# A picture with detail everywhere, so that compression has real work.
convert -size "$size" plasma:fractal -blur 0x1 "$work/screen.png"
# display reports a failure once the root window has taken the picture.
display -window root "$work/screen.png" 2>/dev/null || true

# tool name, then the command with OUT standing for the output file.
tools=(
  "kavri-bmp|$kavri --desktop --output=OUT.bmp"
  "import-bmp|import -window root OUT.bmp"
  "kavri-png|$kavri --desktop --output=OUT.png"
  "scrot-png|scrot -o OUT.png"
  "maim-png|maim OUT.png"
  "kavri-jpg|$kavri --desktop --output=OUT.jpg --quality=75"
  "scrot-jpg|scrot -o -q 75 OUT.jpg"
  "kavri-stdout|$kavri --desktop --output=- >OUT.png"
  "maim-stdout|maim >OUT.png"
)

. "$root/bench/interleaved.sh"
bench_rounds "$runs" "${tools[@]}"

echo "Whole screen $size to a file, median of $runs interleaved runs"
bench_table "${tools[@]}"
echo
bench_ratio kavri-bmp import-bmp
bench_ratio kavri-png scrot-png
bench_ratio kavri-png maim-png
bench_ratio kavri-jpg scrot-jpg
bench_ratio kavri-stdout maim-stdout

# The save in the running program, where no start-up is paid.
echo
"$build/bin/save_as_bench" "$runs" 2>/dev/null

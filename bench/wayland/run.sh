#!/usr/bin/env bash
# Whole-screen capture on a headless sway: Kavri's command line, which reads
# the screen through screencopy, against grim, which reads it the same way,
# on a WIDTHxHEIGHT output showing a photo-like picture. Runs are interleaved
# (one round runs every tool once) so that load on the machine falls on all
# alike; prints the median wall time and peak resident memory of each, and
# Kavri's ratio to grim: PNG against grim's PNG, and BMP against grim's
# uncompressed PPM, where the capture itself is most of the work.
# Usage: bench/wayland/run.sh [RUNS] [WIDTHxHEIGHT]   (BUILD_DIR overrides)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-release}
runs=${1:-9}
size=${2:-3840x2160}

"$root/scripts/deps.sh" bench
BUILD_DIR=$build BUILD_TYPE=${BUILD_TYPE:-Release} "$root/scripts/build.sh" Kavri morvel run_timed >/dev/null
kavri=$build/bin/Kavri

work=$(mktemp -d)
chmod 755 "$work"
cleanup() {
  [ -n "${KAVRI_WL_STOP:-}" ] && eval "$KAVRI_WL_STOP" || true
  rm -rf "$work"
}
trap cleanup EXIT

# The tests' private sway (as an unprivileged user when run as root).
. "$root/scripts/wayland.sh"
[ -n "${KAVRI_WL_DISPLAY:-}" ] || { echo "bench: sway did not start: $KAVRI_WL_ERROR" >&2; exit 1; }
export WAYLAND_DISPLAY=$KAVRI_WL_DISPLAY SWAYSOCK=$KAVRI_WL_SWAYSOCK XDG_RUNTIME_DIR=$KAVRI_WL_RUNTIME
export XDG_SESSION_TYPE=wayland
unset DISPLAY QT_QPA_PLATFORM
# A picture with detail everywhere, so that compression has real work.
convert -size "$size" plasma:fractal -blur 0x1 "$work/screen.png"
chmod 644 "$work/screen.png"
swaymsg output HEADLESS-1 resolution "$size" bg "$work/screen.png" stretch >/dev/null
for _ in $(seq 50); do
  grim -t ppm "$work/shown.ppm" 2>/dev/null && [ "$(identify -format %wx%h "$work/shown.ppm")" = "$size" ] &&
    [ "$(identify -format %k "$work/shown.ppm")" -gt 1000 ] && break
  sleep 0.2
done

# tool name, then the command with OUT standing for the output file.
tools=(
  "kavri-png|$kavri --desktop --output=OUT.png"
  "grim-png|grim OUT.png"
  "kavri-bmp|$kavri --desktop --output=OUT.bmp"
  "grim-ppm|grim -t ppm OUT.ppm"
)

. "$root/bench/interleaved.sh"
bench_rounds "$runs" "${tools[@]}"

echo "Whole screen $size of a headless sway to a file, median of $runs interleaved runs"
bench_table "${tools[@]}"
echo
bench_ratio kavri-png grim-png
bench_ratio kavri-bmp grim-ppm

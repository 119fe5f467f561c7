#!/usr/bin/env bash
# Whole-screen capture to PNG on a private headless KWin (scripts/kde.sh,
# 1280x1024): Kavri through KWin's own interface, Kavri through the desktop
# portal (a copy of it no desktop entry names, which KWin refuses), and
# Spectacle, KDE's own tool. Runs are interleaved; prints the median wall
# time and peak resident memory of each, and Kavri's ratio to Spectacle.
# Usage: bench/kde/run.sh [RUNS]   (BUILD_DIR overrides)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-release}
runs=${1:-9}

"$root/scripts/deps.sh" test
BUILD_DIR=$build BUILD_TYPE=${BUILD_TYPE:-Release} "$root/scripts/build.sh" Kavri run_timed >/dev/null
BUILD_DIR=$build . "$root/scripts/kde.sh"
trap 'eval "$KAVRI_KDE_STOP"' EXIT
[ -z "$KAVRI_KDE_ERROR" ] || { echo "$KAVRI_KDE_ERROR" >&2; exit 1; }

as_user=()
[ "$(id -u)" -eq 0 ] && as_user=(setpriv --reuid="$KAVRI_KDE_USER" --regid="$(id -g "$KAVRI_KDE_USER")" --clear-groups)
work=$("${as_user[@]}" mktemp -d)
on_kde=("${as_user[@]}" env -u DISPLAY HOME="$KAVRI_KDE_HOME" XDG_RUNTIME_DIR="$KAVRI_KDE_RUNTIME"
        WAYLAND_DISPLAY="$KAVRI_KDE_DISPLAY" DBUS_SESSION_BUS_ADDRESS="$KAVRI_KDE_BUS" XDG_CURRENT_DESKTOP=KDE
        XDG_SESSION_TYPE=wayland XDG_CONFIG_HOME="$work")
"${as_user[@]}" mkdir -p "$work/unnamed/bin"
"${as_user[@]}" cp "$build/bin/Kavri" "$work/unnamed/bin/Kavri"

tools=(
  "kavri-kwin|$build/bin/Kavri --desktop --output=OUT.png"
  "kavri-portal|$work/unnamed/bin/Kavri --desktop --output=OUT.png"
  "spectacle|spectacle --background --nonotify --fullscreen --output OUT.png"
)
for round in $(seq "$runs"); do
  for entry in "${tools[@]}"; do
    name=${entry%%|*}
    cmd=${entry#*|}
    out="$work/$name-$round"
    # Microseconds from spawn to exit and peak kilobytes (bench/timer).
    "${on_kde[@]}" "$build/bin/run_timed" 120 "$out.timed" ${cmd//OUT/$out} >/dev/null 2>&1 ||
      { echo "$name failed: ${cmd//OUT/$out}" >&2; exit 1; }
    cat "$out.timed" >>"$work/$name.times"
    rm -f "$out".*
  done
done

median() {  # column of a times file
  cut -d' ' -f"$2" "$1" | sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'
}
echo "Whole screen 1280x1024 to PNG on KWin, median of $runs interleaved runs"
printf '%-14s %10s %10s\n' tool "wall ms" "peak MB"
for entry in "${tools[@]}"; do
  name=${entry%%|*}
  printf '%-14s %10.1f %10.1f\n' "$name" "$(echo "$(median "$work/$name.times" 1) / 1000" | bc -l)" \
    "$(echo "$(median "$work/$name.times" 2) / 1024" | bc -l)"
done
spectacle=$(median "$work/spectacle.times" 1)
for name in kavri-kwin kavri-portal; do
  printf '%-14s / spectacle  time %.2f\n' "$name" "$(echo "$(median "$work/$name.times" 1) / $spectacle" | bc -l)"
done
rm -rf "$work"

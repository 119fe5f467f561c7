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
BUILD_DIR=$build BUILD_TYPE=${BUILD_TYPE:-Release} "$root/scripts/build.sh" Kavri morvel save_as_bench >/dev/null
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

for round in $(seq "$runs"); do
  for entry in "${tools[@]}"; do
    name=${entry%%|*}
    cmd=${entry#*|}
    out="$work/$name-$round"
    # A command that writes standard output to the file runs in bash, which
    # execs it once the redirection is set up.
    if [[ $cmd == *'>'* ]]; then run=(bash -c "${cmd//OUT/$out}"); else run=(${cmd//OUT/$out}); fi
    # Wall time from the shell's microsecond clock; GNU time gives the peak
    # resident kilobytes (its own wall time has 10 ms steps).
    start=$EPOCHREALTIME
    /usr/bin/time -f "%M" -o "$work/$name.rss" "${run[@]}" >/dev/null 2>&1 ||
      { echo "$name failed: ${cmd//OUT/$out}" >&2; exit 1; }
    end=$EPOCHREALTIME
    echo "$(( ${end/./} - ${start/./} )) $(cat "$work/$name.rss")" >>"$work/$name.times"
    rm -f "$out".*
  done
done

median() {  # column of a times file
  cut -d' ' -f"$2" "$1" | sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'
}

echo "Whole screen $size to a file, median of $runs interleaved runs"
printf '%-12s %10s %12s\n' tool "wall ms" "peak MB"
for entry in "${tools[@]}"; do
  name=${entry%%|*}
  t=$(median "$work/$name.times" 1)
  m=$(median "$work/$name.times" 2)
  printf '%-12s %10.1f %12.1f\n' "$name" "$(echo "$t / 1000" | bc -l)" "$(echo "$m / 1024" | bc -l)"
  echo "$name $t $m" >>"$work/medians"
done
ratio() {  # kavri peer
  local a b
  a=$(awk -v n="$1" '$1 == n {print $2}' "$work/medians")
  b=$(awk -v n="$2" '$1 == n {print $2}' "$work/medians")
  printf '%-10s / %-10s time %.2f\n' "$1" "$2" "$(echo "$a / $b" | bc -l)"
}
echo
ratio kavri-bmp import-bmp
ratio kavri-png scrot-png
ratio kavri-png maim-png
ratio kavri-jpg scrot-jpg
ratio kavri-stdout maim-stdout

# The save in the running program, where no start-up is paid.
echo
"$build/bin/save_as_bench" "$runs" 2>/dev/null

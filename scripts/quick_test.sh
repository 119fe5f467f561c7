#!/usr/bin/env bash
# A developer's quick loop: builds into build/ (or $BUILD_DIR), starts a few
# private X servers with openbox (no printers, no Wayland desktops) and runs
# ctest with the arguments given, for example
#   scripts/quick_test.sh -L unit
#   scripts/quick_test.sh -R 'CommandLine|Save'
# Cases that need the printers or a Wayland desktop fail here: run
# ./test.sh for those. Assumes scripts/deps.sh has installed what is needed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# Some cases run programs as an unprivileged user, who must reach the build.
if [ "$(id -u)" -eq 0 ]; then
  d=$root
  while [ "$d" != / ]; do
    [ -n "$(find "$d" -maxdepth 0 -perm -o=x)" ] || chmod o+x "$d"
    d=$(dirname "$d")
  done
fi
build=${BUILD_DIR:-build}
scripts/build.sh
run_dir=$root/.quick-run
rm -rf "$run_dir"; mkdir -p "$run_dir"
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT
n=${KAVRI_XSERVERS:-4}
for i in $(seq "$n"); do
  exec 3>"$run_dir/display$i"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$run_dir/xvfb$i.log" 2>&1 &
  pids+=($!)
  exec 3>&-
done
displays=()
for i in $(seq "$n"); do
  for _ in $(seq 100); do [ -s "$run_dir/display$i" ] && break; sleep 0.1; done
  d=$(head -n1 "$run_dir/display$i")
  displays+=("$d")
  DISPLAY=":$d" openbox --sm-disable >"$run_dir/openbox$i.log" 2>&1 &
  pids+=($!)
done
for d in "${displays[@]}"; do
  for _ in $(seq 100); do
    DISPLAY=":$d" xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done
done
export DISPLAY=":${displays[0]}" QT_QPA_PLATFORM=xcb
unset XDG_CONFIG_HOME WAYLAND_DISPLAY
resources=$run_dir/x11-resources.json
{ printf '{"version": {"major": 1, "minor": 0}, "local": [{"x11": ['
  for i in "${!displays[@]}"; do
    [ "$i" -gt 0 ] && printf ', '
    printf '{"id": "%s", "slots": 1}' "${displays[$i]}"
  done
  printf ']}]}\n'
} >"$resources"
cd "$build"
ctest --output-on-failure -j"$n" --resource-spec-file "$resources" --timeout 300 "$@"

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
. scripts/x_servers.sh
kavri_let_others_reach "$root"
build=${BUILD_DIR:-build}
scripts/build.sh
run_dir=$root/.quick-run
rm -rf "$run_dir"; mkdir -p "$run_dir"
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT
n=${KAVRI_XSERVERS:-4}
kavri_start_x "$n" "$run_dir"
export QT_QPA_PLATFORM=xcb
unset XDG_CONFIG_HOME WAYLAND_DISPLAY
cd "$build"
ctest --output-on-failure -j"$n" --resource-spec-file "$x11_resources" --timeout 300 "$@"

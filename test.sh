#!/usr/bin/env bash
# Installs what is missing, builds, starts a pool of private X servers (Xvfb
# with openbox), a CUPS PDF printer and private Wayland desktops (headless
# sway, GNOME Shell and KWin, each with its desktop portal), runs every test,
# and stops what it started.
# With SANITIZE_RUN=1 (as CI runs it) the whole suite then runs a second time
# on a build with AddressSanitizer and UBSan, in build-sanitize/.
# KAVRI_JOBS sets how many builds and tests run at once (default: every core).
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD
. scripts/x_servers.sh
kavri_let_others_reach "$root"
scripts/deps.sh test
# The layout first: it fails in a second, naming the files.
scripts/check_format.sh
BUILD_DIR=${BUILD_DIR:-build} scripts/build.sh
if [ "${SANITIZE_RUN:-0}" = 1 ]; then
  SANITIZE=1 BUILD_DIR=build-sanitize scripts/build.sh
fi

run_dir=$root/.test-run
rm -rf "$run_dir"; mkdir -p "$run_dir"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "${CUPS_STOP:-}" ] && eval "$CUPS_STOP" || true
  [ -n "${KAVRI_WL_STOP:-}" ] && eval "$KAVRI_WL_STOP" || true
  [ -n "${KAVRI_GNOME_STOP:-}" ] && eval "$KAVRI_GNOME_STOP" || true
  [ -n "${KAVRI_KDE_STOP:-}" ] && eval "$KAVRI_KDE_STOP" || true
}
trap cleanup EXIT

jobs=${KAVRI_JOBS:-$(nproc)}
kavri_start_x "$(( jobs < 8 ? jobs : 8 ))" "$run_dir"
[ -x scripts/cups.sh ] && . scripts/cups.sh
. scripts/wayland.sh
. scripts/gnome.sh
. scripts/kde.sh

export QT_QPA_PLATFORM=xcb
unset XDG_CONFIG_HOME
(cd "${BUILD_DIR:-build}" && ctest --output-on-failure -j"$jobs" --resource-spec-file "$x11_resources" --timeout 300)

if [ "${SANITIZE_RUN:-0}" = 1 ]; then
  echo "The same tests on the sanitizer build"
  # Qt and fontconfig keep caches until the process ends; leak reports of
  # those would drown our own, so only memory errors and undefined
  # behaviour fail a run. A picture too large for memory is a case the
  # program handles (Qt returns a null image), so a huge request must fail
  # as malloc does rather than stop the process.
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:allocator_may_return_null=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  # The install test makes a release build of its own, the same in both
  # runs, so it runs once.
  (cd build-sanitize && ctest --output-on-failure -j"$jobs" --resource-spec-file "$x11_resources" --timeout 600 -LE '^install$')
fi

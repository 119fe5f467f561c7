#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR); arguments name targets.
# SANITIZE=1 builds with AddressSanitizer and UBSan into build-sanitize/.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${SANITIZE:-0}" = 1 ]; then
  dir=${BUILD_DIR:-build-sanitize}
  sanitize=ON
else
  dir=${BUILD_DIR:-build}
  sanitize=OFF
fi
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} -DKAVRI_SANITIZE=$sanitize >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$dir" -j"$(nproc)" "${targets[@]}"

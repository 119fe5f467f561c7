#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR); arguments name targets.
# Every target builds with -Wall -Wextra; under CI (CI=true) or with
# KAVRI_WERROR=ON warnings are errors.
# KAVRI_JOBS sets how many jobs run at once (default: every core).
# SANITIZE=1 builds with AddressSanitizer and UBSan into build-sanitize/.
# KAVRI_TESTS=OFF leaves the tests and the benchmarks out.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${SANITIZE:-0}" = 1 ]; then
  dir=${BUILD_DIR:-build-sanitize}
  sanitize=ON
else
  dir=${BUILD_DIR:-build}
  sanitize=OFF
fi
# CI lets no warning through; a developer's build only shows them. The
# sanitizer build is left out: GCC's instrumented inlining gives false
# array-bounds warnings there, and the plain build has judged the code.
werror=OFF
[ "${CI:-}" = true ] && [ "$sanitize" = OFF ] && werror=ON
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} -DKAVRI_SANITIZE=$sanitize \
  -DKAVRI_WERROR=${KAVRI_WERROR:-$werror} -DKAVRI_TESTS=${KAVRI_TESTS:-ON} >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$dir" -j"${KAVRI_JOBS:-$(nproc)}" "${targets[@]}"

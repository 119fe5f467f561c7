#!/usr/bin/env bash
# Builds a release (optimised, no debug information) of everything an
# install needs, into build-release/ or the folder given; the tests and the
# benchmarks are left out.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build-release} BUILD_TYPE=Release KAVRI_TESTS=OFF scripts/build.sh

#!/usr/bin/env bash
# Builds the Debian package (a release build in build-release/, or
# $BUILD_DIR) and checks it with lintian; the .deb lands in OUT_DIR
# (default: the build folder).
# Usage: scripts/package.sh     then: sudo apt-get install ./build-release/kavri_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-build-release}
out=$(realpath -m "${OUT_DIR:-$dir}")
scripts/deps.sh package
BUILD_DIR=$dir BUILD_TYPE=${BUILD_TYPE:-Release} scripts/build.sh Kavri morvel kavri_resources
(cd "$dir" && cpack -G DEB -B "$out" >/dev/null)
rm -rf "$out/_CPack_Packages"
deb=$(ls "$out"/kavri_*.deb)
echo "$deb"
lintian --fail-on error "$deb"

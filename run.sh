#!/usr/bin/env bash
# Installs what is missing, builds a release (optimised, no debug
# information) of everything an install needs into build-release/, and
# starts Kavri.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh build
scripts/build-release.sh build-release
if [ -x build-release/bin/Kavri ]; then
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "Kavri needs a display: neither DISPLAY nor WAYLAND_DISPLAY is set." >&2
    exit 1
  fi
  exec build-release/bin/Kavri "$@"
fi
echo "Built. Convert a BMP to JPEG with: build-release/bin/morvel picture.bmp picture.jpg"

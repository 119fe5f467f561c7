#!/usr/bin/env bash
# Installs what is missing, builds, and starts Kavri.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh build
scripts/build.sh Kavri morvel
if [ -x build/bin/Kavri ]; then
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "Kavri needs a display: neither DISPLAY nor WAYLAND_DISPLAY is set." >&2
    exit 1
  fi
  exec build/bin/Kavri "$@"
fi
echo "Built. Convert a BMP to JPEG with: build/bin/morvel picture.bmp picture.jpg"

#!/usr/bin/env bash
# The README's install step after the build run.sh makes, both in scratch
# folders: everything the installed program needs was built, the tests
# were not.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
build=$scratch/build-release prefix=$scratch/prefix
# Low priority: the rest of the suite runs meanwhile.
if ! KAVRI_JOBS=${KAVRI_JOBS:-4} nice -n 10 "$source_dir/scripts/build-release.sh" "$build" \
  >"$scratch/build.log" 2>&1; then
  tail -n 30 "$scratch/build.log"
  exit 1
fi
if ! cmake --install "$build" --strip --prefix "$prefix" >"$scratch/install.log" 2>&1; then
  cat "$scratch/install.log"
  exit 1
fi
status=0
expected=(bin/Kavri bin/morvel share/kavri/Kavri.hlp share/applications/kavri.desktop
          share/icons/hicolor/scalable/apps/kavri.svg)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("share/icons/hicolor/${size}x${size}/apps/kavri.png")
done
for file in "${expected[@]}"; do
  [ -s "$prefix/$file" ] || { echo "not installed: $file"; status=1; }
done
if compgen -G "$build/bin/*_tests" >/dev/null; then
  echo "the release build built tests:" "$build"/bin/*_tests
  status=1
fi
version=$("$prefix/bin/Kavri" --version)
[[ $version == "Kavri "* ]] || { echo "installed Kavri --version said: $version"; status=1; }
exit $status

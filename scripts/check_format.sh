#!/usr/bin/env bash
# Checks that every C++ source of the tree is laid out as .clang-format
# says; names the files that are not, and fails. Mend them with
# `clang-format -i FILE`.
set -euo pipefail
cd "$(dirname "$0")/.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t listed < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h')
else
  mapfile -t listed < <(find app capture files runtime platform converter tests bench \
    -name '*.cpp' -o -name '*.h')
fi
files=()
for f in "${listed[@]}"; do [ -f "$f" ] && files+=("$f"); done
off=$({ clang-format --dry-run --Werror "${files[@]}" 2>&1 || true; } | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error:.*/\1/p' | sort -u)
if [ -n "$off" ]; then
  echo "Not laid out as .clang-format says (clang-format -i FILE mends them):" >&2
  sed 's/^/  /' <<<"$off" >&2
  exit 1
fi

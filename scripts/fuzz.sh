#!/usr/bin/env bash
# Fuzzes with libFuzzer, AddressSanitizer and UBSan, each target for
# SECONDS (default 60): morvel's BMP reader and JPEG output (`morvel`), and
# Kavri's PNG encoder with its deflate writer, whose files zlib must
# inflate back to every pixel (`png`). Exit status 0 only when nothing was
# found; a finding leaves its input and the report in the folder named at
# the end. Not part of ./test.sh: run it after changing either.
# Usage: scripts/fuzz.sh [SECONDS] [morvel|png ...]   (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(morvel png)
dir=${FUZZ_BUILD_DIR:-build-fuzz}

# clang and its libFuzzer runtime (Debian 12: libclang-rt-14-dev), and what
# configuring the project needs.
scripts/deps.sh fuzz

cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRI_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
build=()
for t in "${targets[@]}"; do
  case $t in
    morvel) build+=(--target morvel_bmp_fuzz --target morvel_fuzz_seeds) ;;
    png) build+=(--target png_encoder_fuzz) ;;
    *) echo "fuzz: no target '$t' (morvel or png)" >&2; exit 2 ;;
  esac
done
cmake --build "$dir" -j"${KAVRI_JOBS:-$(( $(nproc) < 8 ? $(nproc) : 8 ))}" "${build[@]}" >/dev/null

# Runs one fuzzer for the time given; 0 when it found nothing.
fuzz() {  # name binary max_len [libFuzzer options]
  local run=$dir/fuzz-run/$1
  local corpus=$run/corpus findings=$run/findings-$(date +%Y%m%d-%H%M%S) status
  mkdir -p "$corpus" "$findings"
  [ "$1" != morvel ] || "$dir/bin/morvel_fuzz_seeds" "$corpus"
  set +e
  "$2" "$corpus" -max_total_time="$seconds" -max_len="$3" "${@:4}" \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" 2>"$findings/report.txt"
  status=$?
  set -e
  grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|Done [0-9]+ runs)' "$findings/report.txt" || true
  if [ $status -eq 0 ] && [ -z "$(ls -A "$findings" | grep -v '^report.txt$')" ]; then
    echo "fuzz $1: nothing found in ${seconds} s"
    rm -r "$findings"
    return 0
  fi
  echo "fuzz $1: found something (status $status); input and report in $findings" >&2
  tail -n 40 "$findings/report.txt" >&2
  return 1
}

failed=0
for t in "${targets[@]}"; do
  case $t in
    morvel) fuzz morvel "$dir/bin/morvel_bmp_fuzz" 65536 || failed=1 ;;
    # Inputs of any length from the start: a short one is a flat picture.
    png) fuzz png "$dir/bin/png_encoder_fuzz" 65536 -len_control=0 || failed=1 ;;
  esac
done
exit $failed

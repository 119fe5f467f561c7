#!/usr/bin/env bash
# Fuzzes morvel's BMP reader and JPEG output for SECONDS (default 60) with
# libFuzzer, AddressSanitizer and UBSan. Exit status 0 only when nothing was
# found; a finding leaves its input and the report in the folder named at
# the end. Usage: scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
dir=${FUZZ_BUILD_DIR:-build-fuzz}

# clang and its libFuzzer runtime (Debian 12: libclang-rt-14-dev), and what
# configuring the project needs.
scripts/deps.sh fuzz

cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRI_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$dir" -j"$(( $(nproc) < 8 ? $(nproc) : 8 ))" \
  --target morvel_bmp_fuzz --target morvel_fuzz_seeds >/dev/null

run=$dir/fuzz-run
corpus=$run/corpus
findings=$run/findings-$(date +%Y%m%d-%H%M%S)
mkdir -p "$corpus" "$findings"
"$dir/bin/morvel_fuzz_seeds" "$corpus"

set +e
"$dir/bin/morvel_bmp_fuzz" "$corpus" -max_total_time="$seconds" -max_len=65536 \
  -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$findings/" 2>"$findings/report.txt"
status=$?
set -e
grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|Done [0-9]+ runs)' "$findings/report.txt" || true
if [ $status -eq 0 ] && [ -z "$(ls -A "$findings" | grep -v '^report.txt$')" ]; then
  echo "fuzz: nothing found in ${seconds} s"
  rm -r "$findings"
  exit 0
fi
echo "fuzz: found something (status $status); input and report in $findings" >&2
tail -n 40 "$findings/report.txt" >&2
exit 1

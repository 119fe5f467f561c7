#!/usr/bin/env bash
# Builds morvel and the benchmark tools if needed, makes the test pictures
# once, then compares morvel with cjpeg -quality 75 on them.
# Usage: bench/converter/run.sh [RUNS]   (BUILD_DIR, BENCH_DATA override paths)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
data=${BENCH_DATA:-$build/bench-data}
runs=${1:-5}

command -v cjpeg >/dev/null || { echo "cjpeg is missing: apt-get install libjpeg-turbo-progs" >&2; exit 1; }
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target morvel make_bench_bmp morvel_bench >/dev/null

mkdir -p "$data"
make_picture() {  # width height bits name
  [ -f "$data/$4" ] || "$build/bin/make_bench_bmp" "$1" "$2" "$3" "$data/$4"
}
make_picture 8192 8192 24 rgb-8192x8192.bmp
make_picture 8192 8192 8 gray-8192x8192.bmp
make_picture 8192 1024 24 rgb-8192x1024.bmp

"$build/bin/morvel_bench" "$build/bin/morvel" "$runs" \
  "$data/rgb-8192x8192.bmp" "$data/gray-8192x8192.bmp" \
  --heights "$data/rgb-8192x1024.bmp" "$data/rgb-8192x8192.bmp"

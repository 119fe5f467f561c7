#!/usr/bin/env bash
# Builds morvel and the benchmark tools if needed, makes the test pictures
# once, then compares morvel with cjpeg -quality 75 and with libjpeg-turbo's
# bare compression (tjbench), with the files cached and not cached.
# Usage: bench/converter/run.sh [RUNS]   (BUILD_DIR, BENCH_DATA override paths;
# BENCH_CPUS=12-14 times the runs on those CPUs only, the build not;
# MORVEL_BASELINE=path/to/morvel adds another build's morvel to the runs)
# Dropping a file from the page cache needs no root: it is written out first,
# since dirty pages stay; fincore checks it and its column shows it.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
data=${BENCH_DATA:-$build/bench-data}
runs=${1:-5}

for tool in cjpeg tjbench; do
  command -v $tool >/dev/null || { echo "$tool is missing: apt-get install libjpeg-turbo-progs" >&2; exit 1; }
done
command -v fincore >/dev/null || { echo "fincore is missing: apt-get install util-linux" >&2; exit 1; }
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j"${KAVRI_JOBS:-8}" --target morvel make_bench_bmp morvel_bench >/dev/null

mkdir -p "$data"
make_picture() {  # width height bits name
  [ -f "$data/$4" ] || "$build/bin/make_bench_bmp" "$1" "$2" "$3" "$data/$4"
}
make_picture 8192 8192 24 rgb-8192x8192.bmp
make_picture 8192 8192 noise noise-8192x8192.bmp
make_picture 8192 8192 8 gray-8192x8192.bmp
make_picture 1920 1080 24 rgb-1920x1080.bmp
make_picture 8192 1024 24 rgb-8192x1024.bmp
make_picture 1024 65500 24 rgb-1024x65500.bmp  # libjpeg stops at 65500

d=$data
pin=()
[ -n "${BENCH_CPUS:-}" ] && pin=(taskset -c "$BENCH_CPUS") && echo "timed on CPUs $BENCH_CPUS"
"${pin[@]}" "$build/bin/morvel_bench" "$build/bin/morvel" "$runs" \
  --cached "$d/rgb-8192x8192.bmp" "$d/noise-8192x8192.bmp" "$d/rgb-1920x1080.bmp" "$d/gray-8192x8192.bmp" \
  --uncached "$d/rgb-8192x8192.bmp" "$d/noise-8192x8192.bmp" "$d/rgb-1920x1080.bmp" \
  --heights "$d/rgb-8192x1024.bmp" "$d/rgb-8192x8192.bmp" "$d/rgb-1024x65500.bmp"

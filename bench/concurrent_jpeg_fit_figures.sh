#!/usr/bin/env bash
# Peak memory of three large-JPEG batch fits at once, each keeping against a budget of its own (/0/) or
# against one shared (/1/), with a 512 MiB budget and with a quarter of physical memory; one benchmark
# per process, so that each peak RSS is its own.
# Usage: bench/concurrent_jpeg_fit_figures.sh [build dir]   (QUILLORY_BENCH_PHOTOS picks the photo folder)
set -euo pipefail
build=${1:-build/release}
bin="$build/bench/concurrent_jpeg_fit_memory_bench"
header=1
for keep in 512 0; do
  for shared in 0 1; do
    out=$("$bin" --benchmark_filter="^BM_ThreeJpegFitsAtOnce/${shared}/${keep}/" --benchmark_counters_tabular=true)
    if [ "$header" = 1 ]; then grep -E '^Benchmark' <<<"$out"; header=0; fi
    grep -E '^BM_' <<<"$out"
  done
done

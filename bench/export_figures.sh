#!/usr/bin/env bash
# Export figures, one benchmark per process so that each peak RSS is its own.
# Usage: bench/export_figures.sh [build dir]   (QUILLORY_BENCH_PHOTOS picks the photo folder)
set -euo pipefail
build=${1:-build/release}
bin="$build/bench/export_bench"
for name in BM_GeneralPath32Under20MB BM_LargeJpegPath141Under50MB; do
  "$bin" --benchmark_filter="^${name}/" --benchmark_counters_tabular=true
done

#!/usr/bin/env bash
# Peak memory of general-path exports of eight near-limit PNGs, one benchmark per process so that each
# peak RSS is its own. The PNGs are generated into the temporary folder (about 1.2 GB) and removed after.
# Usage: bench/export_memory_figures.sh [build dir]
set -euo pipefail
build=${1:-build/release}
bin="$build/bench/export_memory_bench"
for keep in 0 1 2 3; do
  for budget in 0 25; do
    "$bin" --benchmark_filter="^BM_EightNearLimitPngs/${keep}/${budget}/" --benchmark_counters_tabular=true |
      grep -E '^(BM_|Benchmark)'
  done
done

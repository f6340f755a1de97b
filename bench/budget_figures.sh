#!/usr/bin/env bash
# Whole-batch budget fit figures: our fit against ImageMagick's per-photo jpeg:extent search, SSIM of
# both, the distance to the floor (one djpeg decode of every photo, plus per measurement one cjpeg encode
# of every photo and one resample for downscale trials, at single-core speed, divided by the cores), and
# the memory of the chunked fit, one benchmark per process.
# Usage: bench/budget_figures.sh [build dir]   (QUILLORY_BENCH_PHOTOS picks the photo folder)
set -euo pipefail
build=${1:-build/release}
bin="$build/bench/budget_bench"
photos=${QUILLORY_BENCH_PHOTOS:-/work/corpus/photos}
cores=$(nproc)
im=/usr/bin/convert
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mapfile -t files < <(find "$photos" -maxdepth 1 -type f \( -iname '*.jpg' -o -iname '*.jpeg' \) | sort)
n=${#files[@]}
now() { date +%s.%N; }

echo "== ours (chunk 16, savings on and off), $n photos, $cores cores"
"$bin" --benchmark_filter="${FIT_FILTER:-^BM_JpegBatchFit/}" --benchmark_counters_tabular=true | grep -E '^(BM_|Benchmark)'

for mb in 30 12; do
  extent=$((mb * 1000000 / n))
  mkdir -p "$work/im$mb"
  t0=$(now)
  printf '%s\0' "${files[@]}" |
    /usr/bin/time -f '%U %S' -o "$work/cpu" \
    xargs -0 -P "$cores" -I{} sh -c '"$0" "$1" -define jpeg:extent="$2" "$3/$(basename "$1")"' "$im" {} "$extent" "$work/im$mb"
  t1=$(now)
  echo "== ImageMagick jpeg:extent=$extent per photo, $cores in parallel: $(echo "$t1 - $t0" | bc) s wall," \
    "$(awk '{print $1 + $2}' "$work/cpu") s cpu"
  QUILLORY_BENCH_COMPARE_DIR="$work/im$mb" "$bin" --benchmark_filter='^BM_PeerSsim' --benchmark_counters_tabular=true |
    grep -E '^BM_'
done

echo "== floor components, one core"
dec=0; e95=0; e60=0
for f in "${files[@]}"; do
  t0=$(now); djpeg -outfile "$work/p.ppm" "$f"; t1=$(now)
  cjpeg -quality 95 -sample 1x1 -outfile "$work/q.jpg" "$work/p.ppm"; t2=$(now)
  cjpeg -quality 60 -sample 1x1 -outfile "$work/q.jpg" "$work/p.ppm"; t3=$(now)
  dec=$(echo "$dec + $t1 - $t0" | bc); e95=$(echo "$e95 + $t2 - $t1" | bc); e60=$(echo "$e60 + $t3 - $t2" | bc)
done
echo "djpeg all: $dec s  cjpeg q95 all: $e95 s  cjpeg q60 all: $e60 s"
"$bin" --benchmark_filter='^BM_ResampleOneCore' | grep -E '^BM_'
echo "floor(30 MB) = (decode + 7 full encodes between q60 and q95) / cores"
echo "  = ($dec + 7 * ($e60 + $e95) / 2) / $cores = $(echo "scale=3; ($dec + 7 * ($e60 + $e95) / 2) / $cores" | bc) s"
echo "floor(12 MB) = (decode + q95 + q60 + 7 x (resample(s) + q60 encode x s^2)) / cores: see the resample times above"

echo "== memory, 3 x $n paths under 40 MB, one process each"
for s in 0 1; do
  "$bin" --benchmark_filter="^BM_JpegBatchMemory/$s/" --benchmark_counters_tabular=true | grep -E '^BM_'
done

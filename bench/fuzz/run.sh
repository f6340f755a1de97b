#!/usr/bin/env bash
# Builds the libFuzzer targets here with clang (ASan + UBSan) and runs one: bench/fuzz/run.sh TARGET SECONDS
# [CORPUS_DIR...]. TARGET is zip_names, jpeg_location, container_exif or output_location. Not part of the build or of CI.
# clang 14 cannot build libstdc++ 12's <expected> as it stands: it is told it may (__cpp_concepts), which
# holds for these sources as long as they only pass std::expected along.
set -euo pipefail
target=${1:?target}; seconds=${2:-180}; shift 2 || true
here=$(cd "$(dirname "$0")" && pwd); src=$here/../../engine/src
out=${FUZZ_OUT:-/tmp/quillory-fuzz}; mkdir -p "$out/corpus-$target"
flags=(-std=c++2b -g -O1 -fsanitize=address,undefined -fno-sanitize-recover=undefined
       -Wno-builtin-macro-redefined -D__cpp_concepts=202002L -I"$here/../../engine/include" -I"$src"
       $(pkg-config --cflags exiv2 libheif libzip))
case $target in
    zip_names) sources=(zip_raw_names); libs=(-lzip) ;;
    jpeg_location) sources=(jpeg_segments jpeg_trailer location_scan exif_jpeg exif_walk xmp_location xmp_jpeg photoshop_resources exiv2_setup); libs=(-lexiv2) ;;
    container_exif) sources=(exif_container exif_walk location_scan xmp_location photoshop_resources exiv2_setup heic); libs=($(pkg-config --libs libheif) -lexiv2) ;;
    output_location) sources=(location_check jpeg_segments jpeg_trailer location_scan exif_jpeg exif_walk xmp_location xmp_jpeg photoshop_resources exiv2_setup); libs=(-lexiv2) ;;
    *) echo "unknown target $target" >&2; exit 2 ;;
esac
objs=()
for s in "${sources[@]}"; do
    clang++ "${flags[@]}" -fsanitize=fuzzer-no-link -c "$src/$s.cpp" -o "$out/$s.o"; objs+=("$out/$s.o")
done
clang++ "${flags[@]}" -fsanitize=fuzzer "$here/${target}_fuzz.cpp" "${objs[@]}" "${libs[@]}" -o "$out/$target"
ASAN_OPTIONS=detect_leaks=0 "$out/$target" -max_total_time="$seconds" -rss_limit_mb=1024 -max_len=70000 \
    -print_final_stats=1 -artifact_prefix="$out/$target-" "$out/corpus-$target" "$@"

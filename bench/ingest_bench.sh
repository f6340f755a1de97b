#!/usr/bin/env bash
# Ingest throughput through `quillory-dev serve`: the whole photo folder in one ingest_paths call,
# photos per second and peak RSS, next to peers making 160 px thumbnails of the same files in parallel.
# Usage: bench/ingest_bench.sh [build dir] [photo dir] [runs]
set -euo pipefail
build=${1:-build/release}
photos=${2:-${QUILLORY_BENCH_PHOTOS:-/work/corpus/photos}}
runs=${3:-3}
dev="$build/tools/quillory-dev"
[ -x "$dev" ] || { echo "no $dev; build the quillory-dev target first" >&2; exit 1; }

mapfile -t files < <(find "$photos" -maxdepth 1 -type f \( -iname '*.jpg' -o -iname '*.jpeg' \) | sort)
n=${#files[@]}
[ "$n" -gt 0 ] || { echo "no photos in $photos" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work"   # the session folder goes here too

python3 - "$work/request" "${files[@]}" <<'PY'
import json, sys
with open(sys.argv[1], "w") as f:
    f.write(json.dumps({"cmd": "ingest_paths", "args": {"paths": sys.argv[2:]}}) + "\n")
PY

# Prints "<seconds> <peak KiB>" for one run of the given command.
measure() { /usr/bin/time -f '%e %M' -o "$work/time" "$@" >"$work/out" 2>/dev/null; cat "$work/time"; }

echo "photos: $n from $photos, cores: $(nproc), runs: $runs"
best=""
for _ in $(seq "$runs"); do
  read -r secs kib < <(measure "$dev" serve < "$work/request")
  grep -q '"ok"' "$work/out" || { echo "serve failed: $(head -c 300 "$work/out")" >&2; exit 1; }
  if [ -z "$best" ] || awk "BEGIN{exit !($secs < $best)}"; then best=$secs; best_kib=$kib; fi
done
errors=$(python3 -c 'import json,sys; r=json.loads(open(sys.argv[1]).readline())["ok"]; print(sum(p["error"] is not None for p in r["photos"]))' "$work/out")
awk -v n="$n" -v s="$best" -v k="$best_kib" -v e="$errors" \
  'BEGIN{printf "quillory serve ingest: %.2f s, %.1f photos/s, peak RSS %.1f MB, thumbnail errors %d\n", s, n/s, k/1024, e}'

peer() {  # name, then a command run once per file as "$cmd FILE OUT"
  local name=$1; shift
  command -v "$1" >/dev/null || { echo "$name: not installed"; return; }
  mkdir -p "$work/peer"
  local t0 t1
  t0=$(date +%s.%N)
  printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -I{} "$@" {} >/dev/null 2>&1 || true
  t1=$(date +%s.%N)
  awk -v n="$n" -v a="$t0" -v b="$t1" -v name="$name" 'BEGIN{printf "%s: %.2f s, %.1f photos/s\n", name, b-a, n/(b-a)}'
}
peer "vipsthumbnail --size 160 (parallel)" vipsthumbnail --size 160 -o "$work/peer/%s.jpg"
peer "convert -thumbnail 160x160 (parallel)" sh -c 'convert "$1" -auto-orient -thumbnail 160x160 "$0/$(basename "$1")"' "$work/peer"

#!/usr/bin/env bash
# How long a preview waits while exports run: one `quillory-dev serve` session ingests 40 photos,
# starts four exports of ten photos each (WebP under a 3 MB budget), then asks for a preview and
# prints its answer time next to each export's.
# Usage: bench/preview_latency_bench.sh [build dir] [photo dir]
set -euo pipefail
build=${1:-build/release}
photos=${2:-${QUILLORY_BENCH_PHOTOS:-/work/corpus/photos}}
dev="$build/tools/quillory-dev"
[ -x "$dev" ] || { echo "no $dev; build the quillory-dev target first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$dev" "$photos" "$work" <<'PY'
import json, os, subprocess, sys, threading, time
dev, folder, work = sys.argv[1:4]
photos = sorted(os.path.join(folder, p) for p in os.listdir(folder) if p.lower().endswith((".jpg", ".jpeg")))
if len(photos) < 41:
    sys.exit(f"need 41 photos in {folder}, found {len(photos)}")
proc = subprocess.Popen([dev, "serve"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                        env={"TMPDIR": work, "PATH": os.environ.get("PATH", "/usr/bin:/bin")})
answers, cv, seq = {}, threading.Condition(), 0

def read():
    for line in proc.stdout:
        a = json.loads(line)
        with cv:
            answers[a["seq"]] = (time.monotonic(), a)
            cv.notify_all()

def send(cmd, args):
    global seq
    seq += 1
    proc.stdin.write((json.dumps({"cmd": cmd, "args": args}) + "\n").encode())
    proc.stdin.flush()
    return seq, time.monotonic()

def wait(s):
    with cv:
        cv.wait_for(lambda: s in answers)
    return answers[s]

threading.Thread(target=read, daemon=True).start()
s, _ = send("ingest_paths", {"paths": photos[:41]})
ids = [p["id"] for p in wait(s)[1]["ok"]["photos"]]
exports = []
for k in range(4):
    items = [{"id": i, "new_name": f"e{k}-{i}", "format": "webp"} for i in ids[k * 10:(k + 1) * 10]]
    exports.append(send("export_batch", {"req": {"items": items, "out_dir": f"{work}/out{k}", "budget_bytes": 3000000}}))
time.sleep(0.5)
p, t0 = send("get_preview", {"id": ids[40]})
t1, a = wait(p)
print(f"cores: {os.cpu_count()}; preview answered after {t1 - t0:.2f} s while four exports ran"
      f" ({'ok' if 'ok' in a else a.get('error')})")
for s, t in exports:
    te, a = wait(s)
    print(f"export of 10 photos: {te - t:.1f} s ({'ok' if 'ok' in a else a.get('error')})")
proc.stdin.close()
proc.wait()
PY

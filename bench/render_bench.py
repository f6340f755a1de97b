"""How long the page takes to draw the grid in the real program, under Xvfb through the e2e harness:
python3 bench/render_bench.py --program build/release/app/src/shell/quillory [--counts 60,1000,3000]

For each count of small generated photos (every tenth with a name of several lines) it prints, in
milliseconds unless said otherwise:
  grid      from the ingest's answer reaching the page to the first frame drawn with every photo
            (grid script: until the page has rendered them; grid layout: and laid out);
  keystroke one character typed into the header New name field (its render, style and layout);
  sort      a click on the Name header; check: a click on one row's check box;
  frame     the same three, up to the next frame drawn after them (medians of several runs);
  wheel     real wheel clicks of the X pointer over the grid, down then up: frames drawn per second
            while it scrolls, the longest gap between two frames, and the page's scroll handler
            per event (median and longest);
  start over  a click on Start over to the next frame, and the longest frame gap in the second after;
  next 5    the grid of a 5-photo ingest right after Start over, against the same ingest in a fresh
            window (first line, "fresh");
  memory    the web process's resident size in MB: in the fresh window before any photo, with the
            photos in, and 3 s after Start over (--settle 3,20,60: also later); its ratio to the same window's before any photo
            ("after") and to a fresh window's after 5 photos and Start over ("small", first line);
            then at the same moments its smaps_rollup fields and resident size by kind of mapping.
For the memory figures alone, --repeats 1 --counts 1000,3000 is enough.
A benchmark, not a test: it never fails on a figure."""

import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from harness import Environment, Session, wait_for  # noqa: E402
from photo_set import distinct_photos  # noqa: E402

LONG_NAME = "photo from the second site visit with a name long enough to wrap over several lines %04d"

# Stamps the moment the ingest's answer reaches the page, then watches the frames until all rows are in.
WATCH_INGEST = """
const [count] = arguments;
window.__bench = {answered: null, drawn: null, count};
const api = window.__QUILLORY__;
if (!api.__benchWatch) {
  api.__benchWatch = true;
  // All rows are rendered once the status line counts them (every generated photo is exportable); a
  // long grid holds only the rows near the view, so the rows in the document are not counted.
  const counted = (bench) =>
    (document.getElementById('status-text').textContent || '').startsWith(bench.count + ' photo');
  const invoke = api.invoke.bind(api);
  api.invoke = (cmd, args) => {
    const answer = invoke(cmd, args);
    if (cmd === 'ingest_paths') answer.then(() => {
      const bench = window.__bench;
      bench.answered = performance.now();
      // The rows are in the document once the page's script has run; then style and layout.
      const seen = new MutationObserver(() => {
        if (!counted(bench)) return;
        seen.disconnect();
        bench.inserted = performance.now();
        document.body.offsetHeight;
        bench.laidOut = performance.now();
      });
      seen.observe(document.getElementById('status-text'), {childList: true, characterData: true, subtree: true});
      const frame = () => {
        if (counted(bench)) {
          // This frame has all rows; it is drawn by the time the next one starts.
          requestAnimationFrame(() => { bench.drawn = performance.now(); });
        } else requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    });
    return answer;
  };
}
"""

# Runs one action, then forces style and layout (what the window does before it can draw), and waits for
# the next frame; answers both times.
TIME_ACTION = """
const [action, done] = arguments;
const act = {
  keystroke() {
    const field = document.getElementById('all-name');
    field.value += 'a';
    field.dispatchEvent(new Event('input', {bubbles: true}));
  },
  sort() { document.querySelector('th[data-sort="name"]').click(); },
  check() { document.querySelector('#grid-body tr:nth-child(3) input[data-check]').click(); },
}[action];
requestAnimationFrame(() => setTimeout(() => {
  const start = performance.now();
  act();
  document.getElementById('grid').getBoundingClientRect();
  document.body.offsetHeight;
  const laidOut = performance.now();
  requestAnimationFrame(() => requestAnimationFrame(() => done([laidOut - start, performance.now() - start])));
}, 0));
"""


def mixed_photos(folder, count):
    """Small photos; every tenth has a name of two to four lines in the grid."""
    paths = distinct_photos(folder, count, size="160x120")
    for i, path in enumerate(paths):
        if i % 10 == 5:
            long = os.path.join(folder, (LONG_NAME % i) + " and more" * (i % 3) + ".jpg")
            os.rename(path, long)
            paths[i] = long
    return paths


def web_processes(environment):
    """Pids of the web processes of the program on this test's display."""
    display = "DISPLAY=" + environment.env["DISPLAY"]
    target = os.path.realpath(environment.program)
    programs = set()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.path.realpath("/proc/%s/exe" % pid) != target:
                continue
            with open("/proc/%s/environ" % pid, "rb") as f:
                if display.encode() in f.read().split(b"\0"):
                    programs.add(int(pid))
        except OSError:
            pass
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % pid) as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            if parent in programs and os.readlink("/proc/%s/exe" % pid).endswith("WebKitWebProcess"):
                found.append(int(pid))
        except (OSError, ValueError):
            pass
    return found


def web_process_mb(environment):
    """Resident size of the web process of the program on this test's display."""
    total = 0
    for pid in web_processes(environment):
        try:
            with open("/proc/%d/status" % pid) as f:
                total += next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
        except (OSError, ValueError, StopIteration):
            pass
    return total / 1024


def mapping_kind(name):
    """The group a mapping of /proc/<pid>/smaps counts in."""
    if name == "":
        return "anonymous (no name)"
    if name.startswith("["):
        return name
    if name.startswith("/memfd:") or name.startswith("/dev/") or "(deleted)" in name:
        return "shared: " + name.split(" ")[0].rsplit("/", 1)[-1][:30]
    return "files"


def web_process_smaps(environment):
    """The web processes' smaps_rollup fields in MB, and the resident size per kind of mapping."""
    rollup, kinds = {}, {}
    for pid in web_processes(environment):
        try:
            with open("/proc/%d/smaps_rollup" % pid) as f:
                for line in f:
                    parts = line.split()
                    if len(parts) == 3 and parts[2] == "kB":
                        rollup[parts[0].rstrip(":")] = rollup.get(parts[0].rstrip(":"), 0) + int(parts[1]) / 1024
            kind = None
            with open("/proc/%d/smaps" % pid) as f:
                for line in f:
                    head = line.split(None, 5)
                    if len(head) >= 5 and "-" in head[0] and not head[0].endswith(":"):
                        kind = mapping_kind(head[5].strip() if len(head) > 5 else "")
                    elif head and head[0] == "Rss:" and kind is not None:
                        kinds[kind] = kinds.get(kind, 0) + int(head[1]) / 1024
        except (OSError, ValueError):
            pass
    return rollup, kinds


def print_smaps(label, smaps):
    rollup, kinds = smaps
    fields = ("Rss", "Pss", "Pss_Anon", "Pss_File", "Pss_Shmem", "Anonymous", "Private_Dirty", "Swap")
    print("%-24s " % label + " ".join("%s %.1f" % (k, rollup.get(k, 0)) for k in fields))
    top = sorted(kinds.items(), key=lambda kv: -kv[1])[:6]
    print("%-24s " % "" + " | ".join("%s %.1f" % kv for kv in top))


def ingest(environment, s, folder, count):
    """Hands the folder to the running window as a second launch does; answers the grid figures."""
    s.script(WATCH_INGEST, count)
    subprocess.run([environment.program, folder], env=environment.env, timeout=60, check=True,
                   capture_output=True)
    wait_for(lambda: s.script("return window.__bench.drawn !== null;"), timeout=600, interval=0.2,
             what="the grid of %d photos" % count)
    bench = s.script("return window.__bench;")
    return {"grid": bench["drawn"] - bench["answered"],
            "grid script": (bench.get("inserted") or bench["drawn"]) - bench["answered"],
            "grid layout": (bench.get("laidOut") or bench["drawn"]) - bench["answered"]}


# Records every frame and every scroll event (with the time the page's own scroll handler took: a
# listener in the capture phase runs before it, one added on the scroller after it runs after it).
WATCH_FRAMES = """
const g = document.getElementById('grid-scroll');
const w = window.__frames = {frames: [], scrolls: [], handler: [], on: true};
let began = 0;
window.addEventListener('scroll', () => { began = performance.now(); }, {capture: true, passive: true});
g.addEventListener('scroll', () => {
  const now = performance.now();
  w.scrolls.push(now);
  w.handler.push(now - began);
}, {passive: true});
const tick = (t) => { w.frames.push(performance.now()); if (w.on) requestAnimationFrame(tick); };
requestAnimationFrame(tick);
"""


def frame_figures(frames, first, last):
    """Frames per second and the longest gap between frames from `first` to `last` (ms)."""
    inside = [t for t in frames if first <= t <= last]
    before = [t for t in frames if t < first][-1:]
    after = [t for t in frames if t > last][:1]
    marks = before + inside + after
    gaps = [b - a for a, b in zip(marks, marks[1:])]
    seconds = max(last - first, 1) / 1000
    return len(inside) / seconds, max(gaps) if gaps else float("nan")


def wheel(environment, s, clicks=40, delay_ms=30):
    """Real wheel clicks over the grid, down then up."""
    win = wait_for(lambda: environment.windows_named("^Quillory$"), what="the window")[0]
    s.script("document.getElementById('grid-scroll').scrollTop = 0;")
    left, top, width, height = s.script(
        "const r = document.getElementById('grid-scroll').getBoundingClientRect();"
        "return [r.left, r.top, r.width, r.height];")
    g = environment.geometry(win)
    environment.xdotool("mousemove", "--sync", str(int(g["X"] + left + width / 2)),
                        str(int(g["Y"] + top + height / 2)))
    s.script(WATCH_FRAMES)
    time.sleep(0.5)
    figures = {"fps": [], "gap": []}
    for button in ("5", "4"):
        s.script("window.__frames.scrolls = []; window.__frames.handler = [];")
        environment.xdotool("click", "--repeat", str(clicks), "--delay", str(delay_ms), button)
        # Until the scrolling has come to rest.
        wait_for(lambda: s.script("const s = window.__frames.scrolls;"
                                  "return s.length > 0 && performance.now() - s[s.length - 1] > 400;"),
                 timeout=60, interval=0.2, what="the scrolling to end")
        w = s.script("return window.__frames;")
        fps, gap = frame_figures(w["frames"], w["scrolls"][0], w["scrolls"][-1])
        figures["fps"].append(fps)
        figures["gap"].append(gap)
        figures.setdefault("handler", []).extend(w["handler"])
    s.script("window.__frames.on = false;")
    handler = sorted(figures["handler"])
    return {"wheel fps": min(figures["fps"]), "wheel gap": max(figures["gap"]),
            "scroll handler": statistics.median(handler) if handler else float("nan"),
            "scroll handler max": handler[-1] if handler else float("nan"),
            "scroll events": len(handler)}


# A click on Start over, to the frame after the drop zone is back; the frames of the second after it.
START_OVER = """
const done = arguments[0];
const frames = [];
let on = true;
const tick = () => { frames.push(performance.now()); if (on) requestAnimationFrame(tick); };
requestAnimationFrame(() => setTimeout(() => {
  const start = performance.now();
  const zone = document.getElementById('dropzone');
  let back = null;
  const seen = new MutationObserver(() => {
    if (zone.classList.contains('hidden') || back !== null) return;
    seen.disconnect();
    back = performance.now();
    requestAnimationFrame(() => requestAnimationFrame(() => {
      const drawn = performance.now();
      setTimeout(() => {
        on = false;
        const marks = [start, ...frames.filter((t) => t > start)];
        let gap = 0;
        for (let i = 1; i < marks.length; i++) gap = Math.max(gap, marks[i] - marks[i - 1]);
        done([drawn - start, gap]);
      }, 1000);
    }));
  });
  seen.observe(zone, {attributes: true});
  requestAnimationFrame(tick);
  document.getElementById('clear-btn').click();
}, 0));
"""


def settle(environment, figures, waits):
    """The web process's memory `waits` seconds after Start over (counted from it, in order)."""
    slept = 0
    for wait in waits:
        time.sleep(max(wait - slept, 0))
        slept = max(wait, slept)
        figures.setdefault("memory settled", []).append((wait, web_process_mb(environment)))
    return figures


def run(environment, count, repeats, small, waits):
    folder = os.path.join(environment.files, "photos-%d" % count)
    mixed_photos(folder, count)
    s = Session(environment)
    try:
        wait_for(lambda: environment.windows_named("^Quillory$"), what="the window")
        time.sleep(2)
        figures = {"memory fresh": web_process_mb(environment), "smaps fresh": web_process_smaps(environment)}
        figures.update(ingest(environment, s, folder, count))
        for action in ("keystroke", "sort", "check"):
            runs = [s.async_script(TIME_ACTION, action) for _ in range(repeats)]
            figures[action] = statistics.median(r[0] for r in runs)
            figures[action + " frame"] = statistics.median(r[1] for r in runs)
        figures["rows drawn"] = s.script("return document.querySelectorAll('#grid-body tr[data-id]').length;")
        figures.update(wheel(environment, s))
        figures["memory full"] = web_process_mb(environment)
        figures["smaps full"] = web_process_smaps(environment)
        figures["start over"], figures["start over gap"] = s.async_script(START_OVER)
        settle(environment, figures, waits)
        figures["memory after"] = figures["memory settled"][0][1]
        figures["smaps after"] = web_process_smaps(environment)
        figures["next 5"] = ingest(environment, s, small, 5)["grid"]
        return figures
    finally:
        s.close()


def fresh_small(environment, small):
    """The 5-photo ingest in a fresh window, and the web process's memory after it and Start over."""
    s = Session(environment)
    try:
        wait_for(lambda: environment.windows_named("^Quillory$"), what="the window")
        time.sleep(2)
        grid = ingest(environment, s, small, 5)["grid"]
        s.async_script(START_OVER)
        time.sleep(3)
        return grid, web_process_mb(environment), web_process_smaps(environment)
    finally:
        s.close()


def main():
    argv = sys.argv[1:]
    opts = {"counts": "60,1000,3000", "repeats": "7", "settle": "3"}
    while argv and argv[0].startswith("--"):
        opts[argv[0][2:]] = argv[1]
        argv = argv[2:]
    if os.environ.get("QUILLORY_E2E_IN_BUS") != "1":
        env = dict(os.environ, QUILLORY_E2E_IN_BUS="1")
        return subprocess.call(["dbus-run-session", "--", sys.executable, *sys.argv], env=env)
    program = os.path.abspath(opts["program"])
    waits = [float(w) for w in opts["settle"].split(",")]
    columns = ("grid", "grid script", "grid layout", "keystroke", "sort", "check", "keystroke frame", "sort frame",
               "check frame")
    e = Environment(program, os.path.join(e_root(), "bench-artifacts"))
    try:
        e.start_display()
        small = os.path.join(e.files, "small")
        mixed_photos(small, 5)
        fresh, fresh_mb, fresh_smaps = fresh_small(e, small)
    finally:
        e.stop()
    print("fresh window: 5-photo grid %.1f ms; %.1f MB after it and Start over" % (fresh, fresh_mb))
    print("%-7s %6s " % ("photos", "drawn") + " ".join("%15s" % c for c in columns))
    later = []
    for count in (int(c) for c in opts["counts"].split(",")):
        e = Environment(program, os.path.join(e_root(), "bench-artifacts"))
        try:
            e.start_display()
            small = os.path.join(e.files, "small")
            mixed_photos(small, 5)
            started = time.monotonic()
            f = run(e, count, int(opts["repeats"]), small, waits)
            print("%-7d %6d " % (count, f["rows drawn"]) + " ".join("%12.1f ms" % f[c] for c in columns), flush=True)
            later.append((count, f))
            sys.stderr.write("(%d photos took %.0f s)\n" % (count, time.monotonic() - started))
        finally:
            e.stop()
    print()
    # after: against the same window before any photo; small: against a fresh window after 5 photos
    # and Start over.
    print("%-7s %9s %10s %10s %10s %8s %11s %11s %10s %9s %9s %9s %7s %7s" % (
        "photos", "wheel fps", "wheel gap", "handler", "handler max", "events", "start over", "s/o gap",
        "next 5", "MB fresh", "MB full", "MB after", "after", "small"))
    for count, f in later:
        print("%-7d %9.1f %7.1f ms %7.1f ms %8.1f ms %8d %8.1f ms %8.1f ms %7.1f ms %9.1f %9.1f %9.1f %6.0f%% %6.0f%%" % (
            count, f["wheel fps"], f["wheel gap"], f["scroll handler"], f["scroll handler max"], f["scroll events"],
            f["start over"], f["start over gap"], f["next 5"], f["memory fresh"], f["memory full"],
            f["memory after"], 100 * f["memory after"] / f["memory fresh"], 100 * f["memory after"] / fresh_mb))
    for count, f in later:
        if len(f["memory settled"]) > 1:
            print("%-7d after Start over: " % count + ", ".join(
                "%g s %.1f MB (%.0f%%)" % (w, mb, 100 * mb / f["memory fresh"]) for w, mb in f["memory settled"]))
    # Where the web process's memory is (MB): smaps_rollup, then resident size by kind of mapping.
    print()
    print_smaps("fresh, 5 and Start over", fresh_smaps)
    for count, f in later:
        for moment in ("fresh", "full", "after"):
            print_smaps("%d photos: %s" % (count, moment), f["smaps " + moment])
    return 0


def e_root():
    return os.environ.get("TMPDIR", "/tmp")


if __name__ == "__main__":
    sys.exit(main())

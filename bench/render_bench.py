"""How long the page takes to draw the grid in the real program, under Xvfb through the e2e harness:
python3 bench/render_bench.py --program build/release/app/src/shell/quillory [--counts 100,1000,3000]

For each count of small generated photos it prints, in milliseconds:
  grid      from the ingest's answer reaching the page to the first frame drawn with every photo
            (grid script: until the page has rendered them; grid layout: and laid out);
  keystroke one character typed into the header New name field (its render, style and layout);
  sort      a click on the Name header; check: a click on one row's check box;
  frame     the same three, up to the next frame drawn after them.
Each figure is the median of several runs. A benchmark, not a test: it never fails on a figure."""

import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from harness import Environment, Session, wait_for  # noqa: E402
from photo_set import distinct_photos  # noqa: E402

# Stamps the moment the ingest's answer reaches the page, then watches the frames until all rows are in.
WATCH_INGEST = """
const [count] = arguments;
// All rows are rendered once the status line counts them (every generated photo is exportable); a long
// grid holds only the rows near the view, so the rows in the document are not counted.
const counted = () => (document.getElementById('status-text').textContent || '').startsWith(count + ' photo');
window.__bench = {answered: null, drawn: null};
const api = window.__QUILLORY__;
const invoke = api.invoke.bind(api);
api.invoke = (cmd, args) => {
  const answer = invoke(cmd, args);
  if (cmd === 'ingest_paths') answer.then(() => {
    window.__bench.answered = performance.now();
    // The rows are in the document once the page's script has run; then style and layout.
    const body = document.getElementById('grid-body');
    const seen = new MutationObserver(() => {
      if (!counted()) return;
      seen.disconnect();
      window.__bench.inserted = performance.now();
      document.body.offsetHeight;
      window.__bench.laidOut = performance.now();
    });
    seen.observe(document.getElementById('status-text'), {childList: true, characterData: true, subtree: true});
    const frame = () => {
      if (counted()) {
        // This frame has all rows; it is drawn by the time the next one starts.
        requestAnimationFrame(() => { window.__bench.drawn = performance.now(); });
      } else requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
  return answer;
};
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


def run(environment, count, repeats):
    folder = os.path.join(environment.files, "photos-%d" % count)
    distinct_photos(folder, count, size="160x120")
    s = Session(environment)
    try:
        wait_for(lambda: environment.windows_named("^Quillory$"), what="the window")
        s.script(WATCH_INGEST, count)
        # A second launch hands the folder to the running window, as from the file manager.
        subprocess.run([environment.program, folder], env=environment.env, timeout=60, check=True,
                       capture_output=True)
        wait_for(lambda: s.script("return window.__bench.drawn !== null;"), timeout=600, interval=0.2,
                 what="the grid of %d photos" % count)
        bench = s.script("return window.__bench;")
        figures = {"grid": bench["drawn"] - bench["answered"],
                   "grid script": (bench.get("inserted") or bench["drawn"]) - bench["answered"],
                   "grid layout": (bench.get("laidOut") or bench["drawn"]) - bench["answered"]}
        for action in ("keystroke", "sort", "check"):
            runs = [s.async_script(TIME_ACTION, action) for _ in range(repeats)]
            figures[action] = statistics.median(r[0] for r in runs)
            figures[action + " frame"] = statistics.median(r[1] for r in runs)
        rows = s.script("return document.querySelectorAll('#grid-body tr[data-id]').length;")
        return rows, figures
    finally:
        s.close()


def main():
    argv = sys.argv[1:]
    opts = {"counts": "100,1000,3000", "repeats": "7"}
    while argv and argv[0].startswith("--"):
        opts[argv[0][2:]] = argv[1]
        argv = argv[2:]
    if os.environ.get("QUILLORY_E2E_IN_BUS") != "1":
        env = dict(os.environ, QUILLORY_E2E_IN_BUS="1")
        return subprocess.call(["dbus-run-session", "--", sys.executable, *sys.argv], env=env)
    program = os.path.abspath(opts["program"])
    columns = ("grid", "grid script", "grid layout", "keystroke", "sort", "check", "keystroke frame", "sort frame",
               "check frame")
    print("%-7s %6s " % ("photos", "drawn") + " ".join("%15s" % c for c in columns))
    for count in (int(c) for c in opts["counts"].split(",")):
        e = Environment(program, os.path.join(e_root(), "bench-artifacts"))
        try:
            e.start_display()
            started = time.monotonic()
            rows, figures = run(e, count, int(opts["repeats"]))
            print("%-7d %6d " % (count, rows) + " ".join("%12.1f ms" % figures[c] for c in columns), flush=True)
            sys.stderr.write("(%d photos took %.0f s)\n" % (count, time.monotonic() - started))
        finally:
            e.stop()
    return 0


def e_root():
    return os.environ.get("TMPDIR", "/tmp")


if __name__ == "__main__":
    sys.exit(main())

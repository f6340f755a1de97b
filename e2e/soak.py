"""A long run of the real program with random flows, to find what only shows after many of them:

    python3 soak.py --program P --artefacts DIR --drag-source P --photos DIR
                    [--minutes 30] [--seed N] [--fatal-criticals 1] [--keep-going 1] soak

The minutes, seed and photo folder may come from QUILLORY_SOAK_MINUTES, QUILLORY_SOAK_SEED and
QUILLORY_SOAK_PHOTOS instead; with no minutes given at all the soak is skipped (as under ctest).

Flows, drawn at random from a seeded generator (the seed is printed first, so a run can be replayed):
photos given as launch arguments, dropped from another X client, picked in the file chooser (a HEIC
among them); previews, sorts, renames, budget and option toggles; exports as separate files and as
one PDF into a folder picked in the folder chooser; Start over; second launches; choosers opened and
cancelled after a random wait (some longer than the web view keeps its idle script context); the
window closed and started again. After every flow the program must still be running; at the end
the logs must hold no GTK or GLib critical, no sanitizer report and no core file.

Core files land in the folder the program ran in (one per session under the artefacts folder);
cores are on for this process and its children. Not run by default: ctest -L soak.
"""

import glob
import os
import random
import resource
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Failure, Session, check, main, wait_for  # noqa: E402
from suite import drag, main_window, press_in_box  # noqa: E402

PHOTO_EXTENSIONS = (".jpg", ".jpeg", ".png", ".heic", ".webp", ".tif", ".tiff", ".gif", ".bmp")
MAX_ROWS = 24  # beyond this a flow starts over, so exports stay short under the sanitizer build
# The web process warns that it has no accessibility bus under Xvfb: not ours.
LOG_NOISE = ("Can't connect to a11y bus",)
LOG_MARKERS = ("-CRITICAL", "-WARNING", "ERROR: AddressSanitizer", "runtime error:", "Segmentation fault",
               "UndefinedBehaviorSanitizer", "LeakSanitizer")


def log(text):
    print("%s %s" % (time.strftime("%H:%M:%S"), text), flush=True)


class Corpus:
    """The photos to use: the given folder's photos, and HEIC copies of a few of them."""

    def __init__(self, folder, cache):
        self.photos = sorted(p for p in glob.glob(os.path.join(folder, "*"))
                             if p.lower().endswith(PHOTO_EXTENSIONS))
        check(self.photos, "no photos in %s" % folder)
        os.makedirs(cache, exist_ok=True)
        self.heic = sorted(glob.glob(os.path.join(cache, "*.heic")))
        for source in self.photos[:3] if not self.heic else []:
            target = os.path.join(cache, os.path.splitext(os.path.basename(source))[0] + ".heic")
            if shutil.which("heif-enc"):
                cmd = ["heif-enc", "-q", "60", source, "-o", target]
            else:
                cmd = ["convert", source, target]
            subprocess.run(cmd, check=True, capture_output=True, timeout=300)
            self.heic.append(target)
        check(self.heic, "no HEIC photo could be made")
        self.everything = self.photos + self.heic

    def some(self, rng, most=4):
        picked = rng.sample(self.everything, rng.randint(1, most))
        if rng.random() < 0.25:
            picked.append(rng.choice(self.heic))
        return picked


class Soak:
    def __init__(self, e, rng, corpus):
        self.e = e
        self.rng = rng
        self.corpus = corpus
        self.s = None
        self.pid = None
        self.sessions = 0
        self.counts = {}
        self.flow_failures = []
        self.crashes = []
        self.out_dir = None  # the folder the page was last given
        self.run_root = os.path.join(e.artefacts, "soak-%d" % e.seed)
        os.makedirs(self.run_root, exist_ok=True)
        self.exports = 0
        self.alerts = []

    # ---- the program and its session --------------------------------------------------------

    def start(self, args=()):
        self.sessions += 1
        cwd = os.path.join(self.run_root, "session-%03d" % self.sessions)
        os.makedirs(cwd, exist_ok=True)
        here = os.getcwd()
        os.chdir(cwd)  # the driver, and so the program, run here: their core files land here
        try:
            self.s = Session(self.e, args=list(args), extra_env=self.e.program_env)
        finally:
            os.chdir(here)
        self.s.cwd = cwd
        self.pid = wait_for(self.find_program, what="the program's process")
        main_window(self.e)
        self.out_dir = None
        # The page's message boxes (window.alert) are kept to be told in the log.
        self.js("window.__soakAlerts = []; const shown = window.alert;"
                "window.alert = (m) => { window.__soakAlerts.push(String(m)); return shown(m); };")
        if args:
            wait_for(lambda: self.rows() > 0, timeout=120, what="the launch photos in the grid")
        self.idle()

    def find_program(self):
        target = os.path.realpath(self.e.program)
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                if os.path.realpath("/proc/%s/exe" % pid) != target:
                    continue
                with open("/proc/%s/stat" % pid) as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, ValueError, IndexError):
                continue
            if parent == self.s.driver.pid:
                return int(pid)
        return None

    def alive(self):
        if self.s is None:
            return True  # stopped on purpose
        try:
            with open("/proc/%d/stat" % self.pid) as f:
                return f.read().rsplit(")", 1)[1].split()[0] != "Z"
        except OSError:
            return False

    def stop(self):
        if self.s is None:
            return
        self.s.close()
        deadline = time.monotonic() + 20
        while self.alive() and time.monotonic() < deadline:
            time.sleep(0.2)
        self.keep_log()
        self.s = None

    def keep_log(self):
        if not self.s.log.closed:
            self.s.log.flush()
        for path in glob.glob(os.path.join(self.e.root, "driver-%d.log" % self.s.port)):
            shutil.copy(path, os.path.join(self.s.cwd, "program.log"))

    # ---- page helpers -------------------------------------------------------------------------

    def js(self, body, *args):
        return self.s.script(body, *args)

    def shown(self, element_id):
        return self.js("const e = document.getElementById(arguments[0]);"
                       "return !!e && !e.classList.contains('hidden');", element_id)

    def rows(self):
        return self.js("return document.querySelectorAll('#grid-body tr').length;")

    def click(self, css):
        """A pointer click through the driver. An element the driver finds off screen is brought to
        the middle of its scroller; one under the floating done bar, after the bar is closed as a user
        would; failing that it is clicked from script (and noted)."""
        blocked = ("not interactable", "click intercepted")
        for attempt in range(3):
            found = self.s.request("POST", self.s.path("/element"), {"using": "css selector", "value": css})
            element = next(iter(found.values()))
            try:
                self.s.request("POST", self.s.path("/element/%s/click" % element), {})
                return
            except Failure as err:
                if not any(b in str(err) for b in blocked):
                    raise
            if attempt == 0:
                self.js("document.querySelector(arguments[0]).scrollIntoView({block: 'center'});", css)
            elif self.shown("done-bar") and css != "#done-close":
                self.click("#done-close")
        self.note("%s not reachable by the pointer; clicked from script" % css)
        self.js("document.querySelector(arguments[0]).click();", css)

    def click_async(self, css):
        """A click whose handler opens a native dialog: the script returns before the dialog's answer."""
        self.js("document.querySelector(arguments[0]).click(); return true;", css)

    def type_into(self, css, text):
        """Real key input into a field (its old text selected first, so typing replaces it)."""
        self.js("const f = document.querySelector(arguments[0]); f.scrollIntoView({block: 'center'});"
                "f.focus(); f.select();", css)
        found = self.s.request("POST", self.s.path("/element"), {"using": "css selector", "value": css})
        element = next(iter(found.values()))
        self.s.request("POST", self.s.path("/element/%s/value" % element), {"text": text or "\ue003"})

    def busy(self):
        return self.shown("overlay")

    def idle(self, timeout=240):
        wait_for(lambda: not self.busy(), timeout=timeout, interval=0.3, what="the page to finish its work")

    def close_message_boxes(self):
        """Message boxes the page raised (a failed read, say): noted and closed with Return."""
        said = self.js("const a = window.__soakAlerts || []; window.__soakAlerts = []; return a;")
        for text in said:
            self.note("message box: %s" % text)
            self.alerts.append(text)
        for box in self.e.windows_named("^Quillory$")[1:]:
            press_in_box(self.e, box, "Return")

    def note(self, text):
        log("  note: " + text)

    # ---- choosers -----------------------------------------------------------------------------

    def chooser(self, title, timeout=30):
        return wait_for(lambda: self.e.windows_named("^%s$" % title), timeout=timeout,
                        what="the %s chooser" % title)[0]

    def chooser_open(self, title):
        return bool(self.e.windows_named("^%s$" % title))

    def keys_until_closed(self, title, box, keys, tries=8):
        """Sends `keys` (a list of xdotool argument lists) to the chooser until it closes: keys sent
        before the chooser has the focus or has loaded its folder are lost."""
        for _ in range(tries):
            if not self.chooser_open(title):
                return
            self.e.xdotool("windowfocus", "--sync", box, check_rc=False)
            time.sleep(0.4)
            for k in keys:
                self.e.xdotool(*k, check_rc=False)
                time.sleep(0.25)
            try:
                wait_for(lambda: not self.chooser_open(title), timeout=4, what="the %s chooser to close" % title)
                return
            except Failure:
                pass
        raise Failure("the %s chooser did not close" % title)

    def pick_file(self, box, path):
        self.keys_until_closed("Open", box, [["key", "ctrl+l"], ["key", "ctrl+a"],
                                             ["type", "--delay", "4", path], ["key", "Return"]])

    def pick_folder(self, box, folder):
        # Opened on "Recent", where a typed folder is not taken: home first, then into the typed
        # folder, then Select takes the folder shown.
        self.keys_until_closed("Select Folder", box, [["key", "alt+Home"], ["key", "ctrl+l"], ["key", "ctrl+a"],
                                                      ["type", "--delay", "4", folder.rstrip("/") + "/"],
                                                      ["key", "Return"], ["key", "alt+s"]])

    def cancel(self, title, box):
        how = self.rng.choice([[["key", "Escape"]], [["key", "alt+c"]]])
        self.keys_until_closed(title, box, how)

    # ---- flows --------------------------------------------------------------------------------

    def flow_launch(self):
        """The window closed and the program started again with photos (or a folder) as arguments."""
        self.stop()
        args = self.corpus.some(self.rng, 5)
        if self.rng.random() < 0.3:
            folder = os.path.join(self.e.files, "launch-%d" % self.sessions)
            os.makedirs(folder, exist_ok=True)
            for p in args:
                shutil.copy(p, folder)
            args = [folder]
        self.start(args)

    def flow_drop(self):
        # The window is centred on the 1920 x 1080 screen; the drag source sits at its top left.
        target = (960 + self.rng.randint(-300, 300), 540 + self.rng.randint(-200, 200))
        before = self.rows()
        drag(self.e, self.corpus.some(self.rng), [target])
        time.sleep(0.5)
        self.idle()
        if self.rows() == before:
            self.note("a drop added no row (all duplicates?)")

    def flow_add_in_chooser(self):
        button = "#add-more-btn" if self.shown("workspace") else "#browse-btn"
        self.click_async(button)
        box = self.chooser("Open")
        time.sleep(self.rng.choice([0.2, 1, 3]))
        pick = self.rng.choice(self.corpus.heic) if self.rng.random() < 0.5 else self.rng.choice(self.corpus.everything)
        self.pick_file(box, pick)
        if pick.endswith(".heic"):
            self.counts["HEIC picked in the chooser"] = self.counts.get("HEIC picked in the chooser", 0) + 1
        time.sleep(0.5)
        self.idle()

    def flow_cancel_chooser(self):
        """A chooser left open a while, then cancelled; sometimes longer than the page's idle time."""
        kind = self.rng.choice(["files", "folder"])
        if kind == "files":
            self.click_async("#add-more-btn" if self.shown("workspace") else "#browse-btn")
            title = "Open"
        else:
            if not self.shown("statusbar"):
                return self.flow_drop()
            self.click_async("#folder-btn")
            title = "Select Folder"
        box = self.chooser(title)
        wait = self.rng.choice([0, 0.5, 2, 5, 12, 25])
        # The window keeps getting pointer traffic meanwhile, as it does when the user moves about.
        end = time.monotonic() + wait
        while time.monotonic() < end:
            self.e.xdotool("mousemove", str(self.rng.randint(400, 1500)), str(self.rng.randint(200, 900)),
                           check_rc=False)
            time.sleep(0.5)
        self.cancel(title, box)
        time.sleep(0.3)

    def choose_out_folder(self):
        self.out_dir = os.path.join(self.e.root, "out-%d" % self.rng.randint(1, 3))
        os.makedirs(self.out_dir, exist_ok=True)
        self.click_async("#folder-btn")
        box = self.chooser("Select Folder")
        self.pick_folder(box, self.out_dir)
        wait_for(lambda: self.js("return document.getElementById('folder-label').textContent;") == self.out_dir,
                 timeout=10, what="the chosen folder in the status bar")

    def flow_export(self):
        if not self.shown("statusbar") or self.rows() == 0:
            return self.flow_drop()
        if self.rows() > MAX_ROWS:
            return self.flow_start_over()
        mode = self.rng.choice(["none", "combined"])
        self.js("const m = document.getElementById('output-mode'); if (m.value !== arguments[0]) {"
                " m.value = arguments[0]; m.dispatchEvent(new Event('change')); }", mode)
        if self.out_dir is None or self.rng.random() < 0.3:
            self.choose_out_folder()
        before = len(os.listdir(self.out_dir))
        if self.js("return document.getElementById('export-btn').disabled;"):
            self.note("export disabled (no photo selected?)")
            return
        self.js("document.getElementById('done-bar').classList.add('hidden');")
        self.click("#export-btn")
        wait_for(lambda: self.shown("done-bar") or len(self.e.windows_named("^Quillory$")) > 1,
                 timeout=300, interval=0.5, what="the export to end")
        self.close_message_boxes()
        self.idle()
        written = len(os.listdir(self.out_dir)) - before
        self.exports += 1
        self.counts["export as " + mode] = self.counts.get("export as " + mode, 0) + 1
        check(written > 0, "the export (%s) wrote nothing" % mode)
        if mode == "combined":
            check(written == 1, "a combined export wrote %d files" % written)
        if self.rng.random() < 0.3:
            self.click("#copy-files-btn")
        # Keep the disk small: old outputs go.
        if len(os.listdir(self.out_dir)) > 150:
            for name in os.listdir(self.out_dir):
                os.unlink(os.path.join(self.out_dir, name))

    def flow_preview(self):
        n = self.rows()
        if n == 0:
            return self.flow_drop()
        for _ in range(self.rng.randint(1, 4)):
            i = self.rng.randrange(n)
            self.click("#grid-body tr:nth-child(%d) td.cell-name" % (i + 1))
            time.sleep(self.rng.choice([0, 0.1, 0.6]))
        wait_for(lambda: self.js("const i = document.getElementById('preview-img');"
                                 "return i.complete;"), timeout=60, what="the preview")

    def flow_sort(self):
        if not self.shown("workspace"):
            return self.flow_drop()
        for _ in range(self.rng.randint(1, 3)):
            self.click("th[data-sort='%s']" % self.rng.choice(["name", "date", "size", "status"]))

    def flow_rename(self):
        if not self.shown("workspace"):
            return self.flow_drop()
        words = ["Site A", "beach", "Ølberg", "zürich 2024", "", "x/y", "a" * 40, "名前"]
        field = self.rng.choice(["#all-name", "#all-prefix", "#all-suffix", "row"])
        if field == "row":
            n = self.rows()
            field = "#grid-body tr:nth-child(%d) input.name-input" % (self.rng.randrange(n) + 1)
        self.type_into(field, self.rng.choice(words))
        if self.rng.random() < 0.3:
            self.click("#seq-toggle")

    def flow_toggles(self):
        choice = self.rng.choice(["budget", "strip", "underscores", "check-all", "max"])
        if choice == "budget":
            self.click("[data-mb='%s']" % self.rng.choice(["off", "10", "20", "25"]))
        elif not self.shown("workspace"):
            return
        elif choice == "strip":
            self.click("#strip-gps")
        elif choice == "underscores":
            self.click("#underscores")
        elif choice == "check-all":
            self.click("#check-all")
            if not self.js("return document.getElementById('check-all').checked;"):
                self.click("#check-all")
        else:
            self.type_into("#all-max", self.rng.choice(["", "0.5", "2"]))

    def flow_start_over(self):
        if not self.shown("workspace"):
            return self.flow_drop()
        self.click("#clear-btn")
        wait_for(lambda: self.shown("dropzone"), timeout=60, what="the drop zone after Start over")

    def flow_second_launch(self):
        args = self.corpus.some(self.rng, 3)
        r = subprocess.run([self.e.program, *args], env=dict(self.e.env, **self.e.program_env), timeout=60,
                           capture_output=True, cwd=self.s.cwd)
        check(r.returncode == 0, "second launch exited %d: %s" % (r.returncode, r.stderr[-2000:]))
        for line in r.stderr.decode(errors="replace").splitlines():
            if any(m in line for m in LOG_MARKERS):
                self.note("second launch: " + line)
        time.sleep(0.5)
        self.idle()

    FLOWS = {
        "launch": (flow_launch, 2),
        "drop": (flow_drop, 10),
        "add_in_chooser": (flow_add_in_chooser, 7),
        "cancel_chooser": (flow_cancel_chooser, 7),
        "export": (flow_export, 8),
        "preview": (flow_preview, 12),
        "sort": (flow_sort, 6),
        "rename": (flow_rename, 8),
        "toggles": (flow_toggles, 5),
        "start_over": (flow_start_over, 3),
        "second_launch": (flow_second_launch, 5),
    }

    def run(self, minutes):
        self.start(self.corpus.some(self.rng, 3))
        names = list(self.FLOWS)
        weights = [self.FLOWS[n][1] for n in names]
        end = time.monotonic() + minutes * 60
        n = 0
        while time.monotonic() < end:
            name = self.rng.choices(names, weights)[0]
            n += 1
            log("flow %d %s (rows %s)" % (n, name, self.safe_rows()))
            started = time.monotonic()
            try:
                self.idle()
                self.FLOWS[name][0](self)
                self.counts[name] = self.counts.get(name, 0) + 1
            except Exception as err:  # any failure of a flow: a crash or a fault of the flow
                # A program that aborts may take a while to write its core before it is gone.
                deadline = time.monotonic() + 15
                while self.alive() and time.monotonic() < deadline:
                    time.sleep(0.5)
                if not self.alive():
                    self.record_crash(name, err)
                    if not self.e.keep_going:
                        break
                elif "page crash" in str(err):
                    # The driver saw the web view's content process go (or hang): a crash of the
                    # window's page, though the program itself lives on.
                    self.record_crash(name, "the page's web process: %s" % err)
                    if not self.e.keep_going:
                        break
                else:
                    self.flow_failures.append("%s: %s" % (name, err))
                    log("  flow failed: %s" % err)
                    self.e.screen_capture("soak-%d-failure-%d.png" % (self.e.seed, len(self.flow_failures)))
                # Whatever state it left, go on from a fresh start.
                self.restart_after_failure()
                continue
            if not self.alive():
                self.record_crash(name, "the program ended after the flow")
                if not self.e.keep_going:
                    break
                self.restart_after_failure()
            elif time.monotonic() - started > 200:
                self.note("flow %s took %.0f s" % (name, time.monotonic() - started))
        if self.s is not None and self.alive():
            self.stop()
        return n

    def safe_rows(self):
        try:
            return self.rows()
        except Exception:  # the session may be gone; the flow will tell
            return "?"

    def restart_after_failure(self):
        for attempt in range(4):
            try:
                self.stop()
            except Exception:  # a session that is gone already
                self.s = None
            for w in self.e.windows_named("^(Open|Select Folder)$"):
                self.e.xdotool("windowclose", w, check_rc=False)
            try:
                self.start(self.corpus.some(self.rng, 3))
                return
            except Exception as err:  # a start that failed: noted, and tried again
                self.flow_failures.append("start: %s" % err)
                log("  start failed: %s" % err)
        raise Failure("the program could not be started again")

    def record_crash(self, flow, err):
        log("  CRASH in flow %s: %s" % (flow, err))
        # Sanitizer cores are large: the first few are kept.
        cores = sorted(glob.glob(os.path.join(self.run_root, "session-*", "core*")))
        for extra in cores[3:]:
            os.unlink(extra)
        try:
            self.keep_log()
        except Exception:
            pass
        self.crashes.append("%s (session %d): %s" % (flow, self.sessions, err))
        self.s = None

    # ---- the verdict ----------------------------------------------------------------------------

    def findings(self):
        lines = []
        for session_dir in sorted(glob.glob(os.path.join(self.run_root, "session-*"))):
            for core in glob.glob(os.path.join(session_dir, "core*")):
                made_by = subprocess.run(["file", "-b", core], capture_output=True, text=True).stdout.strip()
                lines.append("core file %s (%s)" % (core, made_by[:200]))
            program_log = os.path.join(session_dir, "program.log")
            if os.path.exists(program_log):
                with open(program_log, errors="replace") as f:
                    for line in f:
                        if any(m in line for m in LOG_MARKERS) and not any(m in line for m in LOG_NOISE):
                            lines.append("%s: %s" % (os.path.basename(session_dir), line.rstrip()[:300]))
        return lines


def test_soak(e):
    setting = lambda key: e.opts.get(key) or os.environ.get("QUILLORY_SOAK_" + key.upper())  # noqa: E731
    e.seed = int(setting("seed") or random.SystemRandom().randrange(1, 2**31))
    minutes = float(setting("minutes") or "30")
    photos = setting("photos")
    check(photos and os.path.isdir(photos), "no photo folder: give --photos or QUILLORY_SOAK_PHOTOS")
    e.keep_going = e.opts.get("keep-going", "0") == "1"
    log("soak seed %d, %.0f minutes, program %s" % (e.seed, minutes, e.program))
    resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    suppressions = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ubsan_suppressions.txt")
    e.program_env = {
        # Sanitizer builds: a report and a core on the first fault.
        "ASAN_OPTIONS": "detect_leaks=0:abort_on_error=1:disable_coredump=0",
        "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1:abort_on_error=1:suppressions=" + suppressions,
    }
    if e.opts.get("fatal-criticals") == "1":
        e.program_env["G_DEBUG"] = "fatal-criticals"
    corpus = Corpus(photos, os.path.join(e.artefacts, "soak-heic"))
    rng = random.Random(e.seed)
    soak = Soak(e, rng, corpus)
    started = time.monotonic()
    flows = soak.run(minutes)
    found = soak.findings()
    log("soak seed %d ran %.1f minutes: %d flows, %d sessions, %d exports" %
        (e.seed, (time.monotonic() - started) / 60, flows, soak.sessions, soak.exports))
    log("flows done: " + ", ".join("%s %d" % kv for kv in sorted(soak.counts.items())))
    for text in soak.alerts:
        log("message box: " + text)
    for f in soak.flow_failures:
        log("flow failure: " + f)
    for c in soak.crashes:
        log("crash: " + c)
    for line in found:
        log("found: " + line)
    check(not soak.crashes and not found, "the soak found %d crashes and %d log findings (seed %d)" %
          (len(soak.crashes), len(found), e.seed))
    # Flow failures are the soak's own troubles (a key lost, a slow chooser); many of them hide faults.
    check(len(soak.flow_failures) <= max(3, flows // 50), "%d flows failed (seed %d)" %
          (len(soak.flow_failures), e.seed))


def asked_for():
    return "--minutes" in sys.argv or os.environ.get("QUILLORY_SOAK_MINUTES")


if __name__ == "__main__":
    if not asked_for():
        print("skipped: set QUILLORY_SOAK_MINUTES (and QUILLORY_SOAK_PHOTOS) to run the soak")
        sys.exit(77)
    sys.exit(main({"soak": test_soak}))

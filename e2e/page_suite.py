"""End-to-end tests of the page's flows in the real program:
python3 page_suite.py --program P --artefacts DIR [test ...]"""

import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Session, check, main, wait_for  # noqa: E402
from suite import main_window, program_processes, touch  # noqa: E402


def photos(e, names, folder=None):
    """Small JPEGs of different colours, made here so the test needs no photo collection."""
    folder = folder or e.files
    os.makedirs(folder, exist_ok=True)
    paths = []
    for i, name in enumerate(names):
        path = os.path.join(folder, name)
        colour = ("red", "green", "blue", "orange", "purple")[i % 5]
        subprocess.run(["convert", "-size", "96x64", "xc:" + colour, path], check=True, timeout=30)
        paths.append(path)
    return paths


def text(s, element_id):
    return s.script("return document.getElementById(arguments[0]).textContent;", element_id)


def shown(s, element_id):
    return s.script("return !document.getElementById(arguments[0]).classList.contains('hidden');", element_id)


def element(s, css):
    found = s.request("POST", s.path("/element"), {"using": "css selector", "value": css})
    return next(iter(found.values()))


def click(s, css):
    s.request("POST", s.path("/element/%s/click" % element(s, css)), {})


def type_into(s, css, typed):
    s.request("POST", s.path("/element/%s/value" % element(s, css)), {"text": typed})


def rows(s):
    return s.script("return document.querySelectorAll('#grid-body tr').length;")


def test_rename_and_export(e):
    sources = photos(e, ["beach one.jpg", "Beach two.jpg", "beach three.jpg"])
    out = os.path.join(e.root, "out folder")
    # The development auto-export sets the folder and exports once under the original names.
    s = Session(e, args=sources, extra_env={"VANTRELL_DEV_AUTOEXPORT": out})
    try:
        main_window(e)
        wait_for(lambda: shown(s, "done-bar"), timeout=60, what="the first export")
        check(rows(s) == 3 and shown(s, "workspace") and not shown(s, "dropzone"), "the grid did not replace the drop zone")
        first = sorted(os.listdir(out))
        check(first == ["Beach two.jpg", "beach one.jpg", "beach three.jpg"], "first export %r" % first)

        # Names sort by the user's locale with case ignored, also when the program runs under the C locale.
        click(s, "th[data-sort='name']")
        names = s.script("return [...document.querySelectorAll('#grid-body .cell-name')].map(c => c.textContent);")
        check(names == ["beach one.jpg", "beach three.jpg", "Beach two.jpg"], "sorted by name %r" % names)

        # A common name switches numbering on; underscores go into the output names.
        type_into(s, "#all-name", "Site A")
        check(s.script("return document.getElementById('seq-toggle').checked;"), "numbering stayed off")
        click(s, "#underscores")
        s.script("document.getElementById('done-bar').classList.add('hidden');")
        click(s, "#export-btn")
        wait_for(lambda: shown(s, "done-bar"), timeout=60, what="the second export")
        done = text(s, "done-text")
        check(done.startswith("Done — 3 files · ") and "(fits under 20.0 MB)" in done, "done text %r" % done)
        written = sorted(set(os.listdir(out)) - set(first))
        check(written == ["Site_A_001.jpg", "Site_A_002.jpg", "Site_A_003.jpg"], "written %r" % written)
        badges = s.script("return document.querySelectorAll('#grid-body .badge.done').length;")
        check(badges == 3, "rows marked done: %r" % badges)
        check(not shown(s, "overlay"), "the overlay stayed up")

        # A row's preview, drawn from the back end's answer.
        click(s, "#grid-body tr .cell-name")
        wait_for(lambda: s.script("return (document.getElementById('preview-img').getAttribute('src') || '')"
                                  ".startsWith('data:image/jpeg');"), timeout=30, what="the preview")

        # Start over returns to the drop zone, keeping the folder, and lets go of the old photos' preview
        # and the last export's file list.
        click(s, "#clear-btn")
        wait_for(lambda: shown(s, "dropzone"), what="the drop zone")
        check(text(s, "folder-label") == out, "the folder was forgotten")
        check(not shown(s, "done-bar") and not shown(s, "statusbar"), "done bar or status bar still up")
        kept = s.script("return [document.getElementById('preview-img').hasAttribute('src'),"
                        " document.getElementById('copy-files-btn').onclick !== null];")
        check(kept == [False, False], "kept after Start over (preview picture, export list): %r" % kept)
    finally:
        s.close()


def test_combined_auto_export_and_settings(e):
    sources = photos(e, ["a.jpg", "b.jpg"])
    s = Session(e)
    try:
        main_window(e)
        check(shown(s, "dropzone"), "no drop zone at start")
        s.script("const m = document.getElementById('output-mode'); m.value = 'combined';"
                 "m.dispatchEvent(new Event('change'));")
        click(s, "[data-mb='off']")
    finally:
        s.close()
    wait_for(lambda: not e.windows_named("^Quillory$"), what="the program to end")

    out = os.path.join(e.root, "auto")
    s = Session(e, args=sources, extra_env={"VANTRELL_DEV_AUTOEXPORT": out})
    try:
        wait_for(lambda: shown(s, "done-bar"), timeout=60, what="the done bar")
        check(s.script("return document.getElementById('output-mode').value;") == "combined", "mode not restored")
        check(s.script("return document.querySelector('.segmented .active').dataset.mb;") == "off",
              "budget not restored")
        written = os.listdir(out)
        check(len(written) == 1 and written[0].endswith(".pdf"), "written %r" % written)
        done = text(s, "done-text")
        check(done.startswith("Done — %s · " % written[0]) and "fits" not in done, "done text %r" % done)
        check(s.script("return document.querySelectorAll('#grid-body .badge.done').length;") == 1,
              "not exactly one row shows the PDF")
        # The auto-export folder is not remembered.
        stored = s.script("return localStorage.getItem('vtr-settings-v1');")
        check('"outDir":null' in stored, "settings %r" % stored)
    finally:
        s.close()


def test_skip_notice_and_preview(e):
    folder = os.path.join(e.files, "mixed")
    sources = photos(e, ["keep.jpg"], folder)
    with open(sources[0], "rb") as f:
        data = f.read()
    touch(e, "mixed/copy of keep.jpg", data)
    touch(e, "mixed/notes.txt", b"not a photo")
    s = Session(e, args=[folder])
    try:
        wait_for(lambda: rows(s) == 1, what="one row")
        notice = text(s, "notice-text")
        check(notice == "1 duplicate ignored · 1 unsupported file skipped", "notice %r" % notice)
        click(s, "#grid-body tr td.cell-name")
        wait_for(lambda: s.script("return document.getElementById('preview-img').naturalWidth;") == 96,
                 what="the preview")
        check(text(s, "pv-dims") == "96 × 64 px", "dimensions %r" % text(s, "pv-dims"))
        check(text(s, "pv-newname").endswith(".jpg"), "will become %r" % text(s, "pv-newname"))
        click(s, "#notice-close")
        check(not shown(s, "notice"), "the notice stayed")
    finally:
        s.close()


def web_processes(program_pid):
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % pid) as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            if parent == program_pid and os.path.basename(os.readlink("/proc/%s/exe" % pid)) == "WebKitWebProcess":
                found.append(int(pid))
        except (OSError, ValueError, IndexError):
            pass
    return found


def window_colours(e, window):
    """The number of distinct colours in a capture of the window: a blank page has a handful."""
    path = os.path.join(e.root, "capture.png")
    g = e.geometry(window)
    subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (g["WIDTH"], g["HEIGHT"], g["X"], g["Y"]),
                    path], env=e.env, capture_output=True, timeout=30, check=True)
    out = subprocess.run(["identify", "-format", "%k", path], capture_output=True, text=True, timeout=30).stdout
    return int(out or "0")


def test_page_crash_reloads(e):
    # When the page's web process dies, the window loads the page again on a fresh session instead
    # of staying blank: it is drawn again (the launch photo back in its grid).
    sources = photos(e, ["crash marker.jpg"])
    subprocess.run(["convert", "-size", "400x300", "plasma:", sources[0]], check=True, timeout=60)
    s = Session(e, args=sources)
    try:
        win = main_window(e)
        wait_for(lambda: rows(s) == 1, what="the launch photo")
        program = next(pid for pid, args in program_processes(e, sources[0]).items())
        wait_for(lambda: window_colours(e, win) > 200, timeout=30, interval=1, what="the grid drawn")
        crashed = web_processes(program)
        check(crashed, "no web process under the program")
        for pid in crashed:
            os.kill(pid, signal.SIGKILL)
        wait_for(lambda: set(web_processes(program)) - set(crashed), timeout=60, what="a new web process")
        wait_for(lambda: window_colours(e, win) > 200, timeout=60, interval=1, what="the page drawn again")
        check(program in program_processes(e, sources[0]), "the program ended")
    finally:
        s.close()


TESTS = {
    "page_rename_export": test_rename_and_export,
    "page_combined_settings": test_combined_auto_export_and_settings,
    "page_notice_preview": test_skip_notice_and_preview,
    "page_crash_reloads": test_page_crash_reloads,
}

if __name__ == "__main__":
    sys.exit(main(TESTS))

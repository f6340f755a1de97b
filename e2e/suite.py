"""End-to-end tests of the program: python3 suite.py --program P --artefacts DIR --page-dist DIR
--drag-source P [test ...]"""

import base64
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Failure, Session, check, main, wait_for  # noqa: E402


def touch(e, name, data=b"x"):
    path = os.path.join(e.files, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def main_window(e):
    return wait_for(lambda: e.windows_named("^Quillory$"), what="the window")[0]


def test_window(e):
    folder = os.path.join(e.files, "photos folder")
    os.makedirs(folder)
    s = Session(e, args=[folder, "-x", "/no/such/file", ""],
                extra_env={"VANTRELL_DEV_AUTOLOAD": ";/a;;b c;"})
    try:
        win = main_window(e)
        g = e.geometry(win)
        check((g["WIDTH"], g["HEIGHT"]) == (1240, 800), "window size %sx%s" % (g["WIDTH"], g["HEIGHT"]))
        check((g["X"], g["Y"]) == ((1920 - 1240) // 2, (1080 - 800) // 2), "not centred: %s,%s" % (g["X"], g["Y"]))
        s.screenshot("window.png")
        e.screen_capture("screen.png")

        # Launch arguments that are options or missing paths are dropped; the autoload pieces follow.
        r = s.invoke("startup_paths")
        check(r == {"ok": [folder, "/a", "b c"]}, "startup_paths: %r" % r)

        r = s.invoke("plugin:window|set_title", {"title": "changed"})
        check("err" in r and r["err"], "set_title was not refused: %r" % r)
        check(e.windows_named("^Quillory$"), "the title changed anyway")

        r = s.invoke("plugin:opener|open_url", {"url": "file:///etc/passwd"})
        check("err" in r and "file:///etc/passwd" in r["err"], "file: address not refused: %r" % r)

        r = s.invoke("plugin:dialog|message", {"message": "Hello from the test", "title": "E2E box"})
        check(r == {"ok": None}, "message: %r" % r)
        box = wait_for(lambda: e.windows_named("^E2E box$"), what="the message box")[0]
        # No window manager here: give the box the keyboard focus, then press Return for real.
        e.xdotool("windowfocus", "--sync", box)
        e.xdotool("key", "Return")
        wait_for(lambda: not e.windows_named("^E2E box$"), what="the message box to close")

        # The page's alert is the native message box.
        s.script("alert('Said through alert')")
        wait_for(lambda: len(e.windows_named("^Quillory$")) == 2, what="the alert's message box")
        alert_box = [w for w in e.windows_named("^Quillory$") if w != win][0]
        e.xdotool("windowfocus", "--sync", alert_box)
        e.xdotool("key", "Return")
        wait_for(lambda: len(e.windows_named("^Quillory$")) == 1, what="the alert's box to close")

        # The page's files come out of the embedded table decompressed, byte for byte.
        r = s.async_script(
            "const done = arguments[0];"
            "fetch('/index.html').then(async r => {"
            "  const bytes = new Uint8Array(await r.arrayBuffer()); let bin = '';"
            "  for (const b of bytes) bin += String.fromCharCode(b);"
            "  done({status: r.status, type: document.contentType, body: btoa(bin)});"
            "}, err => done({error: String(err)}));")
        check(r.get("status") == 200, "index.html: %r" % {k: v for k, v in r.items() if k != "body"})
        check((r.get("type") or "").startswith("text/html"), "content type %r" % r.get("type"))
        with open(os.path.join(e.opts["page-dist"], "index.html"), "rb") as f:
            check(base64.b64decode(r["body"]) == f.read(), "index.html differs from page/dist/index.html")
        r = s.async_script("const done = arguments[0];"
                           "fetch('/no-such-asset.txt').then(r => done(r.status), err => done('refused'));")
        check(r != 200, "an unknown asset was served")

        # Files on the clipboard as files, readable by another X client.
        photo = touch(e, "IMG 1.jpg")
        r = s.invoke("copy_files_to_clipboard", {"paths": [photo]})
        check(r == {"ok": None}, "copy_files_to_clipboard: %r" % r)
        out = subprocess.run(["xclip", "-selection", "clipboard", "-t", "text/uri-list", "-o"], env=e.env,
                             capture_output=True, text=True, timeout=20).stdout
        check(out.strip() == "file://" + photo.replace(" ", "%20"), "clipboard uri-list %r" % out)
        out = subprocess.run(["xclip", "-selection", "clipboard", "-t", "x-special/gnome-copied-files", "-o"],
                             env=e.env, capture_output=True, text=True, timeout=20).stdout
        check(out.startswith("copy\nfile://"), "gnome-copied-files %r" % out)

        # With neither a file manager on the bus nor a handler for folders, the failure is reported.
        if not system_folder_handler():
            r = s.invoke("open_folder", {"dir": e.files, "select": "IMG 1.jpg"})
            check(r.get("err"), "open_folder without any file manager: %r" % r)

        # The window cannot be made smaller than its minimum.
        s.request("POST", s.path("/window/rect"), {"width": 500, "height": 400})
        time.sleep(0.5)
        g = e.geometry(win)
        check(g["WIDTH"] >= 940 and g["HEIGHT"] >= 620, "shrunk to %sx%s" % (g["WIDTH"], g["HEIGHT"]))
    finally:
        s.close()


def start_invoke(s, cmd, args):
    """Sends a command without waiting for its answer; read it later with answer_of()."""
    s.script("const [cmd, a] = arguments; window.__answer = undefined;"
             "window.__QUILLORY_INVOKE__(cmd, a).then(v => window.__answer = {ok: v},"
             " e => window.__answer = {err: String(e)});", cmd, args)


def answer_of(s):
    return wait_for(lambda: s.script("return window.__answer === undefined ? null : window.__answer;"),
                    what="the command's answer")


def choose(e, title, typed, accept="Return"):
    """Types a location into the file chooser titled `title` and accepts it (Escape when None).

    Keys sent before the chooser is ready are lost on a loaded machine (the first chooser of a run
    often drops its accept key while it is still loading the folder), so the sequence is sent again
    while the chooser stays open; typing replaces what an earlier try left in the location field."""
    is_open = lambda: bool(e.windows_named("^%s$" % title))
    box = wait_for(lambda: e.windows_named("^%s$" % title), what="the %s dialog" % title)[0]
    deadline = time.monotonic() + 40
    while time.monotonic() < deadline:
        if not is_open():
            return
        # The chooser may close between the look and the focus: a failed focus then means it is gone.
        e.xdotool("windowfocus", "--sync", box, check_rc=False)
        time.sleep(0.5)
        if typed is None:
            e.xdotool("key", "Escape", check_rc=False)
        else:
            if typed:
                e.xdotool("key", "ctrl+l", check_rc=False)
                time.sleep(0.2)
                e.xdotool("key", "ctrl+a", check_rc=False)
                e.xdotool("type", "--delay", "5", typed, check_rc=False)
                time.sleep(0.5)
            e.xdotool("key", accept, check_rc=False)
        try:
            wait_for(lambda: not is_open(), timeout=3, what="the %s dialog to close" % title)
            return
        except Failure:
            pass
    e.screen_capture("dialog-debug.png")
    raise Failure("timed out waiting for the %s dialog to close" % title)


def press_in_box(e, box, key):
    """Sends `key` to a message box until it closes (a key sent before it has focus is lost)."""
    is_open = lambda: box in e.windows_named(".")
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and is_open():
        e.xdotool("windowfocus", "--sync", box, check_rc=False)  # fails when the box just closed
        time.sleep(0.3)
        e.xdotool("key", key, check_rc=False)
        try:
            wait_for(lambda: not is_open(), timeout=3, what="the box to close")
            return
        except Failure:
            pass


PICK_FILES = {"options": {"multiple": True, "filters": [{"name": "Photos & ZIPs", "extensions": [
    "jpg", "jpeg", "png", "webp", "tif", "tiff", "bmp", "gif", "heic", "zip"]}]}}


def test_dialogs(e):
    photo = touch(e, "IMG_0001.JPG")
    s = Session(e)
    try:
        win = main_window(e)
        start_invoke(s, "plugin:dialog|open", PICK_FILES)
        choose(e, "Open", photo)
        r = answer_of(s)
        check(r == {"ok": [photo]}, "open with multiple selection: %r" % r)

        start_invoke(s, "plugin:dialog|open", PICK_FILES)
        choose(e, "Open", None)
        r = answer_of(s)
        check(r == {"ok": None}, "a cancelled open: %r" % r)

        # Without a place named by the page the chooser opens in the folder the last one was answered
        # in (the photo's), not on GTK's "Recent" view: there a typed "/" opens a location field that gets the
        # keys before it is on screen (a critical for each), and a typed folder is not taken.
        start_invoke(s, "plugin:dialog|open", {"options": {"directory": True}})
        choose(e, "Select Folder", "", accept="alt+s")
        r = answer_of(s)
        check(r == {"ok": e.files}, "folder mode with no start: %r" % r)
        for _ in range(3):
            start_invoke(s, "plugin:dialog|open", PICK_FILES)
            box = wait_for(lambda: e.windows_named("^Open$"), what="the Open dialog")[0]
            e.xdotool("windowfocus", "--sync", box)
            time.sleep(0.5)
            e.xdotool("type", "--delay", "4", "/tmp")
            choose(e, "Open", None)
            check(answer_of(s) == {"ok": None}, "a cancelled open after typing")
        s.log.flush()
        with open(s.log.name, errors="replace") as f:
            criticals = [line for line in f if "-CRITICAL" in line]
        check(not criticals, "criticals from the chooser: %r" % criticals[:3])

        # Opened in the folder itself, Select takes the folder being shown.
        start_invoke(s, "plugin:dialog|open", {"options": {"directory": True, "defaultPath": e.files}})
        choose(e, "Select Folder", "", accept="alt+s")
        r = answer_of(s)
        check(r == {"ok": e.files}, "folder mode: %r" % r)

        for buttons, key, expected in (("ok_cancel", "Return", True), ("ok_cancel", "Escape", False),
                                       ("yes_no", "Return", True)):
            start_invoke(s, "plugin:dialog|message", {"message": "Go on?", "title": "E2E question",
                                                      "buttons": buttons})
            box = wait_for(lambda: e.windows_named("^E2E question$"), what="the question box")[0]
            press_in_box(e, box, key)
            r = answer_of(s)
            check(r == {"ok": expected}, "%s answered with %s: %r" % (buttons, key, r))

        # The page's confirm is the native question box, answering through a promise.
        s.script("window.__answer = undefined; Promise.resolve(confirm('Really?'))"
                 ".then(v => window.__answer = {ok: v});")
        box = wait_for(lambda: [w for w in e.windows_named("^Quillory$") if w != win], what="the confirm box")[0]
        press_in_box(e, box, "Return")
        r = answer_of(s)
        check(r == {"ok": True}, "confirm: %r" % r)
    finally:
        s.close()


def test_answer_after_idle(e):
    # The web view lets its idle script context go after ten seconds: an answer that comes later (a
    # chooser left open), and the commands after it, still reach the page, and the program lives on.
    s = Session(e)
    try:
        main_window(e)
        start_invoke(s, "plugin:dialog|open", PICK_FILES)
        box = wait_for(lambda: e.windows_named("^Open$"), what="the Open dialog")[0]
        time.sleep(13)
        press_in_box(e, box, "Escape")
        r = answer_of(s)
        check(r == {"ok": None}, "the late answer: %r" % r)
        time.sleep(12)
        r = s.invoke("startup_paths")
        check(r == {"ok": []}, "a command after the idle time: %r" % r)
        s.log.flush()
        with open(s.log.name, errors="replace") as f:
            faults = [line for line in f if "runtime error" in line or "Sanitizer" in line]
        check(not faults, "sanitizer reports: %r" % faults[:3])
    finally:
        s.close()


def system_folder_handler():
    for folder in ("/usr/share/applications", "/usr/local/share/applications"):
        for name in os.listdir(folder) if os.path.isdir(folder) else []:
            try:
                with open(os.path.join(folder, name), errors="replace") as f:
                    if "inode/directory" in f.read():
                        return True
            except OSError:
                pass
    return False


def test_reveal(e):
    # A handler for folders of our own, recording what it is asked to open.
    log = os.path.join(e.root, "folder-handler.txt")
    register_handler(e, "e2e-folders", ["inode/directory"], log)
    out_dir = os.path.join(e.files, "out dir")
    os.makedirs(out_dir)
    s = Session(e)
    try:
        def opened():
            return open(log).read().splitlines() if os.path.exists(log) else []

        # No file manager on the bus yet: a file to select falls back to opening its folder.
        r = s.invoke("open_folder", {"dir": out_dir, "select": "IMG 1.jpg"})
        check(r == {"ok": None}, "open_folder with select, no file manager: %r" % r)
        uri = "file://" + out_dir.replace(" ", "%20")
        # (GIO hands a local folder to the handler as a path)
        wait_for(lambda: ("open " + out_dir) in opened(), what="the folder handler (%r)" % opened())
        # A folder that does not exist is the file manager's affair.
        r = s.invoke("open_folder", {"dir": "/no/such/folder", "select": None})
        check(r == {"ok": None}, "open_folder on a missing folder: %r" % r)
        wait_for(lambda: "open /no/such/folder" in opened(), what="the missing folder to be handed on")
        # An absolute file to select stands for its own folder, not for `dir`.
        elsewhere = os.path.join(e.files, "elsewhere")
        os.makedirs(elsewhere)
        r = s.invoke("open_folder", {"dir": out_dir, "select": os.path.join(elsewhere, "b.jpg")})
        check(r == {"ok": None}, "open_folder with an absolute select: %r" % r)
        wait_for(lambda: ("open " + elsewhere) in opened(), what="the selected file's folder (%r)" % opened())

        fm = e.start([e.opts["fake-file-manager"], "serve"], stdout=subprocess.PIPE, text=True)
        check(fm.stdout.readline().strip() == "ready", "the fake file manager did not start")
        r = s.invoke("open_folder", {"dir": out_dir, "select": "IMG 1.jpg"})
        check(r == {"ok": None}, "open_folder with select: %r" % r)
        line = fm.stdout.readline().strip()
        check(line == "ShowItems " + uri + "/IMG%201.jpg", "file manager got %r" % line)
        check(len(opened()) == 3, "the folder was opened as well: %r" % opened())
    finally:
        s.close()


def drag(e, paths, route):
    """A real drag from a second X client: press in the drag source at the top-left corner, move
    along `route` (screen points) and release at its end."""
    source = e.start([e.opts["drag-source"], *paths], stdout=subprocess.PIPE, text=True)
    check(source.stdout.readline().strip() == "ready", "drag source did not start")
    time.sleep(0.3)
    e.xdotool("mousemove", "100", "100")
    e.xdotool("mousedown", "1")
    here = (100, 100)
    for point in route:
        for i in range(1, 16):
            x = here[0] + (point[0] - here[0]) * i // 15
            y = here[1] + (point[1] - here[1]) * i // 15
            e.xdotool("mousemove", str(x), str(y))
            time.sleep(0.04)
        here = point
    time.sleep(0.3)
    e.xdotool("mouseup", "1")
    check(source.stdout.readline().strip() == "done", "the drag did not end")
    source.wait(timeout=10)


def register_handler(e, name, mime_types, log):
    """A desktop entry of ours, default for `mime_types`, that records what it is asked to open."""
    apps = os.path.join(e.env["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, name + ".desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=%s\nMimeType=%s;\n"
                "Exec=\"%s\" record \"%s\" %%U\n" % (name, ";".join(mime_types), e.opts["fake-file-manager"], log))
    lists = os.path.join(e.env["XDG_CONFIG_HOME"], "mimeapps.list")
    mode = "a" if os.path.exists(lists) else "w"
    with open(lists, mode) as f:
        if mode == "w":
            f.write("[Default Applications]\n")
        for m in mime_types:
            f.write("%s=%s.desktop\n" % (m, name))


def test_opener(e):
    log = os.path.join(e.root, "links.txt")
    register_handler(e, "e2e-links", ["x-scheme-handler/mailto", "x-scheme-handler/https"], log)
    s = Session(e)
    try:
        main_window(e)
        opened = lambda: open(log).read().splitlines() if os.path.exists(log) else []  # noqa: E731
        start_url = s.script("return location.href")
        s.script("for (const [id, href, target] of arguments[0]) {"
                 "  const a = document.createElement('a'); a.id = id; a.href = href; a.textContent = id;"
                 "  if (target) a.target = target; a.style.display = 'block'; document.body.prepend(a); }",
                 [["mail", "mailto:ann@example.org", "_blank"], ["web", "https://example.org/help", "_blank"],
                  ["handled", "https://example.org/handled", "_blank"],
                  ["upper", "HTTPS://example.org/Upper", "_blank"]])
        s.script("document.getElementById('handled').addEventListener('click', e => e.preventDefault());")
        for link in ("handled", "mail", "web", "upper"):
            el = s.request("POST", s.path("/element"), {"using": "css selector", "value": "#" + link})
            s.request("POST", s.path("/element/%s/click" % next(iter(el.values()))), {})
        wait_for(lambda: len(opened()) >= 3, what="the links to be handed on (%r)" % opened())
        time.sleep(0.5)
        # A link's scheme in capitals reaches the scope in the browser's normalised form.
        check(opened() == ["open mailto:ann@example.org", "open https://example.org/help",
                           "open https://example.org/Upper"], "handed on: %r" % opened())
        check(s.script("return location.href") == start_url, "the page navigated")

        r = s.invoke("plugin:opener|open_url", {"url": "https://example.org/direct"})
        check(r == {"ok": None}, "open_url: %r" % r)
        wait_for(lambda: "open https://example.org/direct" in opened(), what="open_url to be handed on")
    finally:
        s.close()


def test_file_drop(e):
    s = Session(e)
    try:
        win = main_window(e)
        start_url = s.script("return location.href")
        for name in ("drag-enter", "drag-over", "drag-leave", "drag-drop"):
            s.listen(name)
        g = e.geometry(win)
        centre = (g["X"] + g["WIDTH"] // 2, g["Y"] + g["HEIGHT"] // 2)

        # Over the window and back out without dropping: enter, then leave, and no drop.
        drag(e, [touch(e, "never.jpg")], [centre, (100, 120)])
        wait_for(lambda: s.events("drag-leave"), what="the leave event")
        check(len(s.events("drag-enter")) == 1, "enters: %r" % s.events("drag-enter"))
        check(s.events("drag-over"), "no drag-over while over the window")
        check(not s.events("drag-drop"), "a drop without a release over the window")

        # A web address has no path to take: the page sees the drag go away, and nothing opens.
        drag(e, ["https://example.org/photo.jpg"], [centre])
        wait_for(lambda: len(s.events("drag-leave")) == 2, what="the leave after a drop of an address")
        check(not s.events("drag-drop"), "an address was dropped as a file: %r" % s.events("drag-drop"))
        check(s.script("return location.href") == start_url, "the web view navigated to the address")

        paths = [touch(e, "a photo.jpg"), touch(e, "archive.zip")]
        drag(e, paths, [centre])
        drops = wait_for(lambda: s.events("drag-drop"), what="the drop event")
        check(len(drops) == 1, "drops: %r" % drops)
        check(drops[0]["paths"] == paths, "dropped paths %r" % drops[0]["paths"])
        check(len(s.events("drag-enter")) == 3, "the last drag did not enter")
        time.sleep(0.5)
        check(len(s.events("drag-leave")) == 2, "a drop also reported a leave: %r" % s.events("drag-leave"))
        check(s.script("return location.href") == start_url, "the web view navigated on the drop")
        s.screenshot("after-drop.png")
    finally:
        s.close()


def test_second_launch(e):
    s = Session(e)
    try:
        main_window(e)
        s.listen("files-from-second-instance")
        a = touch(e, "a.jpg")
        folder = os.path.join(e.files, "folder")
        os.makedirs(folder)
        elsewhere = os.path.join(e.root, "elsewhere")
        os.makedirs(elsewhere)
        with open(os.path.join(elsewhere, "only-here.jpg"), "wb"):
            pass
        args = [a, "-x", "/no/such/file", folder, "only-here.jpg", a]
        r = subprocess.run([e.program, *args], env=e.env, cwd=elsewhere, timeout=30, capture_output=True)
        check(r.returncode == 0, "second launch exited %d: %s" % (r.returncode, r.stderr[-2000:]))
        got = wait_for(lambda: s.events("files-from-second-instance"), what="the second-launch event")
        time.sleep(0.5)
        got = s.events("files-from-second-instance")
        # One event, in launch order, duplicates kept; the relative path is judged against the first
        # instance's folder, where it does not exist.
        check(got == [[a, folder, a]], "events %r" % got)

        r = subprocess.run([e.program, "--flag-only"], env=e.env, timeout=30, capture_output=True)
        check(r.returncode == 0, "option-only second launch exited %d" % r.returncode)
        time.sleep(0.5)
        check(len(s.events("files-from-second-instance")) == 1, "an empty launch sent an event")
    finally:
        s.close()


def test_storage_survives_restart(e):
    s = Session(e)
    try:
        s.script("localStorage.setItem('e2e-probe', arguments[0]);", '{"budgetMb":33.3}')
    finally:
        s.close()
    wait_for(lambda: not e.windows_named("^Quillory$"), what="the program to end")
    s = Session(e)
    try:
        value = s.script("return localStorage.getItem('e2e-probe');")
        check(value == '{"budgetMb":33.3}', "after restart: %r" % value)
    finally:
        s.close()


def program_processes(e, marker):
    """pid -> argument list of the program's processes started with `marker` among their arguments."""
    found = {}
    target = os.path.realpath(e.program)
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.path.realpath("/proc/%s/exe" % pid) != target:
                continue
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                args = [a.decode(errors="replace") for a in f.read().split(b"\0")[:-1]]
        except OSError:
            continue
        if marker in args:
            found[int(pid)] = args
    return found


def test_restart(e):
    marker = os.path.join(e.files, "restart marker")
    os.makedirs(marker)
    s = Session(e, args=[marker])
    restarted = None
    try:
        main_window(e)
        before = program_processes(e, marker)
        check(len(before) == 1, "program processes before: %r" % before)
        try:
            s.script("window.__QUILLORY_INVOKE__('plugin:process|restart', {}); return true;")
        except Failure:
            pass  # the program may be gone before the script's answer is out
        after = wait_for(lambda: {p: a for p, a in program_processes(e, marker).items() if p not in before},
                         what="the restarted program")
        restarted, args = next(iter(after.items()))
        check(args[1:] == list(before.values())[0][1:], "restarted with %r" % args)
        wait_for(lambda: not program_processes(e, marker).keys() & before.keys(), what="the old process to end")
        # Its window shows once start-up, guard included, is through.
        main_window(e)
        # The new process holds the guard: a further launch hands over to it and ends.
        r = subprocess.run([e.program, touch(e, "later.jpg")], env=e.env, timeout=30, capture_output=True)
        check(r.returncode == 0, "launch after restart exited %d: %s" % (r.returncode, r.stderr[-2000:]))
        check(restarted in program_processes(e, marker), "the restarted program ended")
    finally:
        if restarted and restarted in program_processes(e, marker):
            os.kill(restarted, signal.SIGTERM)
        s.close()


TESTS = {
    "window": test_window,
    "file_drop": test_file_drop,
    "second_launch": test_second_launch,
    "storage": test_storage_survives_restart,
    "restart": test_restart,
    "reveal": test_reveal,
    "dialogs": test_dialogs,
    "opener": test_opener,
    "answer_after_idle": test_answer_after_idle,
}

if __name__ == "__main__":
    sys.exit(main(TESTS))

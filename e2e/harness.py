"""Runs the real program under Xvfb and drives it through WebKitWebDriver (W3C WebDriver over HTTP).

Every test gets its own X server, session bus and home folder (HOME, XDG_* and TMPDIR in a temporary
folder), so nothing of the user's is touched and nothing outlives the test.
"""

import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

SKIP = 77  # ctest's SKIP_RETURN_CODE


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(predicate, timeout=30.0, interval=0.1, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(interval)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Environment:
    """Xvfb, a private home and the processes started for one test; stops them all by pid."""

    def __init__(self, program, artefacts):
        self.program = program
        self.artefacts = artefacts
        self.root = tempfile.mkdtemp(prefix="quillory-e2e-")
        self.processes = []
        self.env = dict(os.environ)
        for key in ("VANTRELL_DEV_AUTOLOAD", "VANTRELL_DEV_AUTOEXPORT", "WAYLAND_DISPLAY"):
            self.env.pop(key, None)
        folders = {"HOME": "home", "XDG_DATA_HOME": "home/.local/share", "XDG_CONFIG_HOME": "home/.config",
                   "XDG_CACHE_HOME": "home/.cache", "XDG_RUNTIME_DIR": "runtime", "TMPDIR": "tmp"}
        for key, sub in folders.items():
            path = os.path.join(self.root, sub)
            os.makedirs(path, mode=0o700, exist_ok=True)
            self.env[key] = path
        self.env["GDK_BACKEND"] = "x11"
        self.env["NO_AT_BRIDGE"] = "1"
        self.files = os.path.join(self.root, "files")
        os.makedirs(self.files)

    def start(self, args, **kw):
        p = subprocess.Popen(args, env=kw.pop("env", self.env), **kw)
        self.processes.append(p)
        return p

    def start_display(self, screen="1920x1080x24"):
        """Starts an X server; the sessions started afterwards use it."""
        read_fd, write_fd = os.pipe()
        self.start(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", screen, "-nolisten", "tcp"],
                   pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        deadline = time.monotonic() + 15
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read_fd, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_fd)
        check(number.strip(), "Xvfb did not start")
        self.env["DISPLAY"] = ":" + number.decode().strip()

    def stop(self):
        for p in reversed(self.processes):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    def screen_capture(self, name):
        """The whole X screen, window frame and all (ImageMagick's import); skipped when absent."""
        if shutil.which("import") is None:
            return
        os.makedirs(self.artefacts, exist_ok=True)
        subprocess.run(["import", "-window", "root", os.path.join(self.artefacts, name)], env=self.env,
                       capture_output=True, timeout=30)

    def xdotool(self, *args, check_rc=True):
        r = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True, timeout=30)
        if check_rc and r.returncode != 0:
            raise Failure("xdotool %s failed: %s" % (" ".join(args), r.stderr.strip()))
        return r.stdout

    def windows_named(self, pattern):
        out = self.xdotool("search", "--onlyvisible", "--name", pattern, check_rc=False)
        return [w for w in out.split() if w]

    def geometry(self, window):
        values = {}
        for line in self.xdotool("getwindowgeometry", "--shell", window).splitlines():
            key, _, value = line.partition("=")
            values[key] = int(value) if value.lstrip("-").isdigit() else value
        return values


class Session:
    """One WebDriver session: the driver starts the program with --automation and the given arguments."""

    def __init__(self, environment, args=(), extra_env=None):
        self.e = environment
        env = dict(environment.env)
        env.update(extra_env or {})
        self.port = free_port()
        self.log = open(os.path.join(environment.root, "driver-%d.log" % self.port), "w")
        self.driver = environment.start(["WebKitWebDriver", "--port=%d" % self.port], env=env,
                                        stdout=self.log, stderr=subprocess.STDOUT)
        self.base = "http://127.0.0.1:%d" % self.port
        wait_for(self._driver_up, what="WebKitWebDriver")
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": environment.program, "args": ["--automation", *args]}}}}
        reply = self.request("POST", "/session", caps, timeout=60)
        self.id = reply["sessionId"]
        self.request("POST", self.path("/timeouts"), {"script": 30000})
        # The page and its shell bridge are in place once the document has loaded.
        wait_for(self._page_ready, what="the page")

    def _page_ready(self):
        # A script sent while the program is still loading its page can fail: ask again.
        try:
            return self.script("return document.readyState === 'complete' && "
                               "typeof window.__QUILLORY_INVOKE__ === 'function'")
        except Failure:
            return False

    def _driver_up(self):
        try:
            self.request("GET", "/status", timeout=2)
            return True
        except (OSError, Failure):
            return False

    def path(self, sub):
        return "/session/%s%s" % (self.id, sub)

    def request(self, method, path, body=None, timeout=40):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"null").get("value")
        except urllib.error.HTTPError as err:
            text = err.read().decode(errors="replace")
            raise Failure("%s %s: %s %s" % (method, path, err.code, text))

    def script(self, body, *args):
        return self.request("POST", self.path("/execute/sync"), {"script": body, "args": list(args)})

    def async_script(self, body, *args):
        return self.request("POST", self.path("/execute/async"), {"script": body, "args": list(args)})

    def invoke(self, cmd, args=None):
        """{"ok": answer} or {"err": failure text} of a command sent through the page's bridge."""
        return self.async_script(
            "const [cmd, a, done] = arguments;"
            "window.__QUILLORY_INVOKE__(cmd, a).then(v => done({ok: v}), e => done({err: String(e)}));",
            cmd, args or {})

    def listen(self, event):
        """Collects the payloads of `event` in the page; read them with events()."""
        self.async_script(
            "const [name, done] = arguments; window.__e2e = window.__e2e || {};"
            "window.__e2e[name] = [];"
            "window.__QUILLORY__.event.listen(name, e => window.__e2e[name].push(e.payload))"
            ".then(() => done(true), e => done(String(e)));", event)

    def events(self, event):
        return self.script("return (window.__e2e && window.__e2e[arguments[0]]) || [];", event)

    def screenshot(self, name):
        png = base64.b64decode(self.request("GET", self.path("/screenshot")))
        os.makedirs(self.e.artefacts, exist_ok=True)
        target = os.path.join(self.e.artefacts, name)
        with open(target, "wb") as f:
            f.write(png)
        return target

    def close(self):
        try:
            self.request("DELETE", self.path(""), timeout=20)
        except (OSError, Failure):
            pass
        self.driver.send_signal(signal.SIGTERM)
        try:
            self.driver.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.driver.kill()
        self.log.close()


def main(tests):
    """python3 <suite>.py --program P --artefacts DIR [--page-dist DIR] <test name>"""
    argv = sys.argv[1:]
    opts = {}
    while argv and argv[0].startswith("--"):
        opts[argv[0][2:]] = argv[1]
        argv = argv[2:]
    for tool in ("Xvfb", "WebKitWebDriver", "xdotool", "dbus-run-session"):
        if shutil.which(tool) is None:
            print("skipped: %s is not installed" % tool)
            return SKIP
    if os.environ.get("QUILLORY_E2E_IN_BUS") != "1":
        # One private session bus per test, gone with the test.
        env = dict(os.environ, QUILLORY_E2E_IN_BUS="1")
        return subprocess.call(["dbus-run-session", "--", sys.executable, *sys.argv], env=env)
    names = argv or list(tests)
    failed = 0
    for name in names:
        e = Environment(os.path.abspath(opts["program"]), os.path.abspath(opts["artefacts"]))
        e.opts = opts
        started = time.monotonic()
        try:
            e.start_display()
            tests[name](e)
            print("ok   %s (%.1f s)" % (name, time.monotonic() - started))
        except Exception as err:  # report every kind of failure as this test's failure
            failed += 1
            print("FAIL %s: %s" % (name, err))
            for log in sorted(os.listdir(e.root)):
                if log.endswith(".log"):
                    with open(os.path.join(e.root, log), errors="replace") as f:
                        print("---- %s\n%s" % (log, f.read()[-4000:]))
        finally:
            e.stop()
    return 1 if failed else 0

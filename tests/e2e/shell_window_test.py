"""The program's real window under a virtual display: start, single instance, the
missing display, and, in builds with automation, the pages driven over WebDriver.

Run by CTest inside dbus-run-session and xvfb-run; the programs come from the
environment (QUARN_BIN, QUARN_FIXTURE_BIN, QUARN_WEBDRIVER, QUARN_AUTOMATION).
"""

import fcntl
import os
import re
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import unittest

from webdriver import Driver
from x11close import request_close

QUARN_BIN = os.environ.get("QUARN_BIN", "")
FIXTURE_BIN = os.environ.get("QUARN_FIXTURE_BIN", "")
AUTOMATION = os.environ.get("QUARN_AUTOMATION") == "1"
WEBDRIVER = os.environ.get("QUARN_WEBDRIVER", "")
OUT = os.environ.get("QUARN_E2E_OUT", tempfile.gettempdir())


def fresh_shots(folder):
    """Makes `folder` and removes the screenshots an earlier run left there, so that a
    reviewer sees this run's screens only."""
    os.makedirs(folder, exist_ok=True)
    for old in os.listdir(folder):
        if old.endswith(".png"):
            os.remove(os.path.join(folder, old))
os.makedirs(OUT, exist_ok=True)

APP_ID = "com.quarn.realestate"
TITLE = "QUARN | إدارة العقارات"
WINDOW_FAILURE = (
    "تعذر فتح نافذة QUARN. تأكد من تثبيت Microsoft Edge WebView2 وتحديث Windows ثم أعد تشغيل البرنامج."
)
# The loopback video server's origin goes into media-src: "{video}" stands for it.
POLICY = (
    "default-src 'self'; img-src 'self' blob: data: quarn:; media-src 'self' blob: quarn: {video}; "
    "style-src 'self' 'unsafe-inline'; font-src 'self'; connect-src ipc: blob:; object-src 'none'; "
    "frame-src 'none'; base-uri 'none'; form-action 'none'"
)
VIDEO_BASE = re.compile(r"^(http://127\.0\.0\.1:\d+)/[0-9a-f]{64}$")
START_LINE = "INFO QUARN 1.0.20 starting (linux x86_64, {})".format(os.environ.get("QUARN_PROFILE", "release"))
UUID_V4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


class Home:
    """A user of one's own: private XDG folders, so runs never meet."""

    def __init__(self, bus=True):
        self.root = tempfile.mkdtemp(prefix="quarn-e2e-")
        self.env = dict(os.environ)
        for var, sub in [
            ("HOME", "home"),
            ("XDG_DATA_HOME", "data"),
            ("XDG_CACHE_HOME", "cache"),
            ("XDG_CONFIG_HOME", "config"),
            ("XDG_RUNTIME_DIR", "run"),
        ]:
            path = os.path.join(self.root, sub)
            os.makedirs(path, mode=0o700)
            self.env[var] = path
        self.env["NO_AT_BRIDGE"] = "1"  # no accessibility bus to wait for
        # The login markers of all users live under PROGRAMDATA; a home of its own keeps
        # earlier runs from counting as other logins here.
        self.env["PROGRAMDATA"] = os.path.join(self.root, "programdata")
        os.makedirs(self.env["PROGRAMDATA"])
        # The maintenance thread's backups would change what the pages list; only its
        # own test (maintenance_test) lets it wake (automation builds read this).
        self.env["QUARN_MAINTENANCE_FIRST_WAIT"] = "86400"
        if not bus:
            self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.data_folder = os.path.join(self.env["XDG_DATA_HOME"], APP_ID)
        self.lock = os.path.join(self.env["XDG_RUNTIME_DIR"], APP_ID + ".lock")
        self.processes = []

    def start(self, program, *args, env=None):
        log = open(os.path.join(self.root, f"stderr-{len(self.processes)}.txt"), "wb+")
        p = subprocess.Popen([program, *args], env=env or self.env, stdout=subprocess.DEVNULL, stderr=log)
        p.log = log
        self.processes.append(p)
        return p

    def log(self):
        try:
            with open(os.path.join(self.data_folder, "logs", "quarn.log"), encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def lock_held(self):
        """True while a program of this user holds the instance lock or the data folder's
        lock (an ending program lets go of the two a moment apart)."""
        return any(map(file_lock_held, (self.lock, os.path.join(self.data_folder, "quarn.lock"))))

    def wait_until(self, predicate, timeout=30):
        deadline = time.monotonic() + timeout
        while not predicate():
            if time.monotonic() > deadline:
                return False
            time.sleep(0.1)
        return True

    def close(self):
        for p in self.processes:
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
            p.log.close()
        # Programs the WebDriver started are not our children; they carry our folders.
        marker = ("XDG_RUNTIME_DIR=" + self.env["XDG_RUNTIME_DIR"]).encode()
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    if marker in f.read().split(b"\0"):
                        os.kill(int(pid), 9)
            except OSError:
                pass
        # The next test starts only when this one's program is gone from the bus too.
        self.wait_until(lambda: not self.lock_held(), 15)
        shutil.rmtree(self.root, ignore_errors=True)


def file_lock_held(path):
    try:
        fd = os.open(path, os.O_RDWR)
    except FileNotFoundError:
        return False
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return False
    except BlockingIOError:
        return True
    finally:
        os.close(fd)


def stderr_of(process):
    process.log.seek(0)
    return process.log.read().decode("utf-8", "replace")


def windows_titled(title):
    # A window that goes away while the tree is walked makes xwininfo fail; walk again.
    for _ in range(20):
        walk = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True)
        if walk.returncode == 0:
            return walk.stdout.decode("utf-8", "replace").count(f'"{title}"')
        time.sleep(0.1)
    walk.check_returncode()


def folder_state(path):
    """Every entry under `path` with its size and change time; None when missing."""
    if not os.path.exists(path):
        return None
    state = {}
    for dirpath, dirnames, filenames in os.walk(path):
        for name in dirnames + filenames:
            full = os.path.join(dirpath, name)
            try:
                st = os.lstat(full)
            except FileNotFoundError:
                # Gone between the listing and the look (SQLite's journal comes and
                # goes): the folder is still changing.
                state[os.path.relpath(full, path)] = None
                continue
            state[os.path.relpath(full, path)] = (st.st_size, st.st_mtime_ns, st.st_ctime_ns)
    return state


def settled(path, quiet=1.0):
    """True once nothing under `path` has changed for `quiet` seconds."""
    before = folder_state(path)
    time.sleep(quiet)
    return before is not None and folder_state(path) == before


class WithoutDisplay(unittest.TestCase):
    def test_failure_lines_on_stderr_and_exit_code_1(self):
        home = Home()
        self.addCleanup(home.close)
        env = dict(home.env)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        p = home.start(QUARN_BIN, env=env)
        self.assertEqual(p.wait(30), 1)
        err = stderr_of(p)
        lines = [line for line in err.splitlines() if " ERROR " in line]
        self.assertEqual(len(lines), 2, err)
        self.assertIn("ERROR the window could not start: cannot open display", lines[0])
        self.assertTrue(lines[1].endswith("ERROR start-up stopped: " + WINDOW_FAILURE), lines[1])
        self.assertIsNone(folder_state(home.data_folder))


class SecondStart(unittest.TestCase):
    def first_instance(self, bus):
        home = Home(bus=bus)
        self.addCleanup(home.close)
        first = home.start(QUARN_BIN)
        self.assertTrue(home.wait_until(home.lock_held), stderr_of(first))
        self.assertTrue(home.wait_until(lambda: windows_titled(TITLE) >= 1), stderr_of(first))
        self.assertTrue(home.wait_until(lambda: START_LINE in home.log()), stderr_of(first))
        # Opening a new data folder goes on after the start line (schema, office code).
        self.assertTrue(home.wait_until(lambda: settled(home.data_folder)), stderr_of(first))
        if not AUTOMATION:
            # Only builds with automation can put off the first maintenance cycle, 20 s after
            # the start (the weekly check's stamp, an automatic backup). On a slow machine it
            # would change the folder while the second start is compared: let it pass first.
            self.assertTrue(home.wait_until(lambda: "weekly database check" in home.log(), timeout=90),
                            stderr_of(first))
            self.assertTrue(home.wait_until(lambda: settled(home.data_folder, quiet=2.0)), stderr_of(first))
        return home, first

    def check_second(self, home, first, env=None):
        before = folder_state(home.data_folder)
        windows = windows_titled(TITLE)
        started = time.monotonic()
        second = home.start(QUARN_BIN, env=env)
        self.assertEqual(second.wait(15), 0, stderr_of(second))
        self.assertLess(time.monotonic() - started, 10)
        time.sleep(0.5)
        self.assertIsNone(first.poll(), stderr_of(first))
        self.assertEqual(windows_titled(TITLE), windows)
        self.assertEqual(folder_state(home.data_folder), before)

    def test_with_a_session_bus(self):
        self.check_second(*self.first_instance(bus=True))

    def test_without_a_session_bus(self):
        self.check_second(*self.first_instance(bus=False))

    def test_bus_alone_hands_over_when_the_lock_is_elsewhere(self):
        home, first = self.first_instance(bus=True)
        other_run = tempfile.mkdtemp(prefix="quarn-e2e-run-")
        self.addCleanup(shutil.rmtree, other_run, True)
        self.check_second(home, first, env=dict(home.env, XDG_RUNTIME_DIR=other_run))


@unittest.skipIf(AUTOMATION, "builds with automation know the flag")
class ReleaseBuild(unittest.TestCase):
    def test_automation_flag_is_ignored(self):
        home = Home()
        self.addCleanup(home.close)
        p = home.start(QUARN_BIN, "--automation")
        self.assertTrue(home.wait_until(home.lock_held), stderr_of(p))
        self.assertTrue(home.wait_until(lambda: windows_titled(TITLE) >= 1), stderr_of(p))
        time.sleep(1)
        self.assertIsNone(p.poll(), stderr_of(p))
        # Started this way, the program is a plain first start: a second start hands over.
        second = home.start(QUARN_BIN)
        self.assertEqual(second.wait(15), 0)


@unittest.skipUnless(AUTOMATION and WEBDRIVER, "needs a build with automation and WebKitWebDriver")
class Automation(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.close)
        self.driver = Driver(WEBDRIVER, self.home.env, os.path.join(OUT, f"webdriver-{self.id()}.txt"))
        self.addCleanup(self.driver.stop)

    def session(self, program):
        s = self.driver.session(program)
        # The pages load once the setup step has opened the data.
        self.assertTrue(
            s.wait_for("return location.href.startsWith('quarn-app:') && document.readyState === 'complete'", 60)
        )
        return s

    def end(self, session):
        session.close()
        self.assertTrue(self.home.wait_until(lambda: not self.home.lock_held(), 15))

    def test_real_program_shows_its_title_page_and_screenshot(self):
        s = self.session(QUARN_BIN)
        self.assertEqual(s.title(), TITLE)
        self.assertEqual(s.url(), "quarn-app://localhost/index.html")
        s.find("#root")
        self.assertEqual(s.execute("return document.documentElement.dir"), "rtl")
        # Two animation frames: the first paint has reached the window.
        s.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))")
        png = s.screenshot()
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        with open(os.path.join(OUT, "window.png"), "wb") as f:
            f.write(png)
        self.assertEqual(windows_titled(TITLE), 1)
        self.end(s)

    def test_probe_page_under_the_policy(self):
        s = self.session(FIXTURE_BIN)
        self.assertEqual(s.text(s.find("#fixture-ready")), "مرحبا بك في صفحة الاختبار")
        s.navigate("quarn-app://localhost/probe.html")
        self.assertTrue(s.wait_for("return window.probe && window.probe.done"))
        probe = s.execute("return window.probe")
        self.assertTrue(probe["moduleImport"])
        self.assertTrue(probe["secureContext"])
        self.assertRegex(probe["uuid"], UUID_V4)
        self.assertFalse(probe["staticInlineRan"])
        self.assertFalse(probe["insertedInlineRan"])
        # The policy the page runs under is the header's text, byte for byte, naming
        # the origin of the video server whose base the bridge hands over.
        base = VIDEO_BASE.match(s.execute("return window.__QUARN__.videoBase") or "")
        self.assertTrue(base, "the bridge hands over no video server base")
        self.assertTrue(probe["violations"])
        for violation in probe["violations"]:
            self.assertEqual(violation["policy"], POLICY.format(video=base.group(1)))

    def test_pages_stay_on_their_origin(self):
        s = self.session(FIXTURE_BIN)
        self.assertIsNone(s.execute("return window.open('quarn-app://localhost/probe.html')"))
        for target in ["https://example.com/", "about:blank", "data:text/html,x", "quarn://localhost/media/x"]:
            s.execute("location.href = arguments[0]", target)
            time.sleep(0.5)
            self.assertEqual(s.url(), "quarn-app://localhost/index.html", target)
        self.assertEqual(s.execute("return document.getElementById('fixture-ready') !== null"), True)

    def test_missing_asset_is_not_found(self):
        s = self.session(FIXTURE_BIN)
        status = s.execute_async(
            """const done = arguments[arguments.length - 1];
            const img = new Image();
            img.onload = () => done('loaded');
            img.onerror = () => done('failed');
            img.src = './assets/missing-fx000001.svg';"""
        )
        self.assertEqual(status, "failed")

    def test_local_storage_and_indexeddb_survive_a_restart(self):
        s = self.session(FIXTURE_BIN)
        mark = s.execute("const v = crypto.randomUUID(); localStorage.setItem('quarn-probe', v); return v")
        stored = s.execute_async(
            """const done = arguments[arguments.length - 1];
            const open = indexedDB.open('quarn-probe-db', 1);
            open.onupgradeneeded = () => open.result.createObjectStore('drafts');
            open.onerror = () => done('open failed: ' + open.error);
            open.onsuccess = () => {
              const tx = open.result.transaction('drafts', 'readwrite');
              tx.objectStore('drafts').put({mark: arguments[0]}, 'draft');
              tx.oncomplete = () => done('stored');
              tx.onerror = () => done('write failed: ' + tx.error);
            };""",
            mark,
        )
        self.assertEqual(stored, "stored")
        time.sleep(2)  # the web view writes local storage to disk in the background
        self.end(s)

        s = self.session(FIXTURE_BIN)
        self.assertEqual(s.execute("return localStorage.getItem('quarn-probe')"), mark)
        read = s.execute_async(
            """const done = arguments[arguments.length - 1];
            const open = indexedDB.open('quarn-probe-db', 1);
            open.onerror = () => done('open failed: ' + open.error);
            open.onsuccess = () => {
              const get = open.result.transaction('drafts').objectStore('drafts').get('draft');
              get.onsuccess = () => done(get.result ? get.result.mark : null);
              get.onerror = () => done('read failed: ' + get.error);
            };"""
        )
        self.assertEqual(read, mark)
        # The web view keeps its storage beside the office's data, never in it.
        self.assertTrue(os.path.isdir(self.home.data_folder + ".webview"))
        for entry in folder_state(self.home.data_folder):
            self.assertNotRegex(entry.lower(), "localstorage|indexeddb|webkit", entry)


# Registers a close listener in the page that counts the requests.
LISTEN_TO_CLOSE = """window.closeAsked = 0;
window.__QUARN__.listen('quarn://close-requested', () => { window.closeAsked += 1; })
  .then((stop) => { window.stopClose = stop; });"""


def children_named(pid, name):
    """The pids whose parent is `pid` and whose command name starts with `name`."""
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat_line = f.read()
        except OSError:
            continue
        comm = stat_line[stat_line.index("(") + 1 : stat_line.rindex(")")]
        ppid = int(stat_line[stat_line.rindex(")") + 2 :].split()[1])
        if ppid == pid and comm.startswith(name):
            found.append(int(entry))
    return found


def running(pid):
    """Whether the process `pid` is there and has not ended (a zombie has)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat_line = f.read()
    except OSError:
        return False
    return stat_line[stat_line.rindex(")") + 2] != "Z"


@unittest.skipUnless(AUTOMATION and WEBDRIVER, "needs a build with automation and WebKitWebDriver")
class WebProcessEnd(unittest.TestCase):
    """The pages' web process killed, or stopped so that it cannot answer, while the
    page listens to the close button: the pages load again (each load of the sign-in
    screen calls bootstrap, which the call log shows), and the close button and a
    second start still work, and nothing of the program outlives it. The driver's
    session ends with the page's process, so what follows is watched from outside."""

    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.close)
        self.calls = os.path.join(self.home.root, "calls.txt")
        self.home.env["QUARN_CALL_LOG"] = self.calls
        # The driver starts the program; a wrapper between them keeps its exit code.
        self.code_file = os.path.join(self.home.root, "exit-code")
        wrapper = os.path.join(self.home.root, "quarn-wrapper")
        with open(wrapper, "w") as f:
            f.write(f'#!/bin/sh\n"{QUARN_BIN}" "$@"\necho $? > "{self.code_file}"\n')
        os.chmod(wrapper, stat.S_IRWXU)
        self.driver = Driver(WEBDRIVER, self.home.env, os.path.join(OUT, f"webdriver-{self.id()}.txt"))
        self.addCleanup(self.driver.stop)
        s = self.driver.session(wrapper)
        self.assertTrue(s.wait_for("return location.href.startsWith('quarn-app:') && document.readyState === 'complete'", 60))
        self.assertTrue(self.home.wait_until(lambda: self.page_loads() == 1), self.calls_text())
        s.execute(LISTEN_TO_CLOSE)
        self.assertTrue(s.wait_for("return !!window.stopClose"))
        programs = self.own_programs("quarn")
        self.assertEqual(len(programs), 1, programs)
        self.program = programs[0]
        self.window = int(re.search(r"(0x[0-9a-f]+) \"" + re.escape(TITLE) + '"',
                                    subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout)
                          .group(1), 16)
        self.first_web_process = self.web_process()

    def own_programs(self, name):
        """The pids of this test's own processes whose command name is `name`."""
        marker = ("XDG_RUNTIME_DIR=" + self.home.env["XDG_RUNTIME_DIR"]).encode()
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/comm") as f:
                    comm = f.read().strip()
                with open(f"/proc/{pid}/environ", "rb") as f:
                    env = f.read().split(b"\0")
            except OSError:
                continue
            if comm == name and marker in env:
                found.append(int(pid))
        return found

    def web_process(self):
        """The program's one web process, once there is exactly one."""
        found = []

        def one():
            found[:] = children_named(self.program, "WebKitWebProces")
            return len(found) == 1

        self.assertTrue(self.home.wait_until(one), found)
        return found[0]

    def calls_text(self):
        try:
            with open(self.calls, encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def page_loads(self):
        return self.calls_text().count('"command":"bootstrap"')

    def program_exit(self):
        """The program's exit code as the wrapper wrote it, or None while it runs."""
        try:
            with open(self.code_file) as f:
                return f.read().strip() or None
        except FileNotFoundError:
            return None

    def assert_pages_back(self, line):
        self.assertTrue(self.home.wait_until(lambda: line in self.home.log(), 30), self.home.log())
        self.assertTrue(self.home.wait_until(lambda: self.page_loads() == 2, 60), self.calls_text() + self.home.log())
        self.assertNotEqual(self.web_process(), self.first_web_process)
        self.assertIsNone(self.program_exit())

    def assert_closes(self):
        children = children_named(self.program, "")
        self.assertIn(self.web_process(), children)
        request_close(self.window)
        self.assertTrue(self.home.wait_until(lambda: self.program_exit() is not None, 30), self.home.log())
        self.assertEqual(self.program_exit(), "0")
        # Its web and network processes ended with it, a stopped one too.
        self.assertTrue(self.home.wait_until(lambda: not any(map(running, children)), 30),
                        [(pid, running(pid)) for pid in children])

    def test_a_killed_web_process_loads_the_pages_again_and_the_window_still_closes(self):
        os.kill(self.first_web_process, signal.SIGKILL)
        self.assert_pages_back("WARN the web process crashed; the pages are loaded again")
        self.assert_closes()

    def test_a_second_start_brings_back_pages_that_do_not_answer(self):
        os.kill(self.first_web_process, signal.SIGSTOP)
        second = self.home.start(QUARN_BIN)
        self.assertEqual(second.wait(30), 0, stderr_of(second))
        self.assert_pages_back("WARN the pages do not answer; their web process is ended and they are loaded again")
        self.assert_closes()

    def test_the_close_button_closes_over_pages_that_do_not_answer(self):
        os.kill(self.first_web_process, signal.SIGSTOP)
        self.assert_closes()
        self.assertIn("WARN the pages did not answer the close request; the window closes", self.home.log())

if __name__ == "__main__":
    unittest.main()

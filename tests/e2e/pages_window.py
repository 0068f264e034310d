"""The shared steps of the page tests in the real window: a private home with data
seeded by quarn-script, the program started over WebDriver and signed in past the rules
card, waiting on the page, calling the core through the bridge, screenshots in both
themes, and the side file of the automation build that lists every quarn_call."""

import json
import os
import re
import subprocess
import unittest

from pages_journey_test import HELPERS, SCRIPT_BIN, seed
from shell_window_test import AUTOMATION, OUT, QUARN_BIN, WEBDRIVER, Home
from webdriver import Driver
from x11close import request_close

NEEDS = (AUTOMATION and WEBDRIVER and SCRIPT_BIN, "needs a build with automation, WebKitWebDriver and quarn-script")


def main_window_id(title_prefix="QUARN"):
    walk = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, check=True)
    for line in walk.stdout.decode("utf-8", "replace").splitlines():
        m = re.match(r'\s*(0x[0-9a-f]+) "' + re.escape(title_prefix), line)
        if m:
            return int(m.group(1), 16)
    raise AssertionError("no program window")


def write_figures(folder, lines):
    """Writes the speed figures with the machine's load to "speed.txt" in `folder` and
    prints them; they are reported, never asserted."""
    lines = [*lines, "load average while measured: " + " ".join(f"{x:.1f}" for x in os.getloadavg()) + f" on {os.cpu_count()} processors"]
    with open(os.path.join(folder, "speed.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    print("\n".join(lines))


class WindowSteps:
    """Waiting on the page and screenshots in both themes into `shots_folder`."""

    shots_folder = OUT

    def wait_js(self, s, condition, timeout=30, message=None):
        self.assertTrue(s.wait_for(f"return !!({condition})", timeout), message or f"never true: {condition}")

    def wait_text(self, s, selector, text, timeout=30):
        """Waits until an element of `selector` holds `text`. The page's direction
        isolates are ignored unless `text` itself holds some, to check them."""
        keep = any("\u2066" <= c <= "\u2069" for c in text)
        shown = "el.textContent" if keep else "el.textContent.replace(/[\\u2066-\\u2069]/g, '')"
        found = s.wait_for(
            f"return [...document.querySelectorAll({json.dumps(selector)})].some((el) => {shown}.includes({json.dumps(text)}))",
            timeout,
        )
        if not found:
            shown = s.execute(f"return [...document.querySelectorAll({json.dumps(selector)})].map((el) => el.textContent)")
            around = s.execute("return [...document.querySelectorAll('.toast, .field-error, .alert, dialog[open]')].map((el) => el.textContent)")
            self.fail(f"{selector} never showed {text!r}; it shows {shown!r}; around it {around!r}")

    def painted(self, s):
        s.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))")

    def shots(self, s, name):
        """The screen in the current theme and in the other one."""
        first = s.execute("return document.documentElement.dataset.theme")
        for theme in (first, "light" if first == "dark" else "dark"):
            s.execute(f"document.documentElement.dataset.theme = '{theme}'")
            # Images in view have loaded (lazy ones below the fold never start).
            s.wait_for("return [...document.querySelectorAll('img')].every((i) => i.complete || i.getBoundingClientRect().top > innerHeight)", 10)
            self.painted(s)
            with open(os.path.join(self.shots_folder, f"{name}-{theme}.png"), "wb") as f:
                f.write(s.screenshot())
        s.execute(f"document.documentElement.dataset.theme = '{first}'")


class PagesWindow(WindowSteps, unittest.TestCase):
    """One home per test; `start` seeds it and opens the signed-in workspace."""

    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.close)
        self.call_log = os.path.join(self.home.root, "calls.jsonl")
        self.home.env["QUARN_CALL_LOG"] = self.call_log
        os.makedirs(self.shots_folder, exist_ok=True)
        self.driver = None

    def seed(self, *commands):
        """Runs `commands` signed in; answers their answers (without the login's)."""
        return seed(self.home.data_folder, [("session_login", {"password": "1234"}), *commands, ("session_lock", {})])[1:-1]

    def start(self, helpers=""):
        if self.driver is None:
            self.driver = Driver(WEBDRIVER, self.home.env, os.path.join(OUT, f"webdriver-{self.id()}.txt"))
            self.addCleanup(lambda: self.driver.stop())
        s = self.driver.session(QUARN_BIN)
        self.wait_js(s, "document.readyState === 'complete' && !!document.querySelector('.login-card h1')", 60)
        s.execute(HELPERS + helpers)
        self.sign_in(s)
        return s

    def sign_in(self, s):
        s.execute("__journey.type('.login-card input', '1234'); __journey.click('.login-card button[type=submit]')")
        self.wait_js(s, "!!document.querySelector('.nav-item, .rules-card')", 30)
        s.execute("__journey.click('.rules-card button', 'موافق، ابدأ')")
        self.wait_js(s, "!!document.querySelector('.nav-item') && !document.querySelector('main .loading')", 30)

    def restart(self, s, helpers=""):
        """Closes the window (the program ends) and starts it again, signed in."""
        request_close(main_window_id())
        self.assertTrue(self.home.wait_until(lambda: not self.home.lock_held(), 20))
        self.driver.stop()
        self.driver = Driver(WEBDRIVER, self.home.env, os.path.join(OUT, f"webdriver-{self.id()}-again.txt"))
        return self.start(helpers)

    # ---- waiting and reading --------------------------------------------------------

    def text(self, s, selector):
        return s.execute(f"const el = document.querySelector({json.dumps(selector)}); return el && el.textContent.replace(/[\\u2066-\\u2069]/g, '')")

    def call(self, s, command, payload=None):
        """The core's answer through the page's bridge: {"ok": answer} or {"err": refusal}."""
        return s.execute_async(
            """const done = arguments[arguments.length - 1];
            window.__QUARN__.quarn_call(arguments[0], arguments[1]).then((a) => done({ ok: a }), (e) => done({ err: e }));""",
            command,
            payload or {},
        )

    def beside(self, s, *commands):
        """Runs `commands` in the running window's own session, as another writer would
        have (the data folder is the window's alone while it runs: quarn-script is
        refused there); answers their answers as seed does ({"ok"} or {"error"})."""
        answers = [self.call(s, command, payload) for command, payload in commands]
        return [{"error": a["err"]} if "err" in a else a for a in answers]

    def calls(self):
        """The quarn_call lines of the side file so far."""
        try:
            with open(self.call_log, encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []


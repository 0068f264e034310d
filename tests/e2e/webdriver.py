"""A small WebDriver client over the standard library, enough to drive the
program's window through WebKitWebDriver."""

import base64
import os
import json
import socket
import subprocess
import time
import urllib.error
import urllib.request

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"

# A synchronous script runs in a page task of its own, as a person's input arrives. The
# driver's own evaluation lets promise callbacks already queued run between one event
# listener and the next, so a value a script sets before dispatching its input event
# could be rendered over by such a callback before the page's handler saw it. The
# driver waits for the promise, and a throw still answers a JavaScript error.
IN_A_TASK_BEFORE = "const args = arguments; return new Promise((resolve, reject) => setTimeout(() => { try { resolve((function () {\n"
IN_A_TASK_AFTER = "\n}).apply(null, args)); } catch (error) { reject(error); } }, 0));"


class WebDriverError(Exception):
    def __init__(self, status, error, message):
        super().__init__(f"{status} {error}: {message}")
        self.error = error


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    """One WebKitWebDriver process; its environment is the program's environment."""

    def __init__(self, binary, env, log_path):
        self.port = _free_port()
        self._log = open(log_path, "ab")
        self.process = subprocess.Popen(
            [binary, f"--port={self.port}"], env=env, stdout=self._log, stderr=subprocess.STDOUT
        )
        deadline = time.monotonic() + 20
        while True:
            try:
                if self.request("GET", "/status").get("ready"):
                    return
            except (OSError, WebDriverError):
                pass
            if time.monotonic() > deadline or self.process.poll() is not None:
                self.stop()
                raise RuntimeError("WebKitWebDriver did not come up")
            time.sleep(0.1)

    def request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(
            f"http://127.0.0.1:{self.port}{path}",
            data=data,
            method=method,
            headers={"Content-Type": "application/json; charset=utf-8"},
        )
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                return json.loads(resp.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            value = json.loads(e.read() or b"{}").get("value", {})
            raise WebDriverError(e.code, value.get("error"), value.get("message")) from None

    def session(self, program, args=("--automation",)):
        """Starts `program` with `args` (the driver adds none) and answers its session."""
        caps = {"webkitgtk:browserOptions": {"binary": program, "args": list(args)}}
        value = self.request("POST", "/session", {"capabilities": {"alwaysMatch": caps}}, timeout=float(os.environ.get("QUARN_SESSION_TIMEOUT", "90")))
        return Session(self, value["sessionId"])

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._log.close()


class Session:
    def __init__(self, driver, session_id):
        self.driver = driver
        self.base = f"/session/{session_id}"
        # The driver's own limit for an asynchronous script, in milliseconds.
        self.script_timeout = 30000

    def _call(self, method, path="", body=None):
        return self.driver.request(method, self.base + path, body)

    def title(self):
        return self._call("GET", "/title")

    def url(self):
        return self._call("GET", "/url")

    def navigate(self, url):
        self._call("POST", "/url", {"url": url})

    def find(self, css):
        return self._call("POST", "/element", {"using": "css selector", "value": css})[ELEMENT_KEY]

    def text(self, element):
        return self._call("GET", f"/element/{element}/text")

    def execute(self, script, *args):
        return self._call("POST", "/execute/sync", {"script": IN_A_TASK_BEFORE + script + IN_A_TASK_AFTER, "args": list(args)})

    def execute_async(self, script, *args):
        """`script` ends by calling arguments[arguments.length - 1] with its answer."""
        # The HTTP wait outlasts the driver's script limit, so a slow answer comes back as
        # the driver's "script timeout" rather than a bare socket timeout.
        body = {"script": script, "args": list(args)}
        return self.driver.request("POST", self.base + "/execute/async", body, timeout=max(60, self.script_timeout / 1000 + 30))

    def set_script_timeout(self, ms):
        """Lets an asynchronous script run up to `ms` milliseconds before the driver fails it."""
        if ms != self.script_timeout:
            self._call("POST", "/timeouts", {"script": ms})
            self.script_timeout = ms

    def wait_for(self, script, timeout=15):
        deadline = time.monotonic() + timeout
        while True:
            value = self.execute(script)
            if value or time.monotonic() > deadline:
                return value
            time.sleep(0.1)

    def set_window_size(self, width, height):
        """Asks for an outer window size; answers the window's rect afterwards."""
        return self._call("POST", "/window/rect", {"width": width, "height": height})

    def screenshot(self):
        return base64.b64decode(self._call("GET", "/screenshot"))

    def close(self):
        self._call("DELETE")

"""The self-updater in the real window: a scratch copy of the program, started
under WebDriver with the updater's test flags, checks a local HTTPS server (a
throwaway authority, tests/e2e/update_server.py), installs its own file signed with
Debian's minisign, ends, and the restarted program becomes the one instance.
Needs a build with automation and WebKitWebDriver.
"""

import base64
import json
import os
import shutil
import stat
import subprocess
import sys
import unittest

from shell_window_test import AUTOMATION, OUT, QUARN_BIN, START_LINE, WEBDRIVER, Home
from webdriver import Driver

HERE = os.path.dirname(os.path.abspath(__file__))

SETTLE = """
const done = arguments[arguments.length - 1];
window.__QUARN__.invoke(arguments[0], {}).then(
  (value) => done({ ok: value === undefined ? null : value }),
  (error) => done({ rejected: error instanceof Error ? String(error.message) : error }));
"""


@unittest.skipUnless(AUTOMATION and WEBDRIVER, "needs a build with automation and WebKitWebDriver")
class SelfUpdate(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.close)
        self.served = os.path.join(self.home.root, "served")
        os.makedirs(self.served)
        server = subprocess.Popen([sys.executable, os.path.join(HERE, "update_server.py"), self.served],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(server.wait)
        self.addCleanup(server.terminate)
        self.assertTrue(self.home.wait_until(lambda: os.path.exists(os.path.join(self.served, "port")), 60))
        with open(os.path.join(self.served, "port")) as f:
            self.port = int(f.read())

    def url(self, path):
        return f"https://127.0.0.1:{self.port}{path}"

    def sign_with_minisign(self, package):
        """A key pair made by Debian's minisign; answers the key setting and the signature."""
        subprocess.run(["minisign", "-G", "-W", "-p", "key.pub", "-s", "key.sec"], cwd=self.served, check=True,
                       capture_output=True)
        subprocess.run(["minisign", "-S", "-s", "key.sec", "-m", package, "-t", "version:1.0.21"], cwd=self.served,
                       check=True, capture_output=True)
        with open(os.path.join(self.served, "key.pub"), "rb") as f:
            key = base64.b64encode(f.read()).decode()
        with open(package + ".minisig", "rb") as f:
            signature = base64.b64encode(f.read()).decode()
        return key, signature

    def test_check_then_install_restarts_the_new_program(self):
        # The program's own file is the package; a scratch copy of it is what gets replaced.
        package = os.path.join(self.served, "package.bin")
        shutil.copyfile(QUARN_BIN, package)
        key, signature = self.sign_with_minisign(package)
        with open(os.path.join(self.served, "manifest.json"), "w") as f:
            json.dump({"version": "1.0.21", "notes": "تحسينات في البحث",
                       "platforms": {"linux-x86_64": {"url": self.url("/pkg"), "signature": signature}}}, f)
        with open(os.path.join(self.served, "routes.json"), "w") as f:
            json.dump({"/downloads/latest.json": {"file": "manifest.json"}, "/pkg": {"file": "package.bin"}}, f)

        scratch = os.path.join(self.home.root, "program", "quarn")
        os.makedirs(os.path.dirname(scratch))
        shutil.copy2(QUARN_BIN, scratch)
        mode = stat.S_IMODE(os.stat(scratch).st_mode)
        before = os.stat(scratch).st_ino
        # The driver starts the program; a wrapper between them keeps its exit code.
        code_file = os.path.join(self.home.root, "exit-code")
        wrapper = os.path.join(self.home.root, "quarn-wrapper")
        with open(wrapper, "w") as f:
            f.write(f'#!/bin/sh\n"{scratch}" "$@"\necho $? > "{code_file}"\n')
        os.chmod(wrapper, stat.S_IRWXU)
        driver = Driver(WEBDRIVER, self.home.env, os.path.join(OUT, "webdriver-update.txt"))
        self.addCleanup(driver.stop)
        s = driver.session(wrapper, args=(
            "--automation",
            "--update-manifest=" + self.url("/downloads/latest.json"),
            "--update-ca=" + os.path.join(self.served, "ca.pem"),
            "--update-pubkey=" + key,
        ))
        self.assertTrue(s.wait_for("return location.href.startsWith('quarn-app:') && document.readyState === 'complete'", 60))

        self.assertEqual(s.execute_async(SETTLE, "quarn_update_check"),
                         {"ok": {"notes": "تحسينات في البحث", "version": "1.0.21"}})
        s.execute("""window.progress = [];
            window.__QUARN__.listen('quarn-update-progress', (m) => window.progress.push(m.payload)).then(() => {
              window.__QUARN__.invoke('quarn_update_install', {});
            });
            return null;""")

        # The old process ends with 0 once the new program is in place and started.
        self.assertTrue(self.home.wait_until(lambda: os.path.exists(code_file), 240), self.home.log())
        self.assertTrue(self.home.wait_until(lambda: open(code_file).read().strip() != "", 5))
        with open(code_file) as f:
            self.assertEqual(f.read().strip(), "0")
        log = self.home.log()
        self.assertIn("INFO update: installing 1.0.21", log)
        self.assertIn("INFO update: installed, restarting", log)
        self.assertNotIn(" ERROR ", log)
        with open(scratch, "rb") as a, open(QUARN_BIN, "rb") as b:
            self.assertTrue(a.read() == b.read())
        self.assertEqual(stat.S_IMODE(os.stat(scratch).st_mode), mode)
        self.assertNotEqual(os.stat(scratch).st_ino, before)
        self.assertEqual(os.listdir(os.path.dirname(scratch)), ["quarn"])

        # The restarted program waited for the old one's lock and became the instance.
        self.assertTrue(self.home.wait_until(lambda: self.home.log().count(START_LINE) == 2, 120), self.home.log())
        self.assertTrue(self.home.wait_until(self.home.lock_held, 30))
        second = self.home.start(scratch)
        self.assertEqual(second.wait(30), 0)


if __name__ == "__main__":
    unittest.main()

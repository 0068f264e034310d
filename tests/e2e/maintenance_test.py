"""The maintenance thread in the program's real window: on a fresh data folder its first
cycle, after the usual first wait, checks the database and writes one automatic backup
into "backups", which verifies (the bridge's inspection of its manifest, then every file
against the manifest's sizes and SHA-256 and the database copy's own integrity check), and
backup_status through the bridge answers the time it recorded. The other real-window tests
keep the thread asleep (see Home); this one gives it the program's own first wait.
"""

import hashlib
import json
import os
import re
import sqlite3
import tempfile
import time
import unittest
import zipfile

from bridge_test import SETTLE
from shell_window_test import AUTOMATION, FIXTURE_BIN, OUT, WEBDRIVER, Home
from webdriver import Driver

AUTO_NAME = re.compile(r"^auto-\d{8}-\d{6}\.quarnbak$")
STORED_MOMENT = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")


@unittest.skipUnless(AUTOMATION and WEBDRIVER, "needs a build with automation and WebKitWebDriver")
class MaintenanceThread(unittest.TestCase):
    def call(self, s, command, payload=None):
        answer = s.execute_async(SETTLE, "quarn_call", {"command": command, "payload": payload or {}})
        self.assertIn("ok", answer, f"{command}: {answer}")
        return answer["ok"]

    def verify(self, path, backups):
        """Every file of the archive's manifest as it recorded it, and a whole database."""
        with zipfile.ZipFile(path) as z:
            self.assertIsNone(z.testzip())
            manifest = json.loads(z.read("manifest.json"))
            self.assertEqual(manifest["format"], "quarn-backup")
            for record in manifest["files"]:
                if record.get("external"):
                    with open(os.path.join(backups, record["path"]), "rb") as f:
                        data = f.read()
                else:
                    data = z.read(record["path"])
                self.assertEqual(len(data), record["bytes"], record["path"])
                self.assertEqual(hashlib.sha256(data).hexdigest(), record["sha256"], record["path"])
            self.assertEqual([r["path"] for r in manifest["files"]][0], "quarn.sqlite")
            with tempfile.TemporaryDirectory() as work:
                copy = os.path.join(work, "quarn.sqlite")
                with open(copy, "wb") as f:
                    f.write(z.read("quarn.sqlite"))
                db = sqlite3.connect(copy)
                try:
                    self.assertEqual(db.execute("PRAGMA integrity_check").fetchone()[0], "ok")
                    self.assertEqual(db.execute("PRAGMA user_version").fetchone()[0], 4)
                finally:
                    db.close()
        return manifest

    def test_the_first_cycle_writes_an_automatic_backup_that_verifies(self):
        home = Home()
        self.addCleanup(home.close)
        home.env.pop("QUARN_MAINTENANCE_FIRST_WAIT", None)
        started = time.monotonic()
        driver = Driver(WEBDRIVER, home.env, os.path.join(OUT, "webdriver-maintenance.txt"))
        self.addCleanup(driver.stop)
        s = driver.session(FIXTURE_BIN)
        self.addCleanup(s.close)
        self.assertTrue(s.wait_for("return location.href.startsWith('quarn-app:') && document.readyState === 'complete'", 60))
        self.call(s, "session_login", {"password": "1234"})

        backups = os.path.join(home.data_folder, "backups")

        def automatic():
            try:
                # A ".quarnbak.part" is an archive still being written.
                return sorted(n for n in os.listdir(backups) if n.startswith("auto-") and n.endswith(".quarnbak"))
            except FileNotFoundError:
                return []

        left = 60 - (time.monotonic() - started)
        self.assertTrue(home.wait_until(lambda: automatic(), left), f"no automatic backup; the log:\n{home.log()}")
        names = automatic()
        self.assertEqual(len(names), 1, names)
        self.assertRegex(names[0], AUTO_NAME)
        path = os.path.join(backups, names[0])

        # The result is recorded once the rotation is over.
        self.assertTrue(home.wait_until(lambda: self.call(s, "backup_status")["lastAutoOk"] is not None, 30))
        status = self.call(s, "backup_status")
        self.assertRegex(status["lastAutoOk"], STORED_MOMENT)
        self.assertIsNone(status["autoError"])
        self.assertEqual(status["autoMissingMedia"], 0)

        self.assertEqual([e["fileName"] for e in self.call(s, "backup_list")], names)
        self.call(s, "access_authorize", {"password": "1234", "scope": "backup"})
        inspected = self.call(s, "backup_inspect", {"path": path})
        self.assertIsNotNone(inspected["contents"], inspected)
        manifest = self.verify(path, backups)
        self.assertEqual(inspected["contents"]["createdAt"], manifest["createdAt"])
        self.assertGreaterEqual(status["lastAutoOk"], manifest["createdAt"])

        log = home.log()
        self.assertIn("INFO weekly database check: the database is whole", log)
        self.assertIn(f"INFO backup written: {names[0]}", log)
        self.assertNotIn(" ERROR ", log)


if __name__ == "__main__":
    unittest.main()

"""The program started against prepared data folders, its start-up boxes answered
from a script (--box-answers) and recorded (--box-record): the failure dialog, the
restore of an automatic backup, a held restore that offers none, a data folder another
process holds (the tool beside the window, a second start), opening the data folder, closing, the login
marker of two users sharing one PROGRAMDATA as the second one's pages read it, and
that user's weekly database check after the first wait.

Run by CTest inside dbus-run-session and xvfb-run, in builds with automation.
"""

import datetime
import hashlib
import json
import os
import shutil
import sqlite3
import subprocess
import unittest
import zipfile

from bridge_test import SETTLE
from shell_window_test import AUTOMATION, FIXTURE_BIN, OUT, START_LINE, TITLE, WEBDRIVER, Home, stderr_of, windows_titled
from pages_journey_test import SCRIPT_BIN
from webdriver import Driver

RESTORE_AUTO = "استعادة آخر نسخة احتياطية تلقائية"
OPEN_FOLDER = "فتح مجلد البيانات"
RETRY = "إعادة المحاولة"
CLOSE = "إغلاق"
CORRUPT_TEXT = (
    "تعذر فتح بيانات QUARN لأن ملف قاعدة البيانات تالف أو غير مكتمل. قد يحدث هذا بعد انقطاع الكهرباء أو بسبب برنامج حماية."
)
RESTORED_TEXT = "تمت استعادة النسخة الاحتياطية التلقائية من "
RESTORE_PRE = "استعادة نسخة ما قبل التحديث"
NEWER_TEXT = "هذه البيانات من إصدار أحدث من QUARN. ثبّت أحدث إصدار."
HELD_TEXT = "توقف استرجاع سابق قبل أن يكتمل، وقد تكون بيانات المكتب محفوظة في مجلدات الاسترجاع داخل مجلد البيانات"
IN_USE_TEXT = "البيانات مفتوحة في نافذة أخرى من البرنامج على هذا الجهاز. أغلقها ثم أعد المحاولة."
# The office code a new database gets before anyone sets one.
INITIAL_CODE = "1234"
# The maintenance thread's first wait in the delivered program, in seconds.
FIRST_WAIT = 20
WHOLE_LINE = "INFO weekly database check: the database is whole"


def logged_at(log, text):
    """The time stamp of the first line of `log` that holds `text`."""
    line = next(line for line in log.splitlines() if text in line)
    return datetime.datetime.fromisoformat(line.split(" ", 1)[0])


def fresh_database(folder):
    """The bytes of a database as the core makes it on a first start."""
    os.makedirs(folder, exist_ok=True)
    run = subprocess.run([SCRIPT_BIN, "--data", folder], input=b"", capture_output=True, timeout=60)
    if run.returncode != 0:
        raise AssertionError(run.stderr.decode("utf-8", "replace"))
    with open(os.path.join(folder, "quarn.sqlite"), "rb") as f:
        return f.read()


def backup_archive(path, database, created_at):
    manifest = {
        "format": "quarn-backup",
        "version": 1,
        "schemaVersion": 5,
        "createdAt": created_at,
        "properties": 0,
        "deals": 0,
        "clients": 0,
        "files": [{"path": "quarn.sqlite", "sha256": hashlib.sha256(database).hexdigest(), "bytes": len(database)}],
    }
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("quarn.sqlite", database)
        z.writestr("manifest.json", json.dumps(manifest, indent=2))


@unittest.skipUnless(AUTOMATION and FIXTURE_BIN and SCRIPT_BIN, "needs a build with automation and quarn-script")
class StartupFailure(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.close)
        self.answers = os.path.join(self.home.root, "answers")
        self.record = os.path.join(self.home.root, "record")

    def start(self, answers, env=None):
        with open(self.answers, "w", encoding="utf-8") as f:
            f.write("".join(a + "\n" for a in answers))
        return self.home.start(FIXTURE_BIN, f"--box-answers={self.answers}", f"--box-record={self.record}", env=env)

    def boxes(self):
        try:
            with open(self.record, encoding="utf-8") as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []

    def damaged_data(self):
        database = fresh_database(os.path.join(self.home.root, "made"))
        os.makedirs(self.home.data_folder, exist_ok=True)
        with open(os.path.join(self.home.data_folder, "quarn.sqlite"), "wb") as f:
            f.write(b"z" * 4096)
        return database

    def test_a_damaged_database_is_restored_from_its_automatic_backup(self):
        database = self.damaged_data()
        backup_archive(
            os.path.join(self.home.data_folder, "backups", "auto-20250306-213000.quarnbak"),
            database,
            "2025-03-06T21:30:00.000Z",
        )
        p = self.start([RESTORE_AUTO, "متابعة"])
        self.assertTrue(self.home.wait_until(lambda: len(self.boxes()) >= 2, 60), stderr_of(p))
        first, second = self.boxes()[:2]
        self.assertEqual(first["kind"], "box")
        self.assertEqual(first["level"], "error")
        self.assertTrue(first["text"].startswith(CORRUPT_TEXT), first["text"])
        self.assertIn("يمكن استعادة آخر نسخة احتياطية تلقائية سليمة", first["text"])
        self.assertEqual(first["buttons"], [RESTORE_AUTO, OPEN_FOLDER, CLOSE])
        self.assertEqual(second["level"], "info")
        self.assertTrue(second["text"].startswith(RESTORED_TEXT), second["text"])
        self.assertEqual(second["buttons"], ["متابعة"])
        broken = [n for n in os.listdir(self.home.data_folder) if n.startswith("broken-")]
        self.assertEqual(len(broken), 1, os.listdir(self.home.data_folder))
        self.assertIn("\u2066" + os.path.join(self.home.data_folder, broken[0]) + "\u2069", second["text"])
        with open(os.path.join(self.home.data_folder, broken[0], "quarn.sqlite"), "rb") as f:
            self.assertEqual(f.read(), b"z" * 4096)
        # The data opened: the program runs on, no failure after the restore, no third box.
        self.assertTrue(self.home.wait_until(lambda: "start-up diagnosis" in self.home.log()))
        self.assertTrue(self.home.wait_until(lambda: windows_titled(TITLE) >= 1), stderr_of(p))
        self.assertIsNone(p.poll(), stderr_of(p))
        self.assertEqual(self.home.log().count("start-up: the data could not be opened"), 1, self.home.log())
        self.assertEqual(len(self.boxes()), 2)

    def test_a_newer_database_goes_back_to_its_pre_update_copy_after_the_code(self):
        made = os.path.join(self.home.root, "made")
        database = fresh_database(made)
        backup_archive(
            os.path.join(self.home.data_folder, "backups", "pre-upgrade-v4-v5.quarnbak"), database, "2025-03-06T21:30:00.000Z"
        )
        shutil.copy(os.path.join(made, "quarn.sqlite"), os.path.join(self.home.data_folder, "quarn.sqlite"))
        with sqlite3.connect(os.path.join(self.home.data_folder, "quarn.sqlite")) as c:
            c.execute("PRAGMA user_version = 5")
        p = self.start([RESTORE_PRE, INITIAL_CODE, "متابعة"])
        self.assertTrue(self.home.wait_until(lambda: len(self.boxes()) >= 3, 60), stderr_of(p))
        dialog, secret, done = self.boxes()[:3]
        self.assertTrue(dialog["text"].startswith(NEWER_TEXT + "\n\nأو استعد نسخة البيانات"), dialog["text"])
        self.assertEqual(dialog["buttons"], [RESTORE_PRE, OPEN_FOLDER, CLOSE])
        self.assertEqual(secret["kind"], "secret")
        self.assertEqual(secret["ok"], "استعادة النسخة")
        self.assertEqual(secret["cancel"], "تراجع")
        self.assertNotIn(INITIAL_CODE, json.dumps(secret, ensure_ascii=False))
        self.assertTrue(done["text"].startswith(RESTORED_TEXT), done["text"])
        self.assertTrue(self.home.wait_until(lambda: "INFO data opened: schema 4" in self.home.log(), 60), self.home.log())
        self.assertIsNone(p.poll(), stderr_of(p))
        with sqlite3.connect(os.path.join(self.home.data_folder, "quarn.sqlite")) as c:
            self.assertEqual(c.execute("PRAGMA user_version").fetchone()[0], 4)

    def test_a_held_restore_offers_no_backup_over_its_folders(self):
        database = fresh_database(os.path.join(self.home.root, "made"))
        backup_archive(
            os.path.join(self.home.data_folder, "backups", "auto-20250306-213000.quarnbak"),
            database,
            "2025-03-06T21:30:00.000Z",
        )
        with open(os.path.join(self.home.data_folder, "quarn.sqlite"), "wb") as f:
            f.write(database)
        # A restore journal whose folders leave nothing to settle on: the office's data
        # may be in them, so the data stays closed.
        old, work = "restore-old-1b4e28ba-2fa1-41d2-883f-0016d3cca427", "restore-work-6fa459ea-ee8a-4ca4-894e-db77e160355e"
        for folder, content in ((old, b"the office's data"), (work, b"the restored data")):
            os.makedirs(os.path.join(self.home.data_folder, folder))
            with open(os.path.join(self.home.data_folder, folder, "quarn.sqlite"), "wb") as f:
                f.write(content)
        with open(os.path.join(self.home.data_folder, "restore.journal"), "w") as f:
            f.write(json.dumps({"old": old, "work": work, "hold": False}, separators=(",", ":")))
        p = self.start([RETRY, CLOSE])
        self.assertEqual(p.wait(60), 1, stderr_of(p))
        boxes = self.boxes()
        self.assertEqual([b["buttons"] for b in boxes], [[RETRY, OPEN_FOLDER, CLOSE]] * 2)
        self.assertTrue(boxes[0]["text"].startswith(HELD_TEXT), boxes[0]["text"])
        log = self.home.log()
        self.assertEqual(log.count("WARN start-up diagnosis: RestoreHeld, restore offered: false"), 2, log)
        self.assertNotIn("start-up restore", log)
        self.assertFalse([n for n in os.listdir(self.home.data_folder) if n.startswith("broken-")])
        with open(os.path.join(self.home.data_folder, "quarn.sqlite"), "rb") as f:
            self.assertEqual(f.read(), database)
        with open(os.path.join(self.home.data_folder, old, "quarn.sqlite"), "rb") as f:
            self.assertEqual(f.read(), b"the office's data")

    def folder_state(self):
        """The data folder's entries (names, recursively) and the database's bytes."""
        names = sorted(
            os.path.relpath(os.path.join(root, name), self.home.data_folder)
            for root, folders, files in os.walk(self.home.data_folder)
            for name in folders + files
        )
        with open(os.path.join(self.home.data_folder, "quarn.sqlite"), "rb") as f:
            return names, f.read()

    def test_a_second_process_on_the_data_folder_is_refused_and_changes_nothing(self):
        first = self.home.start(FIXTURE_BIN)
        self.assertTrue(self.home.wait_until(lambda: "INFO data opened" in self.home.log(), 60), stderr_of(first))
        self.assertTrue(self.home.wait_until(lambda: windows_titled(TITLE) == 1, 60), stderr_of(first))
        before = self.folder_state()

        # The tool beside the running window.
        tool = subprocess.run(
            [SCRIPT_BIN, "--data", self.home.data_folder],
            input=b'{"command": "session_lock", "payload": {}}\n',
            capture_output=True,
            timeout=60,
        )
        self.assertEqual(tool.returncode, 1, tool.stderr)
        self.assertEqual(tool.stdout, b"")
        self.assertIn("DATA_IN_USE " + IN_USE_TEXT, tool.stderr.decode("utf-8"))

        # A second start whose runtime folder and session bus are its own, so the
        # single-instance hand-over cannot reach the first: the dialog, Retry, Close.
        env = dict(self.home.env)
        env["XDG_RUNTIME_DIR"] = os.path.join(self.home.root, "run-2")
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        second = self.start([RETRY, CLOSE], env=env)
        self.assertEqual(second.wait(60), 1, stderr_of(second))
        boxes = self.boxes()
        self.assertEqual([b["buttons"] for b in boxes], [[RETRY, CLOSE]] * 2)
        self.assertTrue(boxes[0]["text"].startswith(IN_USE_TEXT), boxes[0]["text"])
        self.assertIn("\u2066" + self.home.data_folder + "\u2069", boxes[0]["text"])
        self.assertIn("\u2066DATA_IN_USE\u2069", boxes[0]["text"])
        errors = stderr_of(second)
        self.assertEqual(errors.count("start-up: the data folder could not be taken: DATA_IN_USE"), 2, errors)
        self.assertIn("closed by the user after a start-up failure", errors)

        # The first window goes on, and nothing of the folder changed.
        self.assertIsNone(first.poll(), stderr_of(first))
        self.assertEqual(windows_titled(TITLE), 1)
        self.assertEqual(self.folder_state(), before)
        log = self.home.log()
        self.assertEqual(log.count(START_LINE), 1, log)
        self.assertNotIn("DATA_IN_USE", log)

    def test_data_only_in_roaming_moves_before_the_start_line(self):
        made = os.path.join(self.home.root, "made")
        fresh_database(made)
        roaming = os.path.join(self.home.env["XDG_CONFIG_HOME"], "com.quarn.realestate")
        shutil.copytree(made, roaming)
        # The script's lock file is no data: it goes with the folder, uncounted.
        entries = len([n for n in os.listdir(roaming) if n != "quarn.lock"])
        p = self.home.start(FIXTURE_BIN)

        # The moved folder brings the log of the script that made it, with its own
        # "data opened": only the one after this start's line tells the start is done.
        def opened():
            log = self.home.log()
            return START_LINE in log and "INFO data opened" in log[log.index(START_LINE):]

        self.assertTrue(self.home.wait_until(opened, 60), stderr_of(p))
        log = self.home.log()
        moved = f"INFO data moved from Roaming to Local AppData ({entries} entries)"
        self.assertIn(moved, log)
        self.assertLess(log.index(moved), log.index(START_LINE))
        self.assertFalse(os.path.exists(roaming))

    def test_open_the_folder_then_close(self):
        self.damaged_data()
        bin_dir = os.path.join(self.home.root, "bin")
        seen = os.path.join(self.home.root, "seen")
        os.makedirs(bin_dir)
        with open(os.path.join(bin_dir, "xdg-open"), "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s|%s" "$#" "$1" > {seen}\n')
        os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
        env = dict(self.home.env)
        env["PATH"] = bin_dir + os.pathsep + env.get("PATH", "")
        p = self.start([OPEN_FOLDER, RETRY, CLOSE], env=env)
        self.assertEqual(p.wait(60), 1, stderr_of(p))
        log = self.home.log()
        self.assertIn(START_LINE, log)
        self.assertEqual(log.count("ERROR start-up: the data could not be opened: STORAGE_ERROR"), 3, log)
        self.assertIn("INFO closed by the user after a start-up failure", log)
        self.assertEqual([b["buttons"] for b in self.boxes()], [[RETRY, OPEN_FOLDER, CLOSE]] * 3)
        self.assertTrue(self.home.wait_until(lambda: os.path.exists(seen)))
        with open(seen) as f:
            self.assertEqual(f.read(), "1|" + self.home.data_folder)

    @unittest.skipUnless(WEBDRIVER, "needs WebKitWebDriver")
    def test_two_users_of_one_computer_see_each_other(self):
        shared = os.path.join(self.home.root, "programdata")
        # Without the session bus the second program cannot hand over to the first.
        second = Home(bus=False)
        self.addCleanup(second.close)
        for home in (self.home, second):
            home.env["PROGRAMDATA"] = shared
        first = self.home.start(FIXTURE_BIN)
        self.assertTrue(self.home.wait_until(lambda: START_LINE in self.home.log()), stderr_of(first))
        profiles = os.path.join(shared, "QUARN", "profiles")
        self.assertTrue(self.home.wait_until(lambda: os.path.isdir(profiles) and os.listdir(profiles)))
        self.assertEqual(os.stat(profiles).st_mode & 0o7777, 0o1777)
        # The second program also waits the delivered first wait before its maintenance.
        second.env.pop("QUARN_MAINTENANCE_FIRST_WAIT")
        driver = Driver(WEBDRIVER, second.env, os.path.join(OUT, "webdriver-second-login.txt"))
        self.addCleanup(driver.stop)
        s = driver.session(FIXTURE_BIN)
        self.addCleanup(s.close)
        self.assertTrue(s.wait_for("return location.href.startsWith('quarn-app:') && document.readyState === 'complete'", 60))
        self.assertIn("WARN 1 other Windows login(s) opened QUARN here", second.log())
        answer = s.execute_async(SETTLE, "quarn_call", {"command": "bootstrap", "payload": {}})
        self.assertEqual(answer["ok"]["otherWindowsLogins"], 1, answer)
        self.assertNotIn("other Windows login(s)", self.home.log())
        self.assertEqual(len(os.listdir(profiles)), 2)

        self.assertTrue(second.wait_until(lambda: WHOLE_LINE in second.log(), FIRST_WAIT + 60), second.log())
        log = second.log()
        waited = logged_at(log, WHOLE_LINE) - logged_at(log, START_LINE)
        self.assertGreaterEqual(waited, datetime.timedelta(seconds=FIRST_WAIT), log)
        self.assertNotIn(" ERROR ", log)


if __name__ == "__main__":
    unittest.main()

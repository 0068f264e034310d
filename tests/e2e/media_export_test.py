"""Copies of stored media taken out of the program's real window, driven over WebDriver:
a property's photos saved into a folder from the customer preview, and one file saved
under the name the save dialog offers. The file dialogs are answered from a script
(QUARN_DIALOG_ANSWERS, the automation build's setting), which also records each dialog
shown (QUARN_DIALOG_RECORD).

Run by CTest inside dbus-run-session and xvfb-run, like the preview test; the data is
seeded with quarn-script.
"""

import base64
import json
import os
import tempfile
import unittest

import preview_print_test as preview
from pages_journey_test import SCRIPT_BIN
from property_form_test import png
from shell_window_test import AUTOMATION, OUT, WEBDRIVER, Home
from webdriver import Driver

FOLDER_TITLE = "اختيار مجلد لحفظ صور العقار"
SAVE_TITLE = "حفظ نسخة من الملف"


def upload(script, path, name):
    """Stores one photo as the pages upload it; answers its media id."""
    with open(path, "rb") as f:
        data = f.read()
    media_id = script.run("media_begin", {"name": name, "mime": "image/png", "role": "public"})["id"]
    script.run("media_chunk", {"id": media_id, "offset": 0, "data": base64.b64encode(data).decode()})
    script.run("media_finish", {"id": media_id})
    return media_id


@unittest.skipUnless(AUTOMATION and WEBDRIVER and SCRIPT_BIN, "needs a build with automation, WebKitWebDriver and quarn-script")
class MediaExport(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.close)
        self.files = tempfile.mkdtemp(prefix="quarn-photos-", dir=self.home.root)
        self.target = tempfile.mkdtemp(prefix="quarn-export-", dir=self.home.root)
        self.answers = os.path.join(self.home.root, "dialog-answers.txt")
        self.record = os.path.join(self.home.root, "dialog-record.txt")
        open(self.answers, "w").close()
        self.home.env["QUARN_DIALOG_ANSWERS"] = self.answers
        self.home.env["QUARN_DIALOG_RECORD"] = self.record
        self.driver = Driver(WEBDRIVER, self.home.env, os.path.join(OUT, f"webdriver-{self.id()}.txt"))
        self.addCleanup(self.driver.stop)

    # The preview test's steps: signing in, a command from the page, the preview dialog.
    signed_in = preview.PreviewAndPrint.signed_in
    at_rules = preview.PreviewAndPrint.at_rules
    ACCEPT_RULES = preview.PreviewAndPrint.ACCEPT_RULES
    call = preview.PreviewAndPrint.call
    wait_text = preview.PreviewAndPrint.wait_text
    open_preview = preview.PreviewAndPrint.open_preview

    def seed(self, district, photos):
        """A property for sale with `photos` (file name -> seed) uploaded; answers its media ids."""
        script = preview.Script(self.home.data_folder)
        script.run("session_login", {"password": "1234"})
        ids = [upload(script, png(os.path.join(self.files, f"{i}.png"), seed_byte=seed), name) for i, (name, seed) in enumerate(photos)]
        preview.save_property(script, district, {"transactionType": "sale", "askingPrice": "350000000"}, {"media": ids})
        script.run("session_lock")
        script.close()
        return ids

    def answer_next(self, line):
        with open(self.answers, "a", encoding="utf-8") as f:
            f.write(line + "\n")

    def dialogs(self):
        """The dialogs shown so far, as the scripted port recorded them."""
        if not os.path.exists(self.record):
            return []
        with open(self.record, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def exported(self):
        return sorted(os.listdir(self.target))

    def press_save_photos(self, s):
        s.execute("[...document.querySelectorAll('dialog[open] button')].find((b) => b.textContent.includes('حفظ الصور')).click()")

    def status(self, s):
        return s.execute("return document.querySelector('dialog[open] .preview-actions [role=status]').textContent")

    # ---- tests -------------------------------------------------------------------

    def test_photos_saved_into_the_chosen_folder(self):
        self.seed("الجادرية", [("أمام.png", 1), ("صالة.png", 2), ("حديقة.png", 3)])
        s = self.signed_in()
        self.open_preview(s, "الجادرية")

        self.answer_next(self.target)
        self.press_save_photos(s)
        self.wait_text(s, "dialog[open] .preview-actions [role=status]", "حُفظت صور العقار (3) في المجلد المختار.")
        names = self.exported()
        self.assertEqual(len(names), 3, names)
        self.assertTrue(all(n.startswith("QUARN-") and n.endswith(".png") for n in names), names)
        self.assertEqual([n[-7:] for n in names], ["-01.png", "-02.png", "-03.png"])
        self.assertEqual(self.dialogs(), [{"kind": "folder", "offeredName": "", "title": FOLDER_TITLE}])

        # A cancelled folder dialog: no status, nothing written.
        self.answer_next("cancel")
        self.press_save_photos(s)
        self.assertTrue(self.home.wait_until(lambda: len(self.dialogs()) == 2, 20), "no second dialog")
        self.assertTrue(s.wait_for("return [...document.querySelectorAll('dialog[open] button')].every((b) => b.getAttribute('aria-busy') !== 'true')", 20))
        self.assertEqual(self.status(s), "")
        self.assertEqual(self.exported(), names)

        # Saved again into the same folder: new numbered names, the first copies kept.
        self.answer_next(self.target)
        self.press_save_photos(s)
        self.wait_text(s, "dialog[open] .preview-actions [role=status]", "حُفظت صور العقار (3) في المجلد المختار.")
        again = [n for n in self.exported() if n not in names]
        self.assertEqual(len(again), 3, again)
        self.assertTrue(all(" (2).png" in n for n in again), again)

    def test_one_file_saved_under_the_offered_name(self):
        [photo] = self.seed("الأعظمية", [("واجهة: أمام.png", 4)])
        with open(os.path.join(self.files, "0.png"), "rb") as f:
            content = f.read()
        s = self.signed_in()
        offered = "واجهة_ أمام.png"
        target = os.path.join(self.target, offered)

        self.answer_next(target)
        answer = self.call(s, "media_export", {"id": photo, "path": ""})
        self.assertEqual(answer, {"ok": {"bytes": len(content), "name": offered, "saved": True}})
        self.assertEqual(self.dialogs(), [{"kind": "save", "offeredName": offered, "title": SAVE_TITLE}])
        with open(target, "rb") as f:
            self.assertEqual(f.read(), content)

        # Saved again over it: the file is replaced, no temporary file stays.
        with open(target, "wb") as f:
            f.write(b"older")
        self.answer_next(target)
        self.assertIn("ok", self.call(s, "media_export", {"id": photo, "path": ""}))
        with open(target, "rb") as f:
            self.assertEqual(f.read(), content)
        self.assertEqual(self.exported(), [offered])

        # A locked session: no dialog at all, the core's refusal.
        self.assertIn("ok", self.call(s, "session_lock"))
        refused = self.call(s, "media_export", {"id": photo, "path": ""})
        self.assertEqual(refused["error"]["code"], "SESSION_LOCKED")
        self.assertEqual(len(self.dialogs()), 2)


if __name__ == "__main__":
    unittest.main()

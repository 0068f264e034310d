"""The settings page in the program's real window, driven over WebDriver: a fresh
office's profile and its grant, the office code change with the sign-in after it, the
quick PIN, the receipt paper across a restart, the version line, the support file and
the backups saved through scripted file dialogs (automation builds read the answers
from the file QUARN_DIALOG_ANSWERS names and record each dialog in QUARN_DIALOG_RECORD).
Screenshots in both themes go to the folder "settings" of QUARN_E2E_OUT.
"""

import json
import os
import unittest
import zipfile

from clients_page_test import ClientsWindow, baghdad_today
from pages_journey_test import SCRIPT_BIN, sale, seed
from shell_window_test import AUTOMATION, OUT, WEBDRIVER, fresh_shots

SHOTS = os.path.join(OUT, "settings")
NEW_CODE = "Ab#9Ab#9Ab#9Ab#"


@unittest.skipUnless(AUTOMATION and WEBDRIVER and SCRIPT_BIN, "needs a build with automation, WebKitWebDriver and quarn-script")
class SettingsPage(ClientsWindow):
    shots_folder = SHOTS
    page = "الإعدادات"

    @classmethod
    def setUpClass(cls):
        fresh_shots(SHOTS)

    def open_settings(self, env=None, commands=()):
        s = self.start(list(commands), env)
        self.wait_text(s, ".panel h2", "بيانات المكتب")
        return s

    def scripted_dialogs(self):
        """Files for the scripted dialogs: answers to write and the dialogs recorded.
        Answers the environment for the program, `answer(line)` and `recorded()`."""
        answers = os.path.join(OUT, f"dialog-answers-{os.getpid()}.txt")
        record = os.path.join(OUT, f"dialog-record-{os.getpid()}.txt")
        for path in (answers, record):
            if os.path.exists(path):
                os.remove(path)
        self.addCleanup(lambda: [os.remove(p) for p in (answers, record) if os.path.exists(p)])

        def answer(line):
            with open(answers, "a", encoding="utf-8") as f:
                f.write(line + "\n")

        def recorded():
            try:
                with open(record, encoding="utf-8") as f:
                    return [json.loads(line) for line in f if line.strip()]
            except FileNotFoundError:
                return []

        return {"QUARN_DIALOG_ANSWERS": answers, "QUARN_DIALOG_RECORD": record}, answer, recorded

    def save_backup(self, s, answer, path):
        answer(path)
        self.press(s, "حفظ نسخة احتياطية الآن")
        self.give_code(s, "حفظ نسخة احتياطية")
        self.wait_text(s, ".toast", f"حُفظت النسخة الاحتياطية \u2068{os.path.basename(path)}\u2069.", 60)

    def press(self, s, text):
        self.assertTrue(s.execute(f"return __clients.press({json.dumps(text)})"), f"no button {text!r}")

    def type(self, s, label, value):
        s.execute(f"__clients.type({json.dumps(label)}, {json.dumps(value)})")

    def fill(self, s, button, *fields):
        """Types each (label, value) of `fields`, then presses `button`."""
        for label, value in fields:
            self.type(s, label, value)
        self.press(s, button)

    def give_code(self, s, title, code="1234"):
        self.wait_text(s, "dialog[open] h2", title)
        self.type(s, "رمز المكتب", code)
        self.press(s, "متابعة")
        self.wait_js(s, "!__clients.field('رمز المكتب')")

    def sign_in(self, s, code):
        s.execute(f"__journey.type('.login-card input', {json.dumps(code)}); __journey.click('.login-card button[type=submit]')")

    def test_profile_and_office_code(self):
        s = self.open_settings()
        self.type(s, "اسم المكتب", "")
        self.press(s, "حفظ بيانات المكتب")
        self.wait_text(s, ".panel .alert", "اكتب اسم المكتب.")
        self.type(s, "اسم المكتب", "م" * 121)
        self.press(s, "حفظ بيانات المكتب")
        self.wait_text(s, ".panel .alert", "أحد حقول بيانات المكتب أطول من المسموح.")
        self.assertEqual(s.execute("return __clients.field('اسم المكتب').value.length"), 121)
        self.type(s, "اسم المكتب", "مكتب دجلة")
        self.type(s, "رقم هاتف المكتب", "07701234567")
        self.press(s, "حفظ بيانات المكتب")
        self.wait_text(s, ".form-success", "تم حفظ بيانات المكتب.")
        self.assertTrue(s.execute("return __clients.field('اسم المكتب').disabled"))
        self.press(s, "تعديل بيانات المكتب")
        self.wait_text(s, "dialog[open] h2", "تعديل بيانات المكتب")
        self.wait_js(s, "!!__clients.field('رمز المكتب')")
        self.press(s, "تراجع")
        self.wait_js(s, "!document.querySelector('dialog[open]')")

        def change(current, new, confirmation=None):
            confirmation = new if confirmation is None else confirmation
            fields = [("الرمز الحالي", current), ("الرمز الجديد", new), ("تأكيد الرمز الجديد", confirmation)]
            self.fill(s, "تغيير الرمز وإعادة الدخول", *fields)

        change("1234", "abc")
        self.wait_text(s, ".panel .alert", "أدخل رمزاً من 4 إلى 15 محرفاً، وتأكد من تطابقه.")
        change("9999", NEW_CODE)
        self.wait_text(s, ".panel .alert", "الرمز الحالي غير صحيح.")
        change("1234", NEW_CODE)
        self.wait_text(s, ".login-card", "تم تغيير الرمز. سجّل الدخول بالرمز الجديد.")
        self.sign_in(s, "1234")
        self.wait_text(s, ".login-card", "الرمز غير صحيح")
        self.sign_in(s, NEW_CODE)
        self.wait_js(s, "!!document.querySelector('.nav-item')")

    def test_quick_pin_paper_and_version(self):
        s = self.open_settings()
        self.wait_text(s, "button", "تفعيل الدخول السريع")
        self.press(s, "تفعيل الدخول السريع")

        def pin(code, new, confirmation=None):
            confirmation = new if confirmation is None else confirmation
            fields = [("رمز المكتب الحالي", code), ("الرمز السريع الجديد", new), ("تأكيد الرمز السريع", confirmation)]
            self.fill(s, "حفظ الرمز السريع", *fields)

        pin("1234", "1111")
        self.wait_text(s, ".panel .alert", "اختر رمزاً غير الأرقام المتكررة أو المتتالية (مثل 1111 أو 1234).")
        pin("1234", "2580", "2581")
        self.wait_text(s, ".panel .alert", "الرمزان غير متطابقين. أعد كتابة الرمز السريع.")
        pin("1234", "2580")
        self.wait_text(s, ".form-success", "فُعّل الدخول السريع. استخدمه في المرة القادمة عند الدخول.")

        self.wait_text(s, ".version-line", "1.0.20")
        self.assertEqual(s.execute("return document.querySelector('.version-line').textContent"), "الإصدار 1.0.20")
        s.execute("__clients.select('ورق وصل القبض', '80mm')")
        self.wait_text(s, ".panel", "تجريبي: لم يُجرَّب بعد على طابعة حرارية حقيقية. اطبع وصلاً للتجربة قبل الاعتماد عليه.")

        s.execute("__journey.click('button', 'قفل البرنامج')")
        self.wait_text(s, ".login-card", "الرمز السريع")
        self.sign_in(s, "2580")
        self.wait_js(s, "!!document.querySelector('.nav-item')")
        s.execute("__journey.click('.nav-item', 'الإعدادات')")
        self.wait_text(s, "button", "إيقاف الدخول السريع")
        self.press(s, "إيقاف الدخول السريع")
        self.wait_text(s, ".form-success", "أُوقف الدخول السريع على هذا الجهاز.")

        self.quit(s)
        s = self.launch()
        self.wait_text(s, ".panel h2", "الطباعة")
        self.assertEqual(s.execute("return __clients.field('ورق وصل القبض').value"), "80mm")
        self.wait_text(s, ".panel", "تجريبي: لم يُجرَّب بعد على طابعة حرارية حقيقية.")

    def test_support_file_and_backups(self):
        env, answer, recorded = self.scripted_dialogs()
        s = self.open_settings(env)
        usb = os.path.join(self.home.root, "usb")
        os.makedirs(usb)

        # The support file: a cancel says nothing, a save names the file.
        answer("cancel")
        self.press(s, "حفظ ملف للدعم")
        self.assertTrue(self.home.wait_until(lambda: len(recorded()) == 1, 20))
        self.assertEqual(recorded()[0]["offeredName"], f"quarn-diagnostics-{baghdad_today():%Y-%m-%d}.zip")
        self.assertEqual(recorded()[0]["kind"], "save")
        self.wait_js(s, "![...document.querySelectorAll('.panel button')].some((b) => b.getAttribute('aria-busy') === 'true')")
        self.assertFalse(s.execute("return document.body.textContent.includes('حُفظ ملف الدعم')"))
        support = os.path.join(usb, "support.zip")
        answer(support)
        self.press(s, "حفظ ملف للدعم")
        self.wait_text(s, ".form-success", "حُفظ ملف الدعم \u2068support.zip\u2069.")
        with zipfile.ZipFile(support) as z:
            self.assertIsNone(z.testzip())
            self.assertEqual(z.namelist()[0], "diagnostics.json")
            self.assertEqual(json.loads(z.read("diagnostics.json"))["os"], "linux")

        # Backups: none yet, then one saved to the stick and one kept on this computer.
        self.wait_text(s, ".backup-manual-none", "لم تُحفظ نسخة يدوية بعد. اضغط «حفظ نسخة احتياطية الآن» واختر ذاكرة USB مكاناً للحفظ.")
        self.save_backup(s, answer, os.path.join(usb, "quarn-backup-e2e.quarnbak"))
        self.wait_text(s, ".backup-status", "آخر نسخة يدوية: ")
        self.assertTrue(os.path.isfile(os.path.join(usb, "quarn-backup-e2e.quarnbak")))
        answer(os.path.join(self.home.data_folder, "backups", "quarn-backup-local.quarnbak"))
        self.press(s, "حفظ نسخة احتياطية الآن")
        self.give_code(s, "حفظ نسخة احتياطية")
        self.wait_js(s, "document.querySelectorAll('.backup-table tbody tr').length === 1", 60)
        self.assertIn("نسخة محفوظة", s.execute("return document.querySelector('.backup-table tbody tr').textContent"))
        s.execute("document.querySelector('.backup-table').scrollIntoView({block: 'center', behavior: 'instant'})")
        self.shots(s, "settings-backups")

        # The restore dialog of a listed backup shows what the file holds.
        s.execute("document.querySelector('.backup-table tbody button').click()")
        self.give_code(s, "استرجاع نسخة احتياطية")
        self.wait_text(s, "dialog[open] .backup-inspected", "لا عقارات، لا طلبات، لا معاملات", 30)
        self.wait_text(s, "dialog[open] .backup-inspected", "quarn-backup-local.quarnbak")
        self.wait_text(s, "dialog[open] button", "استرجاع هذه النسخة")
        self.shots(s, "restore-dialog")
        self.press(s, "تراجع")
        self.wait_js(s, "!document.querySelector('dialog[open]')")

        s.execute("window.scrollTo(0, 0)")
        self.shots(s, "settings-top")

    def test_restore_from_a_file(self):
        env, answer, _ = self.scripted_dialogs()
        s = self.open_settings(env, [sale(1, "المنصور", "300", "410000")])
        usb = os.path.join(self.home.root, "usb")
        os.makedirs(usb)
        backup = os.path.join(usb, "office.quarnbak")
        self.save_backup(s, answer, backup)

        # The property is archived after the backup; the restore brings it back.
        self.quit(s)
        login = ("session_login", {"password": "1234"})
        listed = seed(self.home.data_folder, [login, ("properties_list", {})])[1]["ok"]["properties"]
        seed(self.home.data_folder, [login, ("property_archive", {"id": listed[0]["id"], "reason": "باعه المالك"}), ("session_lock", {})])
        s = self.launch()
        self.wait_text(s, ".panel h2", "بيانات المكتب")

        answer(backup)
        self.press(s, "استرجاع من ملف")
        self.give_code(s, "استرجاع نسخة احتياطية")
        self.press(s, "اختيار الملف")
        self.wait_text(s, "dialog[open] .backup-inspected strong", "نسخة ", 30)
        self.wait_text(s, "dialog[open] .backup-inspected", "لا طلبات، لا معاملات")
        self.wait_text(s, "dialog[open] .backup-inspected", "office.quarnbak")
        self.press(s, "استرجاع هذه النسخة")
        self.wait_text(s, ".login-card", "تم استرجاع النسخة الاحتياطية (", 60)
        self.wait_text(s, ".login-card", "سجّل الدخول برمز المكتب لمتابعة العمل.")

        self.sign_in(s, "1234")
        self.wait_js(s, "!!document.querySelector('.nav-item')")
        s.execute("__journey.click('.nav-item', 'دليل العقارات')")
        self.wait_js(s, "[...document.querySelectorAll('.property-card')].some((c) => c.textContent.includes('المنصور'))")
        backups = os.listdir(os.path.join(self.home.data_folder, "backups"))
        self.assertEqual(len([n for n in backups if n.startswith("pre-restore-")]), 1, backups)


if __name__ == "__main__":
    unittest.main()

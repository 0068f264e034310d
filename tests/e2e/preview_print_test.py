"""The customer preview and printing in the program's real window, driven over
WebDriver: the preview's texts, the advert copy, and the property sheet printed by the
shell to PDF files (the automation build's print setting), checked with poppler-utils.
Screenshots and a PNG of every PDF go to the folder "preview" of QUARN_E2E_OUT for a
reviewer.

Run by CTest inside dbus-run-session and xvfb-run, like the first journey; the programs
come from the environment (QUARN_BIN, QUARN_SCRIPT_BIN, QUARN_WEBDRIVER,
QUARN_AUTOMATION).
"""

import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unicodedata
import unittest

from page_case import PageCase
from pages_journey_test import SCRIPT_BIN
from shell_window_test import AUTOMATION, OUT, WEBDRIVER

TESTPAGES_BIN = os.environ.get("QUARN_TESTPAGES_BIN", "")

SHOTS = os.path.join(OUT, "preview")
POPPLER = all(shutil.which(tool) for tool in ("pdfinfo", "pdftotext", "pdftoppm", "pdfimages"))

OWNER = "صاحب سري جداً"
OWNER_PHONE = "07709998877"
NOTES = "ملاحظة داخلية لا يراها الزبون"
OFFICE = {
    "name": "مكتب الرافدين للعقارات",
    "phone": "07801112233",
    "address": "بغداد — الكرادة\nشارع 62",
    "footer": "نعمل يومياً من 9 صباحاً\nعدا الجمعة",
    "initialized": True,
}
LETTERHEAD_MESSAGE = (
    "تعذرت قراءة بيانات المكتب (الاسم والعنوان والهاتف)، فلم تُطبع الورقة حتى لا تخرج بلا ترويسة. "
    "أغلق هذه الرسالة وأعد المحاولة."
)


class Script:
    """quarn-script on a data folder, one command at a time, each answer read back; with
    `developer` the demonstration commands exist."""

    def __init__(self, data_folder, developer=False):
        self.process = subprocess.Popen(
            [SCRIPT_BIN, "--data", data_folder, *(["--developer"] if developer else [])],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            text=True,
        )

    def run(self, command, payload=None):
        self.process.stdin.write(json.dumps({"command": command, "payload": payload or {}}, ensure_ascii=False) + "\n")
        self.process.stdin.flush()
        answer = json.loads(self.process.stdout.readline())
        if "ok" not in answer:
            raise AssertionError(f"{command}: {answer}")
        return answer["ok"]

    def close(self):
        self.process.stdin.close()
        self.process.wait(30)


def save_property(script, district, offer, private=None, **specs):
    specifications = {"propertyType": "house", "district": district, "areaSqm": "250", **specs}
    saved = script.run("property_save", {"id": None, "input": {"specifications": specifications, "offer": offer, **(private or {})}})
    return saved["id"]


def pdf_pages(path):
    """The page count and each page's size in points, rounded, read by pdfinfo."""
    info = subprocess.run(["pdfinfo", "-f", "1", "-l", "99", path], capture_output=True, text=True, check=True).stdout
    pages = int(re.search(r"^Pages:\s+(\d+)", info, re.M).group(1))
    sizes = [(round(float(w)), round(float(h))) for w, h in re.findall(r"^Page\s+\d+ size:\s+([\d.]+) x ([\d.]+)", info, re.M)]
    return pages, sizes


def pdf_text(path):
    """The text of a PDF in logical order: Arabic presentation forms folded back to
    letters and the direction marks pdftotext adds removed."""
    raw = subprocess.run(["pdftotext", path, "-"], capture_output=True, text=True, check=True).stdout
    return re.sub(r"[\u200e\u200f\u202a-\u202e\u2066-\u2069]", "", unicodedata.normalize("NFKC", raw))


def without_marks(text):
    """The text without Arabic diacritics, which pdftotext may move within a word."""
    return re.sub(r"[\u064b-\u0652]", "", text)


def to_png(path, name, dpi=60):
    subprocess.run(["pdftoppm", "-png", "-r", str(dpi), "-singlefile", path, os.path.join(SHOTS, name)], check=True)


def pdf_images(path):
    """The images a PDF embeds, each as (width, height, x-ppi, y-ppi), read by pdfimages."""
    listing = subprocess.run(["pdfimages", "-list", path], capture_output=True, text=True, check=True).stdout
    rows = [line.split() for line in listing.splitlines()[2:] if line.strip()]
    return [(int(r[3]), int(r[4]), int(r[12]), int(r[13])) for r in rows if r[2] == "image"]


class PreviewWindow(PageCase):
    """The program's window with a print folder, and the steps of the preview and print
    tests; the test classes derive from it."""

    SHOTS = "preview"

    def setUp(self):
        super().setUp()
        self.pdfs = tempfile.mkdtemp(prefix="quarn-pdf-", dir=self.home.root)

    # ---- steps -------------------------------------------------------------------

    def signed_in(self):
        return PageCase.signed_in(self, ".list-meta", "في المعروضات")

    def print_to(self, s, setting):
        self.assertEqual(self.call(s, "quarn_test_print", setting), {"ok": None})

    def shot(self, s, name):
        s.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))")
        with open(os.path.join(SHOTS, f"{name}.png"), "wb") as f:
            f.write(s.screenshot())

    def open_preview(self, s, district):
        s.execute(
            """const card = [...document.querySelectorAll('.property-card')].find((c) => c.textContent.includes(arguments[0]));
            [...card.querySelectorAll('.card-actions .button')].find((b) => b.textContent.includes('معاينة')).click();""",
            district,
        )
        self.wait_text(s, "dialog[open] h2", "معاينة العقار")
        self.assertTrue(s.wait_for("return !!document.querySelector('dialog[open] .preview-heading')"))
        return s.execute("return document.querySelector('dialog[open]').textContent")

    def close_dialog(self, s):
        s.execute("document.querySelector('dialog[open] .dialog-header .button').click()")
        self.assertTrue(s.wait_for("return !document.querySelector('dialog[open]')"))

    def wait_pdfs(self, count, timeout=30):
        """Waits until `count` PDF files are complete in the print folder; answers their paths in order."""
        deadline = time.monotonic() + timeout
        while True:
            paths = [os.path.join(self.pdfs, f"print-{n}.pdf") for n in range(1, count + 1)]
            if all(os.path.exists(p) for p in paths):
                try:
                    for p in paths:
                        pdf_pages(p)
                    return paths
                except (subprocess.CalledProcessError, AttributeError):
                    pass
            if time.monotonic() > deadline:
                self.fail(f"the print folder holds {sorted(os.listdir(self.pdfs))}, not {count} PDF files")
            time.sleep(0.2)

    def printing_done(self, s):
        self.assertTrue(s.wait_for("return !document.querySelector('.print-root')", 30), "the print frame stayed")


@unittest.skipUnless(
    AUTOMATION and WEBDRIVER and SCRIPT_BIN and POPPLER, "needs a build with automation, WebKitWebDriver, quarn-script and poppler-utils"
)
class PreviewAndPrint(PreviewWindow):
    def test_preview_texts_and_advert(self):
        script = Script(self.home.data_folder)
        script.run("session_login", {"password": "1234"})
        secret = {"ownerName": OWNER, "ownerPhone": OWNER_PHONE, "floorPrice": "287654000", "marketStatus": "reserved"}
        save_property(
            script,
            "المنصور",
            {"transactionType": "swap", "askingPrice": "400000000", "swap": {"mode": "direct"}, "swapWanted": "شقة في زيونة", "notes": NOTES},
            secret,
            landmark="قرب ساحة الحرية",
            bedrooms=4,
        )
        save_property(script, "زيونة", {"transactionType": "rent", "askingPrice": "1500000", "rentPaymentPeriod": "quarterly"})
        script.run("session_lock")
        script.close()

        s = self.signed_in()
        text = self.open_preview(s, "المنصور")
        self.assertIn("قيمة تقديرية · د.ع", text)
        self.assertIn("400,000,000", text)
        self.assertIn("قرب ساحة الحرية", text)
        self.assertIn("نوع البدل", text)
        self.assertIn("شقة في زيونة", text)
        for private in (OWNER, OWNER_PHONE, "287,654,000", "287654000", NOTES, "محجوز"):
            self.assertNotIn(private, text)
        # No public images: no photo saving, a house icon in the cover.
        self.assertFalse(s.execute("return [...document.querySelectorAll('dialog[open] button')].some((b) => b.textContent.includes('حفظ الصور'))"))
        self.assertTrue(s.execute("return !!document.querySelector('dialog[open] .preview-cover.icon-only svg')"))
        self.shot(s, "preview-swap")

        # The advert text: the clipboard when it takes it, else the box to copy by hand.
        s.execute("__journey.click('dialog[open] .button.primary', 'نسخ إعلان')")
        self.assertTrue(s.wait_for("return !!document.querySelector('dialog[open] .preview-actions [role=status]').textContent"))
        status = s.execute("return document.querySelector('dialog[open] .preview-actions [role=status]').textContent")
        self.assertIn(status, ("تم نسخ الإعلان.", "حدد النص التالي وانسخه يدوياً."))
        if status == "تم نسخ الإعلان.":
            copied = s.execute_async("const done = arguments[0]; navigator.clipboard.readText().then(done, (e) => done('refused: ' + e))")
            if not copied.startswith("refused"):
                self.assertTrue(copied.startswith("دار سكنية في المنصور — للبدل"), copied)
        # With the clipboard refused, the manual-copy box.
        s.execute("Object.defineProperty(navigator.clipboard, 'writeText', { configurable: true, value: () => Promise.reject(new DOMException('denied', 'NotAllowedError')) })")
        s.execute("__journey.click('dialog[open] .button.primary', 'نسخ إعلان')")
        self.wait_text(s, "dialog[open] .preview-actions [role=status]", "حدد النص التالي وانسخه يدوياً.")
        self.wait_text(s, "dialog[open] label.manual-copy", "نص الإعلان للنسخ اليدوي")
        advert = s.execute("return document.querySelector('dialog[open] .manual-copy textarea').value")
        self.assertTrue(advert.startswith("دار سكنية في المنصور — للبدل"), advert)
        self.assertNotIn(OWNER, advert)
        self.shot(s, "preview-manual-copy")
        self.close_dialog(s)

        text = self.open_preview(s, "زيونة")
        self.assertIn("د.ع كل 3 أشهر", text)
        self.assertIn("زيونة", s.execute("return document.querySelector('dialog[open] .preview-heading p').textContent"))
        self.shot(s, "preview-rent")

    def test_property_sheet_prints(self):
        script = Script(self.home.data_folder)
        script.run("session_login", {"password": "1234"})
        script.run("office_save", {"office": OFFICE})
        save_property(
            script,
            "الكرادة",
            {"transactionType": "sale", "askingPrice": "350000000", "notes": NOTES},
            {"ownerName": OWNER, "ownerPhone": OWNER_PHONE, "floorPrice": "287654000"},
            landmark="خلف مستشفى الراهبات قرب جامع الرحمن",
            bedrooms=4,
            amenities=["garage", "roof"],
        )
        script.run("session_lock")
        script.close()

        s = self.signed_in()
        self.print_to(s, {"folder": self.pdfs})
        self.open_preview(s, "الكرادة")
        self.assertEqual(s.execute("return document.querySelectorAll('dialog[open] [data-print-action]').length"), 1)

        # "طباعة": one A4 page with the letterhead and the sheet, nothing private.
        s.execute("__journey.click('dialog[open] [data-print-action]')")
        [first] = self.wait_pdfs(1)
        to_png(first, "sheet-a4")
        self.printing_done(s)
        self.assertEqual(pdf_pages(first), (1, [(595, 842)]))
        text = pdf_text(first)
        for expected in ("مكتب الرافدين للعقارات", "بغداد — الكرادة", "هاتف:", "رقم العقار:", "دار سكنية في الكرادة — للبيع", "السعر المعلن:"):
            self.assertIn(expected, text)
        # The numbers (property number, date, price) are drawn in the data font, whose
        # digits the PDF carries as glyphs pdftotext cannot map back to text; the PNG
        # shows them to the reviewer.
        for private in (OWNER, OWNER_PHONE, "287,654,000", NOTES):
            self.assertNotIn(private, text)

        # Ctrl+P in the preview presses its one print action.
        s._call(
            "POST",
            "/actions",
            {"actions": [{"type": "key", "id": "keyboard", "actions": [
                {"type": "keyDown", "value": "\ue009"}, {"type": "keyDown", "value": "p"},
                {"type": "keyUp", "value": "p"}, {"type": "keyUp", "value": "\ue009"}]}]},
        )
        self.wait_pdfs(2)
        self.printing_done(s)

        # Two presses in a row: two papers, one after the other.
        s.execute("const b = document.querySelector('dialog[open] [data-print-action]'); b.click(); b.click();")
        third, fourth = self.wait_pdfs(4)[2:]
        self.printing_done(s)
        for path in (third, fourth):
            self.assertEqual(pdf_pages(path), (1, [(595, 842)]))
        self.assertLessEqual(os.path.getmtime(third), os.path.getmtime(fourth))

        # The office data cannot be read (the session locked behind the page's back):
        # the letterhead message and no paper.
        self.assertIn("ok", self.call(s, "session_lock"))
        s.execute("__journey.click('dialog[open] [data-print-action]')")
        self.wait_text(s, "dialog[open] [role=alert]", LETTERHEAD_MESSAGE)
        self.shot(s, "letterhead-refused")
        s.execute("__journey.click('dialog[open] .form-actions .button.primary', 'إغلاق')")
        self.assertTrue(s.wait_for("return document.querySelectorAll('dialog[open]').length === 1"))
        self.assertIn("ok", self.call(s, "session_login", {"password": "1234"}))

        # A cancelled print dialog ends the print with no paper.
        self.print_to(s, {"cancel": True})
        s.execute("__journey.click('dialog[open] [data-print-action]')")
        self.printing_done(s)
        time.sleep(1)  # a paper written anyway would have shown up by now
        self.assertEqual(sorted(os.listdir(self.pdfs)), [f"print-{n}.pdf" for n in range(1, 5)])
        self.shot(s, "preview-after-prints")


    def test_receipts_print(self):
        self.assertTrue(TESTPAGES_BIN, "QUARN_TESTPAGES_BIN names no program")
        script = Script(self.home.data_folder)
        script.run("session_login", {"password": "1234"})
        script.run("office_save", {"office": OFFICE})
        property_id = save_property(script, "الكرادة", {"transactionType": "sale", "askingPrice": "350000000"})
        deal_id = script.run(
            "deal_close_public",
            {"input": {"propertyId": property_id, "expectedVersion": 1, "type": "sale", "amount": "350000000",
                       "period": "monthly", "buyer": "أحمد علي", "phone": "07701234567"}},
        )["id"]
        script.run("access_authorize", {"password": "1234", "scope": "finance"})
        version = lambda: script.run("deal_get", {"id": deal_id})["version"]  # noqa: E731
        script.run("commission_update", {"id": deal_id, "input": {"mode": "fixed", "value": "1000000", "base": "350000000",
                                                                  "months": 0, "start": "", "reason": "ضبط السعي", "expectedVersion": version()}})
        script.run("receipt_create", {"id": deal_id, "amount": "250000", "expectedVersion": version(), "date": None})
        script.run("receipt_create", {"id": deal_id, "amount": "100000", "expectedVersion": version(), "date": None})
        first, second = [r["id"] for r in script.run("deal_get", {"id": deal_id})["receipts"]]
        script.run("receipt_correct", {"id": deal_id, "receiptId": second, "amount": "150000", "reason": "خطأ في المبلغ",
                                       "expectedVersion": version()})
        script.run("session_lock")
        script.close()

        s = self.driver.session(TESTPAGES_BIN)
        self.assertTrue(s.wait_for("return document.readyState === 'complete' && !!window.__sheets", 60), "the sheet page did not load")
        self.assertIn("ok", self.call(s, "session_login", {"password": "1234"}))
        self.assertIn("ok", self.call(s, "access_authorize", {"password": "1234", "scope": "finance"}))
        self.print_to(s, {"folder": self.pdfs})

        def print_receipt(receipt_id):
            n = s.execute_async("const done = arguments[arguments.length - 1]; __sheets.printReceipt(arguments[0], arguments[1]).then(done)", deal_id, receipt_id)
            self.assertTrue(s.wait_for(f"return __sheets.log.some((e) => e.n === {n} && e.event === 'done')", 30))
            # The count is sent after the frame is done; wait for its outcome when the print was used.
            s.wait_for(f"return __sheets.log.some((e) => e.n === {n} && e.event !== 'done')", 3)
            return [e for e in s.execute("return __sheets.log") if e["n"] == n]

        def prints_counted(receipt_id):
            deal = self.call(s, "deal_get", {"id": deal_id})["ok"]
            return next(r for r in deal["receipts"] if r["id"] == receipt_id).get("prints", 0)

        # The original on A5, with the amount in words; counted once.
        events = print_receipt(first)
        self.assertEqual([e["event"] for e in events], ["done", "printed"])
        [original] = self.wait_pdfs(1)
        to_png(original, "receipt-a5-original")
        self.assertEqual(pdf_pages(original), (1, [(420, 595)]))
        text = without_marks(pdf_text(original))
        self.assertIn("وصل قبض", text)
        self.assertIn(without_marks("فقط مئتان وخمسون ألف دينار عراقي لا غير"), text)
        self.assertNotIn("نسخة", text)
        self.assertEqual(prints_counted(first), 1)

        # Printed again: the copy mark (its date is drawn in the data font, see the PNG).
        print_receipt(first)
        [copy] = self.wait_pdfs(2)[1:]
        to_png(copy, "receipt-a5-copy")
        text = without_marks(pdf_text(copy))
        self.assertIn("نسخة —", text)  # pdftotext breaks the mark's runs apart; the PNG shows it whole
        self.assertIn("طبعت", text)
        self.assertEqual(prints_counted(first), 2)

        # The corrected receipt on the 80 mm roll: as long as the measured sheet plus 16 mm.
        s.execute("localStorage.setItem('quarn-receipt-paper', '80mm')")
        print_receipt(second)
        [roll] = self.wait_pdfs(3)[2:]
        to_png(roll, "receipt-80mm-corrected")
        [rule] = [r for r in s.execute("return __sheets.pageRules") if "size: 80mm" in r["rule"]]
        length_mm = int(re.search(r"size: 80mm (\d+)mm", rule["rule"]).group(1))
        self.assertEqual(length_mm, -(-rule["sheetHeight"] * 25.4 // 96) + 16)
        pages, [(width, height)] = pdf_pages(roll)
        self.assertEqual(pages, 1)
        self.assertEqual(width, round(80 / 25.4 * 72))
        self.assertEqual(height, round(length_mm / 25.4 * 72))
        self.assertIn(without_marks("وصل قبض مصحَّح"), without_marks(pdf_text(roll)))
        self.assertEqual(prints_counted(second), 1)

        # A cancelled print dialog: no paper, no count, no new mark.
        marks = s.execute("return localStorage.getItem('quarn-printed-receipts')")
        self.print_to(s, {"cancel": True})
        events = print_receipt(first)
        self.assertEqual([e["event"] for e in events], ["done"])
        self.assertEqual(prints_counted(first), 2)
        self.assertEqual(s.execute("return localStorage.getItem('quarn-printed-receipts')"), marks)
        self.assertEqual(len(os.listdir(self.pdfs)), 3)


if __name__ == "__main__":
    unittest.main()

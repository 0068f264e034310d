"""The finance page in the program's real window, driven over WebDriver: the pending
banner, setting a commission with a partial payment, the totals, printing a receipt to
PDF (the automation build's print setting), a full collection, a receipt correction, a
settlement with its refund, a relist that cancels a deal, and both currencies with the
chart. Deals are seeded with quarn-script. Screenshots in the dark and the light theme
and a PNG of every PDF go to the folder "finance" of QUARN_E2E_OUT for a reviewer.

Run by CTest inside dbus-run-session and xvfb-run, like the first journey.
"""

import datetime
import json
import os
import subprocess
import tempfile
import unittest
import zoneinfo

import preview_print_test as printing
from page_case import BENCH_SEED, CALL_CLOCK, PageCase
from pages_journey_test import SCRIPT_BIN
from preview_print_test import POPPLER, Script, pdf_text, save_property, without_marks
from shell_window_test import AUTOMATION, OUT, WEBDRIVER

SHOTS = os.path.join(OUT, "finance")

# The finance rows and the print sheets, besides the shared page helpers.
FINANCE_HELPERS = """
Object.assign(window.__page, {
  rowPress(title, text) {
    const row = [...document.querySelectorAll('.finance-table tbody tr')].find((r) => r.querySelector('th').textContent.includes(title));
    const button = row && [...row.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
    if (!button) return false;
    button.click();
    return true;
  },
  rowText(title) {
    const row = [...document.querySelectorAll('.finance-table tbody tr')].find((r) => r.querySelector('th').textContent.includes(title));
    return row ? row.textContent : '';
  },
  // The text of every print sheet as it was mounted: the PDF text loses the digits of
  // the data font, so the numbers are read here.
  printed: [],
  watchPrints() {
    new MutationObserver(() => {
      const root = document.querySelector('.print-root');
      if (root && root.textContent && this.printed[this.printed.length - 1] !== root.textContent) this.printed.push(root.textContent);
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
  },
});
"""


def open_finance(case, s):
    """Loads the finance helpers into the signed-in session `s` and opens the finance
    page past its grant, the office code given."""
    s.execute(FINANCE_HELPERS)
    s.execute("__journey.click('.nav-item', 'السعي والمقبوضات')")
    case.wait_text(s, "dialog[open] h2", "الدخول إلى السعي والمقبوضات")
    case.give_code(s, "الدخول إلى السعي والمقبوضات")


def to_png(path, name):
    subprocess.run(["pdftoppm", "-png", "-r", "60", "-singlefile", path, os.path.join(SHOTS, name)], check=True)


def baghdad_today():
    return datetime.datetime.now(zoneinfo.ZoneInfo("Asia/Baghdad")).date()


@unittest.skipUnless(
    AUTOMATION and WEBDRIVER and SCRIPT_BIN and POPPLER, "needs a build with automation, WebKitWebDriver, quarn-script and poppler-utils"
)
class FinancePage(PageCase):
    SHOTS = "finance"

    def setUp(self):
        super().setUp()
        self.pdfs = tempfile.mkdtemp(prefix="quarn-pdf-", dir=self.home.root)

    wait_pdfs = printing.PreviewAndPrint.wait_pdfs
    print_to = printing.PreviewAndPrint.print_to

    def stat(self, s, group, label):
        return self.js(
            s,
            """[...document.querySelectorAll('.finance-stats')][arguments[0]].querySelectorAll('.stat')
                 .values().find((t) => t.textContent.includes(arguments[1])).querySelector('strong').textContent""",
            group,
            label,
        )

    def seed(self):
        script = Script(self.home.data_folder)
        script.run("session_login", {"password": "1234"})
        script.run("office_save", {"office": printing.OFFICE})

        def close(district, price, buyer, phone, currency=None):
            # The office's rate is typed in the commission dialog: a listed property saved
            # with a commission rate brings the debug window down after sign-in (a
            # sanitizer report outside the finance page).
            property_id = save_property(script, district, {"transactionType": "sale", "askingPrice": price})
            closing = {"propertyId": property_id, "expectedVersion": 1, "type": "sale", "amount": price, "period": "monthly",
                       "buyer": buyer, "phone": phone}
            if currency:
                closing["currency"] = currency
            return property_id, script.run("deal_close_public", {"input": closing})["id"]

        _, pending = close("الكرادة", "25000000", "أحمد علي", "07701234567")
        free_property, free = close("المنصور", "40000000", "سعد كريم", "07711112222")
        _, dollars = close("زيونة", "100000", "جون سميث", "07722223333", "USD")
        script.run("access_authorize", {"password": "1234", "scope": "finance"})
        version = lambda deal_id: script.run("deal_get", {"id": deal_id})["version"]  # noqa: E731
        script.run("commission_update", {"id": free, "input": {
            "mode": "rate", "value": "0", "base": "40000000", "months": 0, "start": "", "reason": "بدون سعي", "collection": "none",
            "noCommission": True, "acknowledgeSettlement": False, "expectedVersion": version(free)}})
        script.run("commission_update", {"id": dollars, "input": {
            "mode": "amount", "value": "2000", "base": "100000", "months": 0, "start": "", "reason": "اتفاق المكتب", "collection": "none",
            "noCommission": False, "acknowledgeSettlement": False, "expectedVersion": version(dollars)}})
        script.run("receipt_create", {"id": dollars, "amount": "500", "expectedVersion": version(dollars), "date": None})
        script.run("session_lock")
        script.close()
        return pending, free, free_property

    def test_finance_walk(self):
        pending, _free, free_property = self.seed()
        # Every seeded property is closed, so the directory is empty: wait for the menu.
        s = self.signed_in()
        open_finance(self, s)
        self.wait_text(s, ".finance-todo", "معاملة واحدة بانتظار ضبط السعي؛ إجمالي السعي والمتبقي لا يشملها حتى إكمال بياناتها.")
        self.wait_text(s, ".finance-todo button", "عرض المعاملات (1)")

        # The pending commission, with half of it received now.
        self.assertTrue(s.wait_for("return __page.rowPress('الكرادة', 'ضبط السعي')"), "__page.rowPress('الكرادة', 'ضبط السعي')")
        self.give_code(s, "مراجعة خاصة بالمكتب")
        self.dialog_shows(s, "لم تُسجَّل نسبة للمكتب على هذا العقار. اكتب النسبة أو المبلغ المتفق عليه، أو اختر «بدون سعي».")
        self.ok(s, "__page.type('نسبة المكتب', '2')")
        self.assertIn("500,000", self.js(s, "document.querySelector('dialog[open] .calculation-summary').textContent"))
        self.ok(s, "__page.tick('قُبض جزء من السعي')")
        self.assertTrue(s.wait_for("return !!__page.field('المبلغ المستلم الآن')"))
        self.ok(s, "__page.type('المبلغ المستلم الآن', '250000')")
        self.both_themes(s, "commission-partial")
        self.ok(s, "__page.press('حفظ السعي')")
        self.wait_text(s, ".toast", "تم حفظ سعي المكتب.")
        self.assertTrue(s.wait_for("return !document.querySelector('.finance-todo')"))
        self.assertTrue(s.wait_for("return document.querySelectorAll('.finance-stats')[0].textContent.includes('250,000')"))
        self.assertIn("250,000 د.ع", self.stat(s, 0, "صافي المقبوض خلال الفترة"))
        self.assertIn("250,000 د.ع", self.stat(s, 0, "إجمالي المتبقي للمكتب"))

        # Two total groups, the chart of this month, the numbers table with dollars.
        self.assertEqual(self.js(s, "[...document.querySelectorAll('.currency-stats-title')].map((t) => t.textContent)"), ["بالدينار", "بالدولار"])
        s.execute("document.querySelector('details.finance-chart').open = true")
        self.assertTrue(s.wait_for("return document.querySelectorAll('.chart .chart-column').length === 12"))
        month = baghdad_today().month
        self.assertIn("250,000", self.js(s, f"document.querySelectorAll('.chart .chart-column')[{month - 1}].querySelector('.chart-value').textContent"))
        s.execute("document.querySelector('details.chart-table').open = true")
        self.assertIn("المبلغ ($)", self.js(s, "document.querySelector('.chart-table thead').textContent"))
        self.both_themes(s, "page-both-currencies")
        self.ok(s, "__page.type('ملخص المقبوض', 'year')")
        self.assertTrue(s.wait_for("return !document.querySelector('.stat strong').textContent.includes('…')"))
        self.assertEqual(self.js(s, "document.querySelectorAll('.chart .chart-column').length"), 12)
        s.execute("document.querySelector('details.finance-chart').open = false")

        # The receipt printed twice: the original, then a copy with today's date.
        self.print_to(s, {"folder": self.pdfs})
        s.execute("__page.watchPrints()")
        self.assertTrue(s.wait_for("return __page.rowPress('الكرادة', 'الدفعات')"), "__page.rowPress('الكرادة', 'الدفعات')")
        self.wait_text(s, "dialog[open] h2", "دفعات سعي المكتب")
        self.both_themes(s, "payments")
        self.ok(s, "__page.press('طباعة الوصل')")
        [original] = self.wait_pdfs(1)
        to_png(original, "receipt-a5-original")
        text = without_marks(pdf_text(original))
        self.assertIn("وصل قبض", text)
        self.assertTrue(s.wait_for(f"return __page.printed.some((t) => t.includes({json.dumps(pending[:6].upper() + '-1')}))"))
        self.assertIn(without_marks("فقط مئتان وخمسون ألف دينار عراقي لا غير"), text)
        self.assertTrue(s.wait_for("return !document.querySelector('.print-root')", 30))
        s.execute("localStorage.setItem('quarn-receipt-paper', 'a4')")
        self.ok(s, "__page.press('طباعة الوصل')")
        [copy] = self.wait_pdfs(2)[1:]
        to_png(copy, "receipt-a4-copy")
        today = baghdad_today()
        self.assertIn("نسخة —", without_marks(pdf_text(copy)))  # the PDF text breaks the mark's runs apart
        copy_mark = f"نسخة — طُبعت في {today.day}/{today.month}/{today.year}"
        self.assertTrue(s.wait_for(f"return __page.printed.some((t) => t.replace(/[\\u2066-\\u2069\\u200e\\u200f]/g, '').includes({json.dumps(copy_mark)}))"), copy_mark)
        self.assertTrue(s.wait_for("return !document.querySelector('.print-root')", 30))
        s.execute("localStorage.setItem('quarn-receipt-paper', '80mm')")
        self.ok(s, "__page.press('طباعة الوصل')")
        to_png(self.wait_pdfs(3)[2], "receipt-80mm-copy")
        self.assertTrue(s.wait_for("return !document.querySelector('.print-root')", 30))
        s.execute("localStorage.removeItem('quarn-receipt-paper')")

        # The rest received in full.
        self.ok(s, "__page.press('كامل المتبقي')")
        self.ok(s, "__page.press('تسجيل الدفعة')")
        self.wait_text(s, ".toast", "تم تسجيل الدفعة.")
        self.assertTrue(s.wait_for("return __page.rowText('الكرادة').includes('مكتمل')"))

        # Correcting the first receipt needs the confirmation.
        self.assertTrue(s.wait_for("return __page.rowPress('الكرادة', 'الدفعات')"), "__page.rowPress('الكرادة', 'الدفعات')")
        self.wait_text(s, "dialog[open] h2", "دفعات سعي المكتب")
        self.ok(s, "__page.press('تصحيح الدفعة')")
        self.give_code(s, "التحقق لتصحيح الدفعة")
        self.wait_text(s, "dialog[open] h2", "تصحيح دفعة مسجلة")
        self.ok(s, "__page.type('المبلغ الصحيح للدفعة', '200000')")
        self.ok(s, "__page.press('حفظ تصحيح الدفعة')")
        self.dialog_shows(s, "أكد مراجعة المبلغ الصحيح قبل الحفظ.")
        self.both_themes(s, "correction")
        # The core wants a reason; its refusal stays in the dialog with the values.
        self.ok(s, "__page.tick('راجعت المبلغ الفعلي وأؤكد تصحيح خطأ التسجيل')")
        self.ok(s, "__page.press('حفظ تصحيح الدفعة')")
        self.dialog_shows(s, "اختر دفعة واكتب سبب التصحيح.")
        self.assertEqual(self.js(s, "__page.field('المبلغ الصحيح للدفعة').value"), "200,000")
        self.ok(s, "__page.type('سبب تصحيح الدفعة', 'خطأ في إدخال المبلغ')")
        self.ok(s, "__page.tick('راجعت المبلغ الفعلي وأؤكد تصحيح خطأ التسجيل')")
        self.ok(s, "__page.press('حفظ تصحيح الدفعة')")
        self.wait_text(s, ".toast", "تم تصحيح الدفعة وحفظ قيمتها السابقة.")
        self.assertTrue(s.wait_for("return __page.rowPress('الكرادة', 'الدفعات')"), "__page.rowPress('الكرادة', 'الدفعات')")
        self.dialog_shows(s, "سجل التصحيح (1)")
        self.ok(s, "__page.press('إغلاق')")

        # Lowering the fee below what was received asks for the settlement.
        self.assertTrue(s.wait_for("return __page.rowPress('الكرادة', 'تعديل السعي')"), "__page.rowPress('الكرادة', 'تعديل السعي')")
        self.give_code(s, "مراجعة خاصة بالمكتب")
        self.wait_text(s, "dialog[open] h2", "ضبط سعي المكتب")
        self.ok(s, "__page.type('مبلغ السعي', '300000')")
        self.dialog_shows(s, "بعد التصحيح يصبح واجب الإرجاع")
        self.ok(s, "__page.type('سبب الحفظ أو التعديل', 'تخفيض باتفاق الطرفين')")
        self.ok(s, "__page.press('حفظ السعي')")
        self.dialog_shows(s, "أكد تعديل الاتفاق قبل الحفظ.")
        self.both_themes(s, "commission-settlement")
        self.ok(s, "__page.tick('أؤكد تعديل الاتفاق وإنشاء تسوية بالفرق')")
        self.ok(s, "__page.press('حفظ السعي')")
        self.wait_text(s, ".toast", "تم حفظ سعي المكتب.")
        self.assertTrue(s.wait_for("return __page.rowPress('الكرادة', 'تسجيل إرجاع مبلغ')"))
        self.give_code(s, "التحقق لتسجيل إرجاع مبلغ")
        self.wait_text(s, "dialog[open] h2", "تسجيل إرجاع مبلغ فعلي")
        self.ok(s, "__page.press('إرجاع كامل المبلغ الواجب')")
        self.ok(s, "__page.press('تأكيد تسجيل الإرجاع الفعلي')")
        self.dialog_shows(s, "اكتب سبب الإرجاع وتفاصيله.")
        self.ok(s, "__page.type('سبب وتفاصيل الإرجاع', 'سُلّم الفرق للمشتري نقداً')")
        self.ok(s, "__page.press('تأكيد تسجيل الإرجاع الفعلي')")
        self.wait_text(s, ".toast", "تم تسجيل المبلغ المردود وحفظ أثره.")

        # The deal without commission cancelled and its property listed again.
        self.assertTrue(s.wait_for("return __page.rowPress('المنصور', 'إعادة للمعروض')"))
        self.give_code(s, "التحقق لإعادة العقار")
        self.wait_text(s, "dialog[open] h2", "إعادة العقار للمعروض")
        self.ok(s, "__page.type('نوع الإعادة', 'cancelled')")
        self.assertTrue(s.wait_for("return !!__page.field('مصير السعي المقبوض')"))
        self.ok(s, "__page.type('مصير السعي المقبوض', 'keep')")
        self.ok(s, "__page.type('سبب الإعادة', 'تراجع المشتري')")
        self.ok(s, "__page.press('تأكيد الإعادة')")
        self.dialog_shows(s, "أكد مراجعة المقبوض والمتبقي قبل الإعادة.")
        self.dialog_shows(s, "أكمل الحقول المحددة.")
        self.both_themes(s, "relist")
        self.ok(s, "__page.tick('راجعت المقبوض والمتبقي وفرق التسوية')")
        self.ok(s, "__page.press('تأكيد الإعادة')")
        self.wait_text(s, ".toast", "أُلغيت الصفقة وأُعيد العقار؛ حُفظت حركة الأموال للمراجعة.")
        self.assertTrue(s.wait_for("return __page.rowText('المنصور').includes('صفقة ملغاة')"))
        listed = self.call(s, "property_editor", {"id": free_property})
        self.assertEqual(listed["ok"]["property"]["state"][0] if isinstance(listed["ok"]["property"]["state"], list)
                         else listed["ok"]["property"]["state"]["kind"], "listed")
        self.both_themes(s, "page-after-walk")

    def test_no_commission_on_a_deal_with_receipts(self):
        script = Script(self.home.data_folder)
        script.run("session_login", {"password": "1234"})
        property_id = save_property(script, "الجادرية", {"transactionType": "sale", "askingPrice": "30000000"})
        deal = script.run("deal_close_public", {"input": {"propertyId": property_id, "expectedVersion": 1, "type": "sale",
                                                          "amount": "30000000", "period": "monthly", "buyer": "علي حسن", "phone": "07709998888"}})["id"]
        script.run("access_authorize", {"password": "1234", "scope": "finance"})
        version = lambda: script.run("deal_get", {"id": deal})["version"]  # noqa: E731
        script.run("commission_update", {"id": deal, "input": {
            "mode": "amount", "value": "600000", "base": "30000000", "months": 0, "start": "", "reason": "اتفاق المكتب", "collection": "none",
            "noCommission": False, "acknowledgeSettlement": False, "expectedVersion": version()}})
        script.run("receipt_create", {"id": deal, "amount": "250000", "expectedVersion": version(), "date": None})
        script.run("session_lock")
        script.close()

        s = self.signed_in()
        open_finance(self, s)
        self.assertTrue(s.wait_for("return __page.rowPress('الجادرية', 'تعديل السعي')"), "__page.rowPress('الجادرية', 'تعديل السعي')")
        self.give_code(s, "مراجعة خاصة بالمكتب")
        self.wait_text(s, "dialog[open] h2", "ضبط سعي المكتب")
        self.ok(s, "__page.tick('بدون سعي')")
        # All that was received becomes the settlement, and saving asks for its acknowledgement.
        self.dialog_shows(s, "بعد التصحيح يصبح واجب الإرجاع")
        self.assertIn("250,000", self.js(s, "document.querySelector('dialog[open] .note-banner').textContent"))
        self.ok(s, "__page.type('سبب الحفظ أو التعديل', 'تنازل المكتب عن السعي')")
        self.ok(s, "__page.press('حفظ السعي')")
        self.dialog_shows(s, "أكد تعديل الاتفاق قبل الحفظ.")
        self.ok(s, "__page.tick('أؤكد تعديل الاتفاق وإنشاء تسوية بالفرق')")
        self.both_themes(s, "commission-none-settlement")
        self.ok(s, "__page.press('حفظ السعي')")
        self.wait_text(s, ".toast", "تم حفظ سعي المكتب.")
        stored = self.call(s, "deal_get", {"id": deal})["ok"]
        self.assertEqual(stored["fee"], "0.000", stored)
        # The row now offers to record the money given back.
        refund = ("return [...document.querySelectorAll('.finance-table tbody tr')].some((r) => r.querySelector('th').textContent.includes('الجادرية')"
                  " && [...r.querySelectorAll('button')].some((b) => b.textContent.trim() === 'تسجيل إرجاع مبلغ'))")
        self.assertTrue(s.wait_for(refund), self.js(s, "__page.rowText('الجادرية')"))
        self.both_themes(s, "page-after-no-commission")


@unittest.skipUnless(
    AUTOMATION and WEBDRIVER and BENCH_SEED and os.environ.get("QUARN_FINANCE_PERF") == "1",
    "figures only on request (QUARN_FINANCE_PERF=1, QUARN_BENCH_SEED naming quarn-bench-seed)",
)
class FinancePageFigures(PageCase):
    """The finance page over the finance benchmark's 20,000 deals with 3 receipts each:
    from the input to the new rows painted, 20 times each; "finance-figures.json"."""

    SHOTS = "finance"
    RUNS = 20

    def test_figures(self):
        self.seed_bench_rows("finance", 20000)
        s = self.signed_in()
        s.execute(CALL_CLOCK)
        rows = "document.querySelectorAll('.finance-table tbody tr').length > 0"
        busy = ".table-wrap[inert]"
        figures = {}
        s.execute("__journey.click('.nav-item', 'السعي والمقبوضات')")
        self.wait_text(s, "dialog[open] h2", "الدخول إلى السعي والمقبوضات")
        self.ok(s, "__page.type('رمز المكتب', '1234')")
        figures["first answer, from the code given"] = [self.measure(s, "__page.press('متابعة')", rows, busy, limit_ms=120000)]
        self.shot(s, "figures-first")
        shown = "document.querySelector('.finance-table tbody tr, .empty')"
        pressed = "document.querySelector('.finance-quick-filters [aria-pressed=true]').textContent.startsWith({})"
        labels = self.js(s, "[...document.querySelectorAll('.finance-quick-filters button')].map((b) => b.textContent.replace(/ \\(.*$/, ''))")
        for label in labels[1:]:
            to_filter, to_all = [], []
            for _ in range(self.RUNS):
                to_filter.append(self.measure(s, f"__page.press({json.dumps(label)}, '.finance-quick-filters')",
                                              f"{pressed.format(json.dumps(label))} && {shown}", busy))
                to_all.append(self.measure(s, "__page.press('الكل', '.finance-quick-filters')",
                                           f"{pressed.format(json.dumps('الكل'))} && {rows}", busy))
            figures[f"quick filter {label}"] = to_filter
            figures[f"quick filter الكل after {label}"] = to_all
        for field, value in [("تصفية حسب المعاملة", "rent"), ("حالة المستحقات", "complete")]:
            runs = []
            for _ in range(self.RUNS):
                runs.append(self.measure(s, f"__page.type({json.dumps(field)}, {json.dumps(value)})",
                                         f"__page.field({json.dumps(field)}).value === {json.dumps(value)} && {shown}", busy))
                self.measure(s, f"__page.type({json.dumps(field)}, '')", rows, busy)
            figures[f"select {field} = {value}"] = runs
        pager = "document.querySelector('.pager [aria-live]').textContent"
        nxt = "document.querySelector('.pager button[aria-label=\"الصفحة التالية\"]').click()"
        previous = nxt.replace("التالية", "السابقة")
        figures["next page"] = [self.measure(s, nxt, f"{pager}.startsWith('صفحة {n + 2} ')", busy) for n in range(self.RUNS)]
        # The last page of a search with a few pages, and the search itself timed from its call.
        search = "document.querySelector('#main-content input[type=search]')"
        set_search = (
            "const i = " + search + "; Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(i, {});"
            " i.dispatchEvent(new Event('input', {{ bubbles: true }}));"
        )
        found = "[...document.querySelectorAll('.finance-table tbody tr')].every((r) => r.textContent.includes('زبون 199'))"
        runs = []
        for _ in range(self.RUNS):
            self.measure(s, set_search.format("''"), f"{rows} && !{found}", busy)
            runs.append(self.measure(s, set_search.format(json.dumps("زبون 199")), f"{rows} && {found}", busy, since="finance_page"))
        figures["search, from its call"] = runs
        pages = int(self.js(s, pager).split(" من ")[-1])
        for page in range(2, pages):
            self.measure(s, nxt, f"{pager}.startsWith('صفحة {page} ')", busy)
        runs = []
        for _ in range(self.RUNS):
            runs.append(self.measure(s, nxt, f"{pager}.startsWith('صفحة {pages} ')", busy))
            self.measure(s, previous, f"{pager}.startsWith('صفحة {pages - 1} ')", busy)
        figures[f"last page ({pages} of the search)"] = runs
        self.report_figures(s, "finance-figures.json", figures, self.RUNS)


if __name__ == "__main__":
    unittest.main()

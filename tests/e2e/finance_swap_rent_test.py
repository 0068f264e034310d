"""The finance page in the program's real window over a swap and a rent seeded with
quarn-script: the swap's commission waits for its base (the swap's amount is the
property's estimated value, no base), then shows its figures once a base is typed;
the rent's monthly commission over its months, and its relist figures up to the
return date, with return dates the page refuses. Screenshots in the dark and the
light theme go to the folder "finance" of QUARN_E2E_OUT for a reviewer.

Run by CTest inside dbus-run-session and xvfb-run, like the first journey.
"""

import datetime
import json
import unittest

import preview_print_test as printing
from finance_page_test import baghdad_today, open_finance
from page_case import PageCase
from pages_window import NEEDS
from preview_print_test import Script, save_property

SWAP = "الأعظمية"
RENT = "الجادرية"


def months_after(day, n):
    """The day `n` months after `day` (before it for a negative `n`), held to the 28th
    so that every month has it."""
    index = day.year * 12 + day.month - 1 + n
    return datetime.date(index // 12, index % 12 + 1, min(day.day, 28))


def shown(day):
    return f"{day.day}/{day.month}/{day.year}"


@unittest.skipUnless(*NEEDS)
class FinanceSwapAndRent(PageCase):
    SHOTS = "finance"

    def seed(self):
        script = Script(self.home.data_folder)
        script.run("session_login", {"password": "1234"})
        script.run("office_save", {"office": printing.OFFICE})
        # The office's rate of 2 stays pending on the swap, which has no base yet.
        swap_property = save_property(script, SWAP, {"transactionType": "swap", "askingPrice": "150000000", "swap": {"mode": "direct"}},
                                      {"commissionRate": "2"})
        rent_property = save_property(script, RENT, {"transactionType": "rent", "askingPrice": "1000000", "rentPaymentPeriod": "monthly"})
        ids = []
        for property_id, kind, amount, extra in [(swap_property, "swap", "150000000", {"swap": {"mode": "direct"}}),
                                                 (rent_property, "rent", "1000000", {})]:
            closing = {"propertyId": property_id, "expectedVersion": 1, "type": kind, "amount": amount, "period": "monthly",
                       "buyer": "علي حسن", "phone": "07701112233", **extra}
            ids.append(script.run("deal_close_public", {"input": closing})["id"])
        script.run("session_lock")
        script.close()
        return ids

    def figures(self, s):
        """The relist dialog's figures as {term: value}."""
        return self.js(s, """Object.fromEntries([...__page.root().querySelectorAll('.relist-figures dt')]
                               .map((dt) => [dt.textContent, dt.nextElementSibling.textContent.replace(/[\\u2066-\\u2069]/g, '')]))""")

    def test_swap_and_rent_walk(self):
        swap, rent = self.seed()
        s = self.signed_in()
        open_finance(self, s)
        self.wait_text(s, ".finance-todo button", "عرض المعاملات (2)")

        # The swap: no one-press collection while its base is missing; the dialog names it.
        self.assertTrue(s.wait_for(f"return __page.rowText({json.dumps(SWAP)}).includes('اتفاق البدل')"))
        self.assertFalse(self.js(s, f"__page.rowText({json.dumps(SWAP)}).includes('تسجيل قبض كامل السعي')"))
        self.ok(s, f"__page.rowPress({json.dumps(SWAP)}, 'ضبط السعي')")
        self.give_code(s, "مراجعة خاصة بالمكتب")
        self.wait_text(s, "dialog[open] h2", "ضبط سعي المكتب")
        self.dialog_shows(s, "النسبة المسجلة جاهزة للمراجعة. اكتب مبلغ الأساس لحساب السعي، ثم اختر حالة القبض واحفظ.")
        self.assertEqual(self.js(s, "__page.field('مبلغ الأساس لحساب السعي').value"), "")
        self.assertEqual(self.js(s, "__page.field('نسبة المكتب').value"), "2")
        self.assertIn("—", self.js(s, "__page.root().querySelector('.calculation-summary').textContent"))
        self.ok(s, "__page.press('حفظ السعي')")
        self.dialog_shows(s, "مبلغ الأساس يجب أن يكون أكبر من صفر.")
        self.dialog_shows(s, "راجع الحقل المحدد.")
        self.both_themes(s, "swap-without-base")
        # A base agreed with the office: 2 % of 100,000,000.
        self.ok(s, "__page.type('مبلغ الأساس لحساب السعي', '100000000')")
        self.assertTrue(s.wait_for("return __page.root().querySelector('.calculation-summary').textContent.includes('2,000,000')"))
        self.both_themes(s, "swap-with-base")
        self.ok(s, "__page.press('حفظ السعي')")
        self.wait_text(s, ".toast", "تم حفظ سعي المكتب.")
        self.assertTrue(s.wait_for(f"return __page.rowText({json.dumps(SWAP)}).includes('تم البدل')"))
        self.assertIn("2,000,000", self.js(s, f"__page.rowText({json.dumps(SWAP)})"))
        saved = self.call(s, "deal_get", {"id": swap})["ok"]
        self.assertEqual((saved["fee"], saved["commissionBase"], saved["commissionPending"]), ("2000000.000", "100000000.000", False))

        # The rent: 500,000 a month for 12 months from two months ago.
        today = baghdad_today()
        start = months_after(today, -2)
        self.ok(s, f"__page.rowPress({json.dumps(RENT)}, 'ضبط السعي')")
        self.give_code(s, "مراجعة خاصة بالمكتب")
        self.wait_text(s, "dialog[open] h2", "ضبط سعي المكتب")
        self.dialog_shows(s, "لم تُسجَّل نسبة للمكتب على هذا العقار.")
        self.ok(s, "__page.type('السعي الشهري', '500000')")
        self.ok(s, "__page.type('مدة السعي بالأشهر', '12')")
        self.ok(s, f"__page.type('بداية احتساب السعي', {json.dumps(shown(start))})")
        summary = "__page.root().querySelector('.calculation-summary').textContent.replace(/[\\u2066-\\u2069]/g, '')"
        self.assertTrue(s.wait_for(f"return {summary}.includes('6,000,000')"), self.js(s, summary))
        self.assertIn("للشهر الكامل", self.js(s, summary))
        # Half the monthly rent warns of nothing, whatever the commission's months.
        self.assertNotIn("أكبر من الإيجار الشهري", self.js(s, "__page.dialogText()"))
        self.assertIn(shown(start), self.js(s, summary))
        self.both_themes(s, "rent-commission")
        self.ok(s, "__page.press('حفظ السعي')")
        self.wait_text(s, ".toast", "تم حفظ سعي المكتب.")
        self.assertTrue(s.wait_for(f"return __page.rowText({json.dumps(RENT)}).includes('شهرياً')"))
        self.assertIn("6,000,000", self.js(s, f"__page.rowText({json.dumps(RENT)})"))
        self.assertTrue(s.wait_for("return !document.querySelector('.finance-todo')"))

        # Relisted as available: the commission stops at the return date.
        self.ok(s, f"__page.rowPress({json.dumps(RENT)}, 'إعادة للمعروض')")
        self.give_code(s, "التحقق لإعادة العقار")
        self.wait_text(s, "dialog[open] h2", "إعادة العقار للمعروض")
        self.ok(s, "__page.type('نوع الإعادة', 'available')")
        tomorrow = today + datetime.timedelta(days=1)
        before_start = start - datetime.timedelta(days=1)
        # One whole month after the start, before today.
        returned = months_after(start, 1)
        confirm = "[...__page.root().querySelectorAll('button')].find((b) => b.textContent.trim() === 'تأكيد الإعادة').disabled"
        for typed, refusal in [
            (shown(tomorrow), "اكتب تاريخ إعادة صحيحاً لا يكون في المستقبل."),
            (shown(before_start), f"تاريخ الإعادة لا يسبق {start.isoformat()}. راجع تاريخ الصفقة أو بداية الإيجار."),
        ]:
            self.ok(s, f"__page.type('تاريخ الإعادة', {json.dumps(typed)})")
            self.dialog_shows(s, refusal)
            self.assertTrue(self.js(s, confirm), typed)
        self.ok(s, f"__page.type('تاريخ الإعادة', {json.dumps(shown(returned))})")
        self.assertTrue(s.wait_for(f"return !{confirm}"))
        figures = self.figures(s)
        self.assertEqual(list(figures), ["المستحق بعد الإعادة", "المقبوض فعلياً", "المتبقي السابق"], figures)
        for term, amount in [("المستحق بعد الإعادة", "500,000"), ("المقبوض فعلياً", "0"), ("المتبقي السابق", "500,000")]:
            self.assertEqual(figures[term].replace("د.ع", "").strip(), amount, figures)
        self.ok(s, "__page.type('سبب الإعادة', 'أخلى المستأجر العقار')")
        self.ok(s, "__page.tick('راجعت المقبوض والمتبقي، والمالك والسعر المعلن')")
        self.both_themes(s, "rent-relist")
        self.ok(s, "__page.press('تأكيد الإعادة')")
        self.wait_text(s, ".toast", "أُعيد العقار للمعروض وحُفظت معاملته السابقة.")
        self.assertTrue(s.wait_for(f"return __page.rowText({json.dumps(RENT)}).includes('أعيد للمعروض — الصفقة محفوظة')"))
        relisted = self.call(s, "deal_get", {"id": rent})["ok"]
        self.assertEqual((relisted["fee"], relisted["returnedOn"]), ("500000.000", returned.isoformat()))


if __name__ == "__main__":
    unittest.main()

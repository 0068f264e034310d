"""The deal dialog in the program's real window, driven over WebDriver: a sale linked to
an open client request (with its field checks, the zeros warning and the end of the
request), the owner's data behind the office code and its revocation, a sale below the
floor price with the private prices, and a swap closed with a counterpart listing; the
toast's "ضبط السعي الآن" leads to the commission dialog. The data is the developer
configuration's demonstration set, seeded with quarn-script --developer. Screenshots in
the dark and the light theme go to the folder "deal" of QUARN_E2E_OUT for a reviewer.

Run by CTest inside dbus-run-session and xvfb-run, like the first journey.
"""

import json
import unittest
import uuid

from page_case import PageCase
from pages_journey_test import SCRIPT_BIN
from preview_print_test import Script, save_property
from shell_window_test import AUTOMATION, WEBDRIVER

SUITING = "أحمد الموافق"
SUITING_PHONE = "07705556677"
PAIR_OWNER = "صاحب عقار البياع"
PHONE_MESSAGE = "رقم الهاتف غير صحيح. اكتب المحمول 11 رقماً يبدأ بـ 07، أو رقماً أرضياً من 7 إلى 15 رقماً."
LONG_FLOOR = "المبلغ المتفق عليه أقل من أدنى سعر مقبول لهذا العقار، فلا تُغلق الصفقة به."
SHORT_FLOOR = "المبلغ المتفق عليه أقل من أدنى سعر مقبول المبيّن في «الأسعار الخاصة»."

# The cards of the directory and the rows of the dialog's lists.
DEAL_HELPERS = """
Object.assign(window.__page, {
  card(text) { return [...document.querySelectorAll('.property-card')].find((c) => c.textContent.includes(text)) || null; },
  openDeal(text) {
    const card = this.card(text);
    const button = card && [...card.querySelectorAll('.card-actions .button')].find((b) => b.textContent.includes('إغلاق صفقة'));
    if (!button) return false;
    button.click();
    return true;
  },
  rows() { return [...this.root().querySelectorAll('.counterpart-list > li')]; },
  rowPress(text, label) {
    const row = this.rows().find((r) => r.textContent.includes(text));
    const button = row && [...row.querySelectorAll('button')].find((b) => b.textContent.trim() === label);
    if (!button || button.disabled) return false;
    button.click();
    return true;
  },
  value(label) { const el = this.field(label); return el ? el.value : null; },
  closeTop() { this.root().querySelector('.dialog-header .button').click(); },
});
"""


def request(name, phone, property_type="land"):
    return {
        "id": str(uuid.uuid4()),
        "name": name,
        "phone": phone,
        "type": "sale",
        "propertyType": property_type,
        "period": "monthly",
        "min": "",
        "max": "250000000",
        "maxArea": "",
        "priceAllowance": "",
        "areaAllowance": "",
        "criteria": {},
        "active": True,
        "notes": "",
    }


@unittest.skipUnless(AUTOMATION and WEBDRIVER and SCRIPT_BIN, "needs a build with automation, WebKitWebDriver and quarn-script")
class DealDialog(PageCase):
    SHOTS = "deal"

    def setUp(self):
        super().setUp()
        script = Script(self.home.data_folder, developer=True)
        script.run("session_login", {"password": "1234"})
        self.assertEqual(script.run("dev_seed_demo"), {"added": True})
        save_property(script, "الدورة", {"transactionType": "sale", "askingPrice": "300000000"}, {"floorPrice": "280000000"})
        save_property(
            script,
            "البياع",
            {"transactionType": "swap", "askingPrice": "185000000", "swap": {"mode": "direct"}},
            {"ownerName": PAIR_OWNER, "ownerPhone": "07712345678"},
        )
        # Eight open sale requests; the fifth suits demo-property-1 (a house of 210,000,000).
        self.requests = [request(f"زبون أرض {n}", f"0780000000{n}") for n in range(1, 5)]
        self.requests.append(request(SUITING, SUITING_PHONE, "house"))
        self.requests += [request(f"زبون أرض {n}", f"0780000000{n}") for n in range(6, 9)]
        self.assertEqual(script.run("dev_seed_scenarios", {"clients": self.requests}), {"added": False})
        script.run("session_lock")
        script.close()

    def walk_in(self):
        s = self.signed_in(".list-meta", "في المعروضات")
        s.execute(DEAL_HELPERS)
        return s

    def open_deal(self, s, district, title):
        self.assertTrue(s.wait_for(f"return __page.openDeal({json.dumps(district)})"), district)
        self.wait_text(s, "dialog[open] > .dialog-header h2", title)

    def gone(self, s, district):
        self.assertTrue(s.wait_for(f"return !__page.card({json.dumps(district)})"), f"{district} is still listed")

    def review(self, s):
        self.ok(s, "__page.press('مراجعة وتثبيت الصفقة')")

    def confirm(self, s):
        self.review(s)
        self.wait_text(s, "dialog[open] > .dialog-header h2", "تأكيد إغلاق الصفقة")
        self.ok(s, "__page.press('تأكيد الصفقة')")

    def test_sale_linked_to_a_request(self):
        s = self.walk_in()
        self.open_deal(s, "المنصور", "إغلاق صفقة · بيع")
        self.assertEqual(self.js(s, "__page.value('سعر البيع النهائي')"), "210,000,000")

        # The owner's data behind the code; closing the dialog takes the grant back.
        self.ok(s, "__page.press('بيانات المالك')")
        self.give_code(s, "بيانات المالك")
        self.dialog_shows(s, "مالك تجريبي 1")
        self.dialog_shows(s, " لا توجد مستندات مرفقة.")
        self.both_themes(s, "owner-panel")
        s.execute("__page.closeTop()")
        self.assertTrue(s.wait_for("return !document.querySelector('dialog[open]')"))
        forbidden = lambda: self.call(s, "property_owner", {"id": "demo-property-1"}).get("error", {}).get("code") == "FORBIDDEN"  # noqa: E731
        self.assertTrue(self.home.wait_until(forbidden, 10), "the owner grant outlived the dialog")
        self.assertEqual(self.call(s, "access_status", {"scope": "owner:demo-property-1"}), {"ok": {"granted": False}})

        # The checks of the party, then the zeros warning; going back keeps every value.
        self.open_deal(s, "المنصور", "إغلاق صفقة · بيع")
        self.ok(s, "__page.type('رقم الهاتف', '123')")
        self.review(s)
        self.dialog_shows(s, "اكتب اسم المشتري.")
        self.dialog_shows(s, PHONE_MESSAGE)
        self.assertTrue(s.wait_for("return document.activeElement === __page.field('اسم المشتري')"))
        self.ok(s, "__page.type('اسم المشتري', 'سعد كريم')")
        self.ok(s, "__page.type('رقم الهاتف', '07701234567')")
        self.ok(s, "__page.type('سعر البيع النهائي', '2000000000')")
        self.review(s)
        self.wait_text(s, "dialog[open] > .dialog-header h2", "تأكيد إغلاق الصفقة")
        self.dialog_shows(s, "المبلغ النهائي بعيد جداً عن السعر المعلن (")
        self.dialog_shows(s, "). تأكد من عدد الأصفار قبل التأكيد.")
        self.ok(s, "__page.press('الرجوع للمراجعة')")
        self.assertTrue(s.wait_for("return __page.root().querySelector('.dialog-header h2').textContent === 'إغلاق صفقة · بيع'"))
        self.assertEqual(
            self.js(s, "['سعر البيع النهائي', 'اسم المشتري', 'رقم الهاتف'].map((l) => __page.value(l))"),
            ["2,000,000,000", "سعد كريم", "07701234567"],
        )
        self.ok(s, "__page.type('سعر البيع النهائي', '210000000')")

        # The request picker: the suiting request first, six rows at most.
        self.ok(s, "__page.press('اختيار من طلبات الزبائن')")
        self.assertTrue(s.wait_for("return __page.rows().length === 6"))
        first = self.js(s, "__page.rows()[0].textContent")
        self.assertIn(SUITING, first)
        self.assertIn("مطابق لهذا العقار", first)
        self.dialog_shows(s, "تظهر أول 6 طلبات؛ اكتب جزءاً من الاسم أو الرقم لتضييق القائمة.")
        self.both_themes(s, "sale-request-picker")
        self.ok(s, f"__page.rowPress({json.dumps(SUITING)}, 'اختيار')")
        self.assertEqual(self.js(s, "[__page.value('اسم المشتري'), __page.value('رقم الهاتف')]"), [SUITING, SUITING_PHONE])
        self.dialog_shows(s, f"من طلبات الزبائن: {SUITING}")
        self.both_themes(s, "sale-with-request")

        self.review(s)
        self.wait_text(s, "dialog[open] > .dialog-header h2", "تأكيد إغلاق الصفقة")
        self.dialog_shows(s, "تُسجَّل المعاملة ضمن العقارات المنجزة، ويتوقف ظهور العقار في المعروضات.")
        self.ok(s, "__page.press('تأكيد الصفقة')")
        self.wait_text(s, "dialog[open] > .dialog-header h2", "إنهاء طلب الزبون؟")
        self.ok(s, "__page.press('إنهاء الطلب')")
        self.wait_text(s, ".toast", f"أُغلقت الصفقة وانتهى طلب {SUITING}.")
        self.gone(s, "المنصور")
        clients = self.call(s, "clients_list")["ok"]
        self.assertEqual([c["active"] for c in clients if c["name"] == SUITING], [False])

        # The toast's action opens the commission of the closed deal on the finance page.
        self.ok(s, "__page.press('ضبط السعي الآن', '.toast')")
        self.give_code(s, "الدخول إلى السعي والمقبوضات")
        self.give_code(s, "مراجعة خاصة بالمكتب")
        self.wait_text(s, "dialog[open] > .dialog-header h2", "ضبط سعي المكتب", 30)

    def test_below_the_floor_price(self):
        s = self.walk_in()
        self.open_deal(s, "الدورة", "إغلاق صفقة · بيع")
        self.ok(s, "__page.type('سعر البيع النهائي', '250000000')")
        self.ok(s, "__page.type('اسم المشتري', 'سعد كريم')")
        self.ok(s, "__page.type('رقم الهاتف', '07701234567')")
        self.confirm(s)
        self.dialog_shows(s, LONG_FLOOR)
        self.assertTrue(s.wait_for("return !!__page.root().querySelector('.alert button')"))
        self.both_themes(s, "below-floor")
        self.ok(s, "__page.press('عرض أدنى سعر مقبول')")
        self.give_code(s, "أدنى سعر مقبول")
        self.dialog_shows(s, "الأسعار الخاصة")
        self.dialog_shows(s, "280,000,000")
        self.confirm(s)
        self.dialog_shows(s, SHORT_FLOOR)
        self.assertEqual(self.js(s, "__page.value('سعر البيع النهائي')"), "250,000,000")
        self.both_themes(s, "below-floor-prices")

    def test_swap_with_a_counterpart(self):
        s = self.walk_in()
        self.open_deal(s, "البياع", "إغلاق صفقة · بدل")
        self.assertTrue(s.wait_for("return __page.rowPress('الحارثية', 'اختيار العقار')"))
        self.ok(s, f"__page.type('اسم مالك هذا العقار', {json.dumps(PAIR_OWNER)})")
        self.ok(s, "__page.type('رقم هاتف المالك', '07712345678')")
        self.ok(s, "__page.type('اسم الطرف المقابل', 'مالك الحارثية')")
        self.ok(s, "__page.type('رقم الهاتف', '07800000006')")
        self.both_themes(s, "swap-counterpart")
        self.review(s)
        self.wait_text(s, "dialog[open] > .dialog-header h2", "تأكيد إغلاق الصفقة")
        self.dialog_shows(s, f" يُغلق معه في صفقة ثانية طرفها {PAIR_OWNER}، ولكل صفقة سعيها.")
        self.both_themes(s, "swap-confirmation")
        self.ok(s, "__page.press('تأكيد الصفقة')")
        self.wait_text(s, ".toast", "أُغلق العقاران بصفقتي بدل ونُقلتا إلى السعي والمقبوضات.")
        self.gone(s, "البياع")
        self.gone(s, "الحارثية")

        s.close()
        self.assertTrue(self.home.wait_until(lambda: not self.home.lock_held(), 20))
        script = Script(self.home.data_folder)
        script.run("session_login", {"password": "1234"})
        script.run("access_authorize", {"password": "1234", "scope": "finance"})
        deals = script.run("deals_list")
        script.close()
        self.assertEqual(len(deals), 2)
        [pair] = [d for d in deals if d["propertyId"] == "demo-property-6"]
        [first] = [d for d in deals if d["propertyId"] != "demo-property-6"]
        self.assertEqual(pair["buyer"], PAIR_OWNER)
        self.assertEqual((first["buyer"], first["swapPair"], pair["swapPair"]), ("مالك الحارثية", pair["id"], first["id"]))
        self.assertEqual({d["type"] for d in deals}, {"swap"})


if __name__ == "__main__":
    unittest.main()

"""Editing a property, the automatic lock and the notification bell in the program's
real window, driven over WebDriver, with data seeded by quarn-script. The calls the
page sends are read from the automation build's call log (QUARN_CALL_LOG). Screens go
to the folder "property-editor" of QUARN_E2E_OUT, the speed figures a user feels to
"property-editor/speed.txt" (written, never asserted).
"""

import base64
import datetime
import json
import os
import shutil
import statistics
import tempfile
import unittest

from pages_window import NEEDS, OUT, PagesWindow, main_window_id, write_figures
from property_form_test import FORM_HELPERS, png

SHOTS = os.path.join(OUT, "property-editor")
CHANGED = "تغيّر العقار. افتح آخر نسخة قبل التعديل."
OWNER_KEYS = {"ownerName", "ownerPhone", "documents", "floorPrice"}

EDITOR_HELPERS = FORM_HELPERS + """
window.__edit = {
  code(value) {
    const input = document.querySelector('dialog[open] input[type=password]');
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    document.querySelector('dialog[open] button[type=submit]').click();
  },
  submit() { document.querySelector('.property-form button[type=submit]').click(); },
  saveDisabled() { return document.querySelector('.property-form button[type=submit]').disabled; },
  names() { return [...document.querySelectorAll('.attachment-list li bdi')].map((b) => b.textContent); },
};
"""


def sale(district, price, extra=None):
    input_ = {
        "specifications": {"propertyType": "house", "district": district, "areaSqm": "250"},
        "offer": {"transactionType": "sale", "askingPrice": price},
        "ownerName": "أبو علي",
        "ownerPhone": "07701234567",
        "commissionRate": "2.5",
    }
    input_.update(extra or {})
    return ("property_save", {"id": None, "input": input_})


def baghdad_today():
    return (datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(hours=3)).date()


class EditorWindow(PagesWindow):
    shots_folder = SHOTS

    def setUp(self):
        super().setUp()
        self.files = tempfile.mkdtemp(prefix="quarn-editor-")
        self.addCleanup(shutil.rmtree, self.files, True)

    def upload(self, names, role="public", width=640, height=480):
        """Uploads PNG files through quarn-script; answers their media ids."""
        ids = []
        for i, name in enumerate(names):
            with open(png(os.path.join(self.files, f"{i}.png"), width, height, seed_byte=i), "rb") as f:
                data = base64.b64encode(f.read()).decode()
            [begun] = self.seed(("media_begin", {"name": name, "mime": "image/png", "role": role}))
            media = begun["ok"]["id"]
            self.seed(("media_chunk", {"id": media, "offset": 0, "data": data}), ("media_finish", {"id": media}))
            ids.append(media)
        return ids

    def listed(self):
        [answer] = self.seed(("properties_list_compact", {}))
        return answer["ok"]["rows"]

    def open_editor(self, s, district):
        s.execute(
            f"""const card = [...document.querySelectorAll('.property-card')].find((c) => c.textContent.includes({json.dumps(district)}));
            [...card.querySelectorAll('.button')].find((b) => b.textContent.trim() === 'تعديل').click();"""
        )
        self.wait_text(s, "h1", "تعديل العقار")
        self.wait_js(s, "!__edit.saveDisabled()")

    def leave_to_directory(self, s):
        s.execute("__journey.click('.nav-item', 'دليل العقارات')")
        if s.wait_for("return !!document.querySelector('dialog[open]')", 2):
            s.execute("__journey.click('dialog[open] .button', 'مغادرة دون حفظ')")
        self.wait_js(s, "!!document.querySelector('.property-card')")

    def revokes_since(self, start):
        return [c["scope"] for c in self.calls()[start:] if c["command"] == "access_revoke"]


@unittest.skipUnless(*NEEDS)
class PropertyEditor(EditorWindow):
    def test_edit_price_guarded_sections_and_revocations(self):
        [deed] = self.upload(["سند.png"], role="document")
        self.seed(sale("الكرادة", "150000000", {"documents": [deed], "floorPrice": "120000000.000"}))
        [row] = self.listed()
        pid = row[0]
        s = self.start(EDITOR_HELPERS)
        self.open_editor(s, "الكرادة")
        self.assertEqual(s.execute("return __journey.field('نسبة المكتب').value"), "2.5")
        self.assertIsNone(s.execute("return __journey.field('اسم المالك') || null"))
        s.execute("document.querySelector('.section-locked').scrollIntoView({ block: 'start' }); scrollBy(0, -90)")
        self.shots(s, "editor-locked-sections")

        # A new price only: no owner or price keys go out, and the stored ones stay.
        start = len(self.calls())
        s.execute("__journey.fill('السعر المعلن', '175000000'); __edit.submit();")
        self.wait_text(s, ".toast", "تم حفظ التعديلات.")
        self.wait_text(s, ".property-card", "175,000,000")
        saves = [c for c in self.calls()[start:] if c["command"] == "property_save"]
        self.assertEqual(len(saves), 1)
        self.assertFalse(OWNER_KEYS & set(saves[0]["inputKeys"]), saves[0])
        self.assertIn("expectedVersion", saves[0]["inputKeys"])
        self.assertTrue(self.home.wait_until(lambda: len(self.revokes_since(start)) == 2, 10))
        self.assertEqual(sorted(self.revokes_since(start)), [f"owner:{pid}", f"prices:{pid}"])
        [_, owner, _] = self.beside(s, ("access_authorize", {"password": "1234", "scope": f"owner:{pid}"}), ("property_owner", {"id": pid}), ("access_revoke", {"scope": f"owner:{pid}"}))
        self.assertEqual((owner["ok"]["ownerName"], owner["ok"]["ownerPhone"]), ("أبو علي", "07701234567"))
        self.assertEqual([f["id"] for f in owner["ok"]["files"]], [deed])

        # The owner section: a wrong code keeps it closed, the right one fills it.
        self.open_editor(s, "الكرادة")
        s.execute("__journey.click('.property-form .button', 'عرض بيانات المالك')")
        self.wait_text(s, "dialog[open] h2", "بيانات المالك")
        s.execute("__edit.code('0000')")
        self.wait_js(s, "!!document.querySelector('dialog[open] .field-error, dialog[open] [role=alert]')")
        self.assertIsNone(s.execute("return __journey.field('اسم المالك') || null"))
        s.execute("__edit.code('1234')")
        self.wait_js(s, "!!__journey.field('اسم المالك') && !document.querySelector('dialog[open]')")
        self.assertEqual(s.execute("return [__journey.field('اسم المالك').value, __journey.field('رقم هاتف المالك').value]"), ["أبو علي", "07701234567"])
        self.assertEqual(s.execute("return __edit.names()"), ["سند.png"])

        # Sale to rent waits for the prices code; giving up keeps the sale.
        s.execute("__journey.fill('نوع المعاملة', 'rent')")
        self.wait_text(s, "dialog[open] h2", "التحقق لتغيير المعاملة وإعادة ضبط الأسعار")
        self.shots(s, "transaction-change-code")
        s.execute("__journey.click('dialog[open] .button', 'تراجع')")
        self.wait_js(s, "!document.querySelector('dialog[open]')")
        self.assertEqual(s.execute("return __journey.field('نوع المعاملة').value"), "sale")
        s.execute("__journey.fill('نوع المعاملة', 'rent')")
        self.wait_js(s, "!!document.querySelector('dialog[open] input[type=password]')")
        s.execute("__edit.code('1234')")
        self.wait_js(s, "!!__journey.field('أدنى سعر مقبول') && !document.querySelector('dialog[open]')")
        self.assertEqual(s.execute("return [__journey.field('نوع المعاملة').value, __journey.field('الإيجار').value, __journey.field('أدنى سعر مقبول').value]"), ["rent", "", ""])
        start = len(self.calls())
        s.execute("__journey.fill('الإيجار', '750000'); __edit.submit();")
        self.wait_text(s, ".toast", "تم حفظ التعديلات.")
        [save] = [c for c in self.calls()[start:] if c["command"] == "property_save"]
        self.assertTrue({"ownerName", "ownerPhone", "documents", "floorPrice"} <= set(save["inputKeys"]))
        self.assertTrue(self.home.wait_until(lambda: len(self.revokes_since(start)) == 2, 10))
        self.assertEqual(sorted(self.revokes_since(start)), [f"owner:{pid}", f"prices:{pid}"])
        [_, prices, _] = self.beside(s, ("access_authorize", {"password": "1234", "scope": f"prices:{pid}"}), ("property_prices", {"id": pid}), ("access_revoke", {"scope": f"prices:{pid}"}))
        self.assertIsNone(prices["ok"].get("floorPrice"))

        # Cancelling hands both grants back too, opened or not.
        self.open_editor(s, "الكرادة")
        start = len(self.calls())
        s.execute("__journey.click('.property-form .button', 'تراجع')")
        self.wait_js(s, "!!document.querySelector('.property-card')")
        self.assertTrue(self.home.wait_until(lambda: len(self.revokes_since(start)) == 2, 10))
        self.assertEqual(sorted(self.revokes_since(start)), [f"owner:{pid}", f"prices:{pid}"])

    def test_title_and_place_follow_what_is_shown(self):
        self.seed(sale("الكرادة", "150000000", {"floorPrice": "120000000.000"}))
        s = self.start(EDITOR_HELPERS)

        def titled(text):
            self.assertTrue(s.wait_for(f"return document.title === {json.dumps('QUARN | ' + text)}", 10), s.title())
            self.assertEqual(self.text(s, ".topbar > div"), text if text != "تعديل العقار" else "دليل العقارات/تعديل العقار")
            main_window_id("QUARN | " + text)  # the window's own title

        self.open_editor(s, "الكرادة")
        titled("تعديل العقار")
        # Each guarded section opens where it is: the page keeps its place and the field
        # the button gave way to has the focus.
        for button, field in (("عرض بيانات المالك", "owner-name"), ("أدنى سعر مقبول", "floor-price")):
            before = s.execute(
                f"""const b = [...document.querySelectorAll('.property-form .section-unlock')].find((e) => e.textContent.includes({json.dumps(button)}));
                b.scrollIntoView({{ block: 'center' }}); b.focus(); b.click(); return scrollY;"""
            )
            self.assertGreater(before, 200)
            self.wait_js(s, "!!document.querySelector('dialog[open] input[type=password]')")
            s.execute("__edit.code('1234')")
            self.wait_js(s, f"document.activeElement && document.activeElement.id === {json.dumps(field)}", 10, f"{field} never took the focus")
            self.painted(s)
            after = s.execute("const r = document.activeElement.getBoundingClientRect(); return { y: scrollY, top: r.top, bottom: r.bottom, height: innerHeight }")
            self.assertLess(abs(after["y"] - before), after["height"] / 2, after)
            self.assertTrue(0 <= after["top"] and after["bottom"] <= after["height"], after)
        s.execute("document.querySelector('#owner-name').scrollIntoView({ block: 'center' })")
        self.shots(s, "editor-owner-opened")

        # Left by its cancel button, then by the sidebar: the page shown names the title.
        s.execute("__journey.click('.property-form .button', 'تراجع')")
        self.wait_js(s, "!!document.querySelector('.property-card')")
        titled("دليل العقارات")
        self.shots(s, "directory-after-editor")
        self.open_editor(s, "الكرادة")
        titled("تعديل العقار")
        s.execute("__journey.click('.nav-item', 'الأرشيف')")
        self.wait_text(s, "h1", "الأرشيف")
        titled("الأرشيف")
        s.execute("__journey.click('.nav-item', 'طلبات الزبائن')")
        self.wait_text(s, "h1", "طلبات الزبائن")
        titled("طلبات الزبائن")

    def test_a_stale_version_keeps_the_values_until_opened_again(self):
        self.seed(sale("المنصور", "200000000"))
        [row] = self.listed()
        pid, version = row[0], row[1]
        s = self.start(EDITOR_HELPERS)
        self.open_editor(s, "المنصور")
        # Another writer changes the property meanwhile.
        self.beside(s, ("property_save", {"id": pid, "input": {"specifications": {"propertyType": "house", "district": "المنصور", "areaSqm": "260"}, "offer": {"transactionType": "sale", "askingPrice": "200000000"}, "commissionRate": "2.5", "expectedVersion": version}}))
        s.execute("__journey.fill('الوصف الدقيق', 'قرب الجامع'); __journey.fill('السعر المعلن', '210000000');")
        start = len(self.calls())
        for n in (1, 2):
            s.execute("__edit.submit()")
            self.assertTrue(self.home.wait_until(lambda: sum(c["command"] == "property_save" for c in self.calls()[start:]) == n, 20))
            self.wait_js(s, "!document.querySelector('.property-form button[type=submit]').getAttribute('aria-busy')")
            self.wait_text(s, ".property-form .alert", CHANGED)
            self.assertEqual(s.execute("return [__journey.field('الوصف الدقيق').value, __journey.field('السعر المعلن').value]")[0], "قرب الجامع")
        self.leave_to_directory(s)
        self.open_editor(s, "المنصور")
        self.assertEqual(s.execute("return __journey.field('المساحة').value"), "260")
        s.execute("__journey.fill('السعر المعلن', '210000000'); __edit.submit();")
        self.wait_text(s, ".toast", "تم حفظ التعديلات.")

    def test_refused_reads_keep_the_form_closed(self):
        self.seed(sale("زيونة", "90000000"), sale("اليرموك", "95000000"))
        rows = self.listed()
        gone = next(r[0] for r in rows if "زيونة" in json.dumps(r, ensure_ascii=False))
        s = self.start(EDITOR_HELPERS)
        # Deleted by another writer after the list was read.
        self.beside(
            s,
            ("property_archive", {"id": gone, "reason": "باعه المالك"}),
            ("access_authorize", {"password": "1234", "scope": f"delete:{gone}"}),
            ("property_remove_archived", {"id": gone, "expectedVersion": 2}),
        )
        s.execute(
            """const card = [...document.querySelectorAll('.property-card')].find((c) => c.textContent.includes('زيونة'));
            [...card.querySelectorAll('.button')].find((b) => b.textContent.trim() === 'تعديل').click();"""
        )
        self.wait_js(s, "!!document.querySelector('.property-form .alert')")
        self.assertTrue(s.execute("return __edit.saveDisabled()"))
        self.assertTrue(s.execute("return [...document.querySelectorAll('.property-form .button')].find((b) => b.textContent.includes('عرض بيانات المالك')).disabled"))
        s.execute("__journey.click('.property-form .button', 'تراجع')")
        self.wait_js(s, "!!document.querySelector('.property-card')")

        # The session locked between the code and the owner read: the section stays closed.
        self.open_editor(s, "اليرموك")
        s.execute("__journey.click('.property-form .button', 'عرض بيانات المالك')")
        self.wait_js(s, "!!document.querySelector('dialog[open] input[type=password]')")
        s.execute("__edit.code('1234'); setTimeout(() => window.__QUARN__.quarn_call('session_lock', {}), 30);")
        self.wait_js(s, "!document.querySelector('dialog[open]') || !!document.querySelector('dialog[open] .field-error')")
        if s.execute("return !!document.querySelector('dialog[open]')"):
            self.skipTest("the lock reached the core before the code; the refusal stayed in the dialog")
        self.wait_js(s, "!!document.querySelector('.property-form .alert')")
        self.assertIsNone(s.execute("return __journey.field('اسم المالك') || null"))


@unittest.skipUnless(*NEEDS)
class EditorPhotos(EditorWindow):
    def test_thirty_stored_photos_cover_and_one_new_upload_with_speed(self):
        ids = self.upload([f"صورة {i:02}.png" for i in range(30)], width=960, height=640)
        self.seed(sale("الجادرية", "300000000", {"media": ids}))
        [row] = self.listed()
        pid = row[0]
        [_, autolock] = self.seed(("autolock_set", {"minutes": 5}), ("autolock_get", {}))
        self.assertEqual(autolock["ok"]["minutes"], 5)
        s = self.start(EDITOR_HELPERS)

        # From the press of "تعديل" to the frame that shows the loaded form.
        open_ms = []
        for _ in range(5):
            open_ms.append(
                s.execute_async(
                    """const done = arguments[arguments.length - 1];
                    const card = [...document.querySelectorAll('.property-card')].find((c) => c.textContent.includes('الجادرية'));
                    const start = performance.now();
                    const seen = () => {
                      const button = document.querySelector('.property-form button[type=submit]');
                      if (button && !button.disabled && document.querySelectorAll('.attachment-list li').length === 8) {
                        observer.disconnect();
                        requestAnimationFrame(() => requestAnimationFrame((t) => done(t - start)));
                      }
                    };
                    const observer = new MutationObserver(seen);
                    observer.observe(document.body, { subtree: true, childList: true, attributes: true });
                    [...card.querySelectorAll('.button')].find((b) => b.textContent.trim() === 'تعديل').click();"""
                )
            )
            self.leave_to_directory(s)
        self.open_editor(s, "الجادرية")
        self.wait_js(s, "document.querySelectorAll('.attachment-list li').length === 8")
        self.assertEqual(s.execute("return __edit.names()"), [f"صورة {i:02}.png" for i in range(8)])
        srcs = s.execute("return [...document.querySelectorAll('.attachment-list img')].map((i) => i.getAttribute('src'))")
        self.assertTrue(all(src.endswith("?size=card") for src in srcs), srcs)
        self.assertIn(f"/media/{ids[0]}?size=card", srcs[0])
        s.execute("document.querySelector('.attachment-list').scrollIntoView({ block: 'center' })")
        self.wait_js(s, "[...document.querySelectorAll('.attachment-list img')].every((i) => i.complete && i.naturalWidth > 0)")
        self.wait_text(s, ".pager", "30")

        key_ms = self.keys(s, 12)
        # The reminder read that the 60 s poll makes, started by the focus event it shares.
        poll_ms = []
        for _ in range(5):
            s.execute("window.dispatchEvent(new Event('focus'))")
            poll_ms.append(self.keys(s, 1)[0])

        # Removing the cover makes the next image the cover; one new photo is added.
        s.execute("document.querySelector('.attachment-list li .button.ghost').click()")
        self.assertEqual(s.execute("return __edit.names()[0]"), "صورة 01.png")
        self.assertTrue(s.execute("return document.querySelector('.attachment-list li .button').textContent === 'صورة الغلاف'"))
        new = png(os.path.join(self.files, "جديدة.png"), seed_byte=99)
        picker = s._call("POST", "/element", {"using": "xpath", "value": "//label[contains(@class,'upload')][.//span[text()='اختيار صور أو فيديوهات العقار']]//input[@type='file']"})
        s._call("POST", f"/element/{next(iter(picker.values()))}/value", {"text": new})
        self.wait_text(s, ".pager", "30")
        s.execute("__edit.submit()")
        self.wait_text(s, ".toast", "تم حفظ التعديلات.", 60)
        [editor] = self.beside(s, ("property_editor", {"id": pid}))
        stored = [m["id"] for m in editor["ok"]["media"]]
        self.assertEqual(stored[:29], ids[1:])
        self.assertEqual(editor["ok"]["media"][29]["name"], "جديدة.png")

        lines = [
            "property with 30 stored photos (960 × 640 PNG), release of the card thumbnails through the media scheme",
            f"'تعديل' to the painted loaded form: median {statistics.median(open_ms):.1f} ms, worst {max(open_ms):.1f} ms (of {len(open_ms)})",
            f"typed key to its painted value, the 1 s lock check running: median {statistics.median(k for k, _ in key_ms):.1f} ms, worst {max(k for k, _ in key_ms):.1f} ms (of {len(key_ms)})",
            f"typed key right after a reminder read starts: median {statistics.median(k for k, _ in poll_ms):.1f} ms, worst {max(k for k, _ in poll_ms):.1f} ms (of {len(poll_ms)})",
        ]
        write_figures(SHOTS, lines)

    def keys(self, s, n):
        """`n` keys typed into the district field, each ~300 ms apart so that the lock's
        checks fall among them; answers [ms from the key's time stamp, ms from the
        handler] to the frame after the one that shows each."""
        out = []
        for _ in range(n):
            s.execute(
                """window.__paint = null;
                const field = __journey.field('الحي / المنطقة');
                field.focus();
                field.addEventListener('keydown', (e) => {
                  const pressed = e.timeStamp, handled = performance.now();
                  requestAnimationFrame(() => requestAnimationFrame((t) => (window.__paint = [t - pressed, t - handled])));
                }, { once: true });"""
            )
            element = next(iter(s._call("GET", "/element/active").values()))
            s._call("POST", f"/element/{element}/value", {"text": "ة"})
            self.assertTrue(s.wait_for("return window.__paint !== null", 10))
            out.append(s.execute("return window.__paint"))
            s.wait_for("return false", 0.3)
        return out


@unittest.skipUnless(*NEEDS)
class AutomaticLock(EditorWindow):
    def advance(self, s, ms):
        # A fresh activity first, so the idle time is `ms` plus less than one check.
        s.execute("window.dispatchEvent(new Event('keydown')); window.__quarnIdleClock.advance(arguments[0]);", ms)

    def watch_titles(self, s):
        s.execute(
            """window.__titles = [];
            new MutationObserver(() => {
              const h = document.querySelector('dialog[open] h2');
              const t = h && h.textContent.replace(/[\\u2066-\\u2069]/g, '');
              if (t && window.__titles[window.__titles.length - 1] !== t) window.__titles.push(t);
            }).observe(document.body, { subtree: true, childList: true, characterData: true });"""
        )

    def test_warning_lock_hold_and_kept_draft(self):
        self.seed(("autolock_set", {"minutes": 5}), sale("الأعظمية", "80000000"))
        s = self.start(EDITOR_HELPERS)
        self.wait_js(s, "!!window.__quarnIdleClock", 10, "the automation hook of the idle clock is missing")
        self.watch_titles(s)
        self.advance(s, 270_000)
        self.wait_text(s, "dialog[open] h2", "سيُقفل البرنامج بعد")
        self.assertEqual(s.execute("return window.__titles[0]"), "سيُقفل البرنامج بعد 30 ثانية")
        self.shots(s, "autolock-warning")
        # Moving the mouse does not stop the countdown; the button does.
        for _ in range(3):
            s.execute("for (const t of ['pointermove', 'mousemove']) window.dispatchEvent(new MouseEvent(t, { clientX: 200, clientY: 200 }))")
            s.wait_for("return false", 0.7)
        self.wait_js(s, "window.__titles.length >= 3")
        self.assertTrue(s.execute("return !!document.querySelector('dialog[open]')"))
        s.execute("__journey.click('dialog[open] .button', 'متابعة العمل')")
        self.wait_js(s, "!document.querySelector('dialog[open]')")
        self.advance(s, 300_000)
        self.wait_text(s, ".login-card", "أُقفل البرنامج تلقائياً بعد 5 دقائق دون استخدام.", 10)

        # An unsaved edit of an existing property never locks.
        self.sign_in(s)
        self.open_editor(s, "الأعظمية")
        s.execute("__journey.fill('الوصف الدقيق', 'قرب الجسر')")
        self.advance(s, 900_000)
        s.wait_for("return false", 3)
        self.assertFalse(s.execute("return !!document.querySelector('dialog[open]') || !!document.querySelector('.login-card')"))

        # The new-property form with data locks, saying the draft stays, and offers it again.
        self.leave_to_directory(s)
        s.execute("__journey.click('.nav-item', 'إضافة عقار')")
        self.wait_js(s, "!!__journey.field('الحي / المنطقة')")
        s.execute("__journey.fill('الحي / المنطقة', 'البنوك')")
        self.wait_text(s, ".form-actions [role=status]", "حُفظت المسودة على هذا الجهاز")
        self.advance(s, 271_000)
        self.wait_text(s, "dialog[open] p", "تبقى مسودة العقار الجديد محفوظة على هذا الجهاز.")
        self.advance(s, 30_000)
        self.wait_text(s, ".login-card", "أُقفل البرنامج تلقائياً بعد 5 دقائق دون استخدام.", 10)
        self.sign_in(s)
        s.execute("__journey.click('.nav-item', 'إضافة عقار')")
        self.wait_text(s, "h2", "لديك مسودة عقار غير مكتملة")


@unittest.skipUnless(*NEEDS)
class NotificationBell(EditorWindow):
    def client(self, n, name, phone):
        record = {
            "id": f"{n:08x}-0000-4000-8000-{n:012x}",
            "name": name,
            "phone": phone,
            "type": "sale",
            "propertyType": "house",
            "period": "monthly",
            "min": "0.000",
            "max": "200000000.000",
            "maxArea": "",
            "priceAllowance": "0.000",
            "areaAllowance": "0.000",
            "criteria": {"district": "الكرادة"},
            "active": True,
        }
        return ("client_save", {"client": record})

    def test_due_reminder_badge_popup_actions_and_restart(self):
        self.seed(self.client(1, "سارة", "07701230001"), self.client(2, "مريم", "07701230002"))
        a, b = f"{1:08x}-0000-4000-8000-{1:012x}", f"{2:08x}-0000-4000-8000-{2:012x}"
        today = baghdad_today().isoformat()
        self.seed(("reminder_set", {"clientId": a, "date": today, "note": "شقة في الكرادة"}))
        s = self.start(EDITOR_HELPERS)
        self.wait_js(s, "document.querySelector('.notify-count')?.textContent === '1'")
        self.assertEqual(s.execute("return document.querySelector('.notify-bell').getAttribute('aria-label')"), "الإشعارات، إشعار واحد غير مقروء")
        # The 1.2 s delay itself is timed on fake timers in the pages' tests.
        self.wait_js(s, "!!document.querySelector('.notify-popup')", 10)
        self.wait_text(s, ".notify-popup", "متابعة طلب سارة")
        self.shots(s, "bell-popup")

        # Popped once per computer: after a restart only the badge remains.
        s = self.restart(s, EDITOR_HELPERS)
        self.wait_js(s, "document.querySelector('.notify-count')?.textContent === '1'")
        s.wait_for("return false", 3)
        self.assertFalse(s.execute("return !!document.querySelector('.notify-popup')"))

        s.execute("document.querySelector('.notify-bell').click()")
        self.wait_js(s, "!!document.querySelector('.notify-panel') && !document.querySelector('.notify-count')")
        self.assertEqual(s.execute("return document.querySelector('.notify-bell').getAttribute('aria-label')"), "الإشعارات")
        self.shots(s, "bell-panel")
        s.execute("__journey.click('.notify-panel .button', 'تأجيل التذكير')")
        s.execute("__journey.click('.notify-panel .reminder-postpone .button', '3 أيام')")
        due = (baghdad_today() + datetime.timedelta(days=3))
        self.wait_text(s, ".notify-panel [role=status]", f"أُجّل تذكير طلب سارة إلى {due.day}/{due.month}/{due.year}.")

        # A second reminder, ended from the panel.
        self.call(s, "reminder_set", {"clientId": b, "date": today, "note": "", "operationId": "5b0e7c1e-9d6a-4c1b-8f7e-2a3b4c5d6e7f"})
        s.execute("window.dispatchEvent(new Event('quarn:reminders-changed'))")
        self.wait_text(s, ".notify-panel", "متابعة طلب مريم")
        s.execute("__journey.click('.notify-panel .button', 'إنهاء التذكير')")
        self.wait_text(s, ".notify-panel [role=status]", "أُنهي تذكير طلب مريم.")


if __name__ == "__main__":
    unittest.main()

"""Adding a property in the program's real window, driven over WebDriver: the form with
its photos picked through the file input, the draft that survives closing the window,
the checks that send nothing, saves that fail without losing anything, and the fields
that take no key while a save runs. Screens go
to the folder "property-form" of QUARN_E2E_OUT, and the speed figures a user feels to
"property-form/speed.txt".

Run by CTest inside dbus-run-session and xvfb-run, like the journey test; the data is
seeded with quarn-script. The tests that upload files skip while the core does not
know the media upload commands yet.
"""

import json
import os
import shutil
import struct
import subprocess
import tempfile
import time
import unittest
import zlib

from pages_journey_test import HELPERS, SCRIPT_BIN, seed
from shell_window_test import AUTOMATION, OUT, QUARN_BIN, WEBDRIVER, Home
from webdriver import Driver
from pages_window import main_window_id, write_figures
from x11close import request_close

SHOTS = os.path.join(OUT, "property-form")
ADDED = "تمت إضافة العقار. الخطوة التالية: سجّل طلب زبون ليعرض البرنامج العقارات المطابقة له."
FILE_MISSING = "أحد الملفات لم يعد متاحاً. أعد إضافته ثم احفظ."

# More helpers in the page: the field whose label starts with a text, setting its
# value (a select or an input), and reading the draft record straight from IndexedDB.
FORM_HELPERS = """
Object.assign(window.__journey, {
  field(label) {
    const found = [...document.querySelectorAll('.property-form label')].find((l) => l.textContent.replace(' *', '').trim().startsWith(label));
    return found && document.getElementById(found.htmlFor);
  },
  fill(label, value) {
    const input = __journey.field(label);
    const proto = input instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value').set.call(input, value);
    input.dispatchEvent(new Event(input instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
  },
  draftRecord(done) {
    const open = indexedDB.open('quarn-property-draft-v1', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('drafts');
    open.onerror = () => done('open failed');
    open.onsuccess = () => {
      const get = open.result.transaction('drafts').objectStore('drafts').get('new');
      get.onsuccess = () => { open.result.close(); done(get.result === undefined ? null : { area: get.result.rawCounts.areaSqm, pictures: get.result.pictures.length }); };
      get.onerror = () => done('read failed');
    };
  },
});
"""


def png(path, width=64, height=48, seed_byte=0, noise=False):
    """Writes a valid PNG file: a colour ramp, or random noise (which compresses badly)."""
    rows = []
    for y in range(height):
        row = bytes(os.urandom(width * 3)) if noise else bytes(((x + y + seed_byte) * 5) % 256 for x in range(width * 3))
        rows.append(b"\x00" + row)
    body = zlib.compress(b"".join(rows), 1)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) + chunk(b"IDAT", body) + chunk(b"IEND", b""))
    return path


def sale(district, area, extra=None, price="150000000"):
    specs = {"propertyType": "house", "district": district, "areaSqm": area, **(extra or {})}
    return ("property_save", {"id": None, "input": {"specifications": specs, "offer": {"transactionType": "sale", "askingPrice": price}}})


@unittest.skipUnless(AUTOMATION and WEBDRIVER and SCRIPT_BIN, "needs a build with automation, WebKitWebDriver and quarn-script")
class AddProperty(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.close)
        os.makedirs(SHOTS, exist_ok=True)
        self.files = tempfile.mkdtemp(prefix="quarn-picks-")
        self.addCleanup(shutil.rmtree, self.files, True)
        self.driver = Driver(WEBDRIVER, self.home.env, os.path.join(OUT, f"webdriver-{self.id()}.txt"))
        self.addCleanup(self.driver.stop)

    # ---- steps -------------------------------------------------------------------

    def seed(self, *commands):
        seed(self.home.data_folder, [("session_login", {"password": "1234"}), *commands, ("session_lock", {})])

    def open(self):
        s = self.driver.session(QUARN_BIN)
        self.assertTrue(s.wait_for("return document.readyState === 'complete' && !!document.querySelector('.login-card h1')", 60))
        s.execute(HELPERS)
        s.execute(FORM_HELPERS)
        s.execute("__journey.type('.login-card input', '1234'); __journey.click('.login-card button[type=submit]')")
        self.assertTrue(s.wait_for("return !!document.querySelector('.nav-item, .rules-card')", 30))
        s.execute("__journey.click('.rules-card button', 'موافق، ابدأ')")
        self.assertTrue(s.wait_for("return !!document.querySelector('.nav-item') && !document.querySelector('.loading')", 30))
        return s

    def needs_uploads(self, s):
        answer = s.execute_async(
            """const done = arguments[arguments.length - 1];
            window.__QUARN__.quarn_call('media_cancel', { id: '00000000-0000-4000-8000-000000000000' }).then(() => done('ok'), (e) => done(e.code));"""
        )
        if answer == "UNKNOWN_COMMAND":
            self.skipTest("the core does not know the media upload commands yet")

    def call(self, s, command, payload):
        return s.execute_async(
            """const done = arguments[arguments.length - 1];
            window.__QUARN__.quarn_call(arguments[0], arguments[1]).then((a) => done({ ok: a }), (e) => done({ err: e }));""",
            command,
            payload,
        )

    def add_page(self, s):
        s.execute("__journey.click('.nav-item', 'إضافة عقار')")
        self.assertTrue(s.wait_for("return !!document.querySelector('.property-form') || [...document.querySelectorAll('h2')].some((h) => h.textContent.includes('لديك مسودة'))", 20))

    def fill_required(self, s):
        s.execute(
            """__journey.fill('نوع العقار', 'apartment');
            __journey.fill('الحي / المنطقة', 'الكرادة');
            __journey.fill('المساحة (م²)', '250 م²');
            __journey.fill('السعر المعلن (د.ع)', '1.5 مليون');
            __journey.fill('اسم المالك', 'أبو علي');
            __journey.fill('رقم هاتف المالك', '07701234567');"""
        )

    def pick(self, s, label, paths):
        picker = s._call("POST", "/element", {"using": "xpath", "value": f"//label[contains(@class,'upload')][.//span[text()='{label}']]//input[@type='file']"})
        element = next(iter(picker.values()))
        s._call("POST", f"/element/{element}/value", {"text": "\n".join(paths)})

    def photos(self, *names, **kw):
        return [png(os.path.join(self.files, n), seed_byte=i, **kw) for i, n in enumerate(names)]

    def wait_text(self, s, selector, text, timeout=20):
        found = s.wait_for(
            f"return [...document.querySelectorAll({json.dumps(selector)})].some((el) => el.textContent.replace(/[\\u2066-\\u2069]/g, '').includes({json.dumps(text)}))",
            timeout,
        )
        self.assertTrue(found, f"{selector} never showed {text!r}")

    def names(self, s):
        return s.execute("return [...document.querySelectorAll('.attachment-list li bdi')].map((b) => b.textContent)")

    def shot(self, s, name):
        # Lazy thumbnails that came into view have loaded, then two animation frames.
        s.wait_for("return [...document.querySelectorAll('.attachment-list img')].every((i) => i.complete)", 10)
        s.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))")
        theme = s.execute("return document.documentElement.dataset.theme")
        with open(os.path.join(SHOTS, f"{name}-{theme}.png"), "wb") as f:
            f.write(s.screenshot())

    def shots(self, s, name):
        """The screen in the current theme and in the other one, then back."""
        self.shot(s, name)
        s.execute("document.querySelector('.topbar-tools > button.button').click()")
        s.wait_for("return true", 1)
        self.shot(s, name)
        s.execute("document.querySelector('.topbar-tools > button.button').click()")

    def media_files(self):
        folder = os.path.join(self.home.data_folder, "media")
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

    def close_window(self, s):
        request_close(main_window_id())
        self.wait_text(s, "dialog[open]", "العقار لم يُضف بعد")
        try:
            s.execute("__journey.click('dialog[open] .button.primary', 'إغلاق البرنامج')")
        except Exception:  # the window may be gone before the answer comes back
            pass
        self.assertTrue(self.home.wait_until(lambda: not self.home.lock_held(), 20))
        # The program is gone; a new driver starts the next session.
        self.driver.stop()
        self.driver = Driver(WEBDRIVER, self.home.env, os.path.join(OUT, f"webdriver-{self.id()}-2.txt"))
        self.addCleanup(self.driver.stop)

    def type_key(self, s, label, key):
        """Types `key` into the field labelled `label` as the keyboard does; answers the
        field's value after it."""
        s.execute("__journey.field(arguments[0]).focus()", label)
        element = next(iter(s._call("GET", "/element/active").values()))
        s._call("POST", f"/element/{element}/value", {"text": key})
        return s.execute("return __journey.field(arguments[0]).value", label)

    def key_paint(self, s):
        """Types one key into the district field; answers [ms from the key's time stamp,
        ms from the page's handler] to the frame after the one that shows it."""
        s.execute(
            """window.__paint = null;
            const field = __journey.field('الحي / المنطقة');
            field.focus();
            field.addEventListener('keydown', (e) => {
              const pressed = e.timeStamp;
              const handled = performance.now();
              requestAnimationFrame(() => requestAnimationFrame((t) => (window.__paint = [t - pressed, t - handled])));
            }, { once: true });"""
        )
        element = next(iter(s._call("GET", "/element/active").values()))
        s._call("POST", f"/element/{element}/value", {"text": "ة"})
        self.assertTrue(s.wait_for("return window.__paint !== null", 10))
        return s.execute("return window.__paint")

    def keys_between_writes(self, s, n):
        """`n` keys, each after the draft write of the one before settled."""
        keys = []
        for _ in range(n):
            keys.append(self.key_paint(s))
            self.assertTrue(s.wait_for("return (document.querySelector('.form-actions [role=status]') || {}).textContent === 'حُفظت المسودة على هذا الجهاز'", 60))
        return keys

    # ---- tests ---------------------------------------------------------------------

    def test_add_with_three_photos_the_third_the_cover(self):
        self.seed()
        s = self.open()
        self.needs_uploads(s)
        self.add_page(s)
        self.assertEqual(s.execute("return document.activeElement === __journey.field('نوع العقار')"), True)
        self.fill_required(s)
        self.wait_text(s, ".amount-preview", "1,500,000 د.ع")
        # Large enough that the card thumbnail (480 × 320 box) is made, not the original shown.
        self.pick(s, "اختيار صور أو فيديوهات العقار", self.photos("أمام.png", "صالة.png", "حديقة.png", width=960, height=640))
        self.assertTrue(s.wait_for("return document.querySelectorAll('.attachment-list li').length === 3"))
        s.execute("document.querySelectorAll('.attachment-list li')[2].querySelector('button').click()")
        self.assertEqual(self.names(s), ["حديقة.png", "أمام.png", "صالة.png"])
        s.execute("__journey.click('.property-form button[type=submit]')")
        self.wait_text(s, ".toast", ADDED, 60)
        self.assertTrue(s.wait_for("return !!document.querySelector('.property-card .card-cover img')", 20))
        cover = s.execute("return document.querySelector('.property-card .card-cover img').getAttribute('src')")
        listed = self.call(s, "properties_list_compact", {})["ok"]
        pid = listed["rows"][0][0]
        editor = self.call(s, "property_editor", {"id": pid})["ok"]
        self.assertEqual([m["name"] for m in editor["media"]], ["حديقة.png", "أمام.png", "صالة.png"])
        self.assertIn(f"/media/{editor['media'][0]['id']}", cover)
        # The card address answers the card thumbnail through the media scheme.
        self.assertTrue(s.wait_for("const img = document.querySelector('.property-card .card-cover img'); return img.complete && img.naturalWidth === 480", 30))
        self.shot(s, "added-card")

    def test_draft_survives_closing_the_window(self):
        self.seed()
        s = self.open()
        self.add_page(s)
        s.execute("__journey.fill('الحي / المنطقة', 'الكرادة'); __journey.fill('المساحة (م²)', '250 م²')")
        self.pick(s, "اختيار صور أو فيديوهات العقار", self.photos("واجهة.png", "مطبخ.png"))
        self.assertTrue(s.wait_for("return document.querySelectorAll('.attachment-list li').length === 2"))
        self.close_window(s)

        s = self.open()
        self.add_page(s)
        self.wait_text(s, "h2", "لديك مسودة عقار غير مكتملة")
        self.wait_text(s, ".draft-saved-at", "آخر حفظ: ")
        self.shots(s, "draft-choice")
        s.execute("__journey.click('.button.primary', 'استكمال المسودة')")
        self.assertTrue(s.wait_for("return !!__journey.field('المساحة (م²)')"))
        self.assertEqual(s.execute("return __journey.field('المساحة (م²)').value"), "250 م²")
        self.assertEqual(self.names(s), ["واجهة.png", "مطبخ.png"])

        # Leave for later, come back and throw the draft away.
        s.execute("__journey.click('.nav-item', 'دليل العقارات')")
        self.wait_text(s, "dialog[open]", "العقار لم يُضف بعد")
        s.execute("__journey.click('dialog[open] .button.primary', 'متابعة لاحقاً')")
        self.add_page(s)
        self.wait_text(s, "h2", "لديك مسودة عقار غير مكتملة")
        s.execute("__journey.click('.button', 'حذف المسودة وبدء جديد')")
        self.assertTrue(s.wait_for("return !!__journey.field('المساحة (م²)')"))
        self.assertEqual(s.execute("return __journey.field('المساحة (م²)').value"), "")
        self.assertEqual(self.names(s), [])
        self.assertIsNone(s.execute_async("__journey.draftRecord(arguments[0])"))

    def test_bad_input_sends_nothing(self):
        archived = sale("المنصور", "300", {"sectionNumber": "12", "plotNumber": "34"})
        self.seed(archived)
        listed = self.call_seeded_id()
        seed(self.home.data_folder, [("session_login", {"password": "1234"}), ("property_archive", {"id": listed, "reason": "باعه المالك"}), ("session_lock", {})])
        s = self.open()
        self.add_page(s)
        self.fill_required(s)
        s.execute("__journey.fill('المساحة (م²)', '0'); __journey.fill('اسم المالك', ''); __journey.fill('غرف النوم', '2.5')")
        self.assertFalse(s.execute("return document.querySelector('details.more-details').open"))
        s.execute("__journey.click('.property-form button[type=submit]')")
        self.wait_text(s, ".field-error", "اكتب المساحة بالأمتار المربعة، مثل 200 أو 250.5.")
        self.wait_text(s, "details.more-details .field-error", "أدخل عدداً صحيحاً غير سالب.")
        self.assertTrue(s.execute("return document.querySelector('details.more-details').open"))
        self.wait_text(s, ".error-summary", "3 حقول تحتاج تصحيحاً")
        s.execute("document.querySelector('.error-summary').click()")
        self.assertTrue(s.wait_for("return document.activeElement === __journey.field('المساحة (م²)')"))
        self.shots(s, "error-count")

        s.execute(
            """__journey.fill('المساحة (م²)', '250'); __journey.fill('اسم المالك', 'أبو علي'); __journey.fill('غرف النوم', '3');
            __journey.fill('رقم المقاطعة', '١٢'); __journey.fill('رقم القطعة', '034');
            __journey.click('.property-form button[type=submit]');"""
        )
        self.wait_text(s, ".field-error", " · مؤرشف).")
        number = listed[:6].upper()
        s.execute(f"__journey.click('.plot-clash', 'فتح العقار {number}')")
        self.assertTrue(s.wait_for("return !!document.querySelector('dialog[open]')"))
        s.execute("document.querySelector('dialog[open] .dialog-header button').click()")

        pdf = os.path.join(self.files, "سند.pdf")
        with open(pdf, "wb") as f:
            f.write(b"%PDF-1.4\n%%EOF\n")
        self.pick(s, "إضافة صور السند والهويات", [pdf, *self.photos("هوية.png")])
        self.wait_text(s, ".property-form .alert", "لم يُضف: سند.pdf. تقبل المستندات الخاصة الصور فقط.")
        self.assertEqual(self.names(s), ["هوية.png"])
        # Nothing reached the core: one property, no media.
        self.assertEqual(len(self.call(s, "properties_list_compact", {})["ok"]["rows"]), 1)
        self.assertEqual(self.media_files(), [])

    def call_seeded_id(self):
        run = subprocess.run(
            [SCRIPT_BIN, "--data", self.home.data_folder],
            input="\n".join(json.dumps({"command": c, "payload": p}) for c, p in [("session_login", {"password": "1234"}), ("properties_list_compact", {})]).encode(),
            capture_output=True,
            timeout=60,
        )
        answer = json.loads(run.stdout.decode().splitlines()[-1])
        return answer["ok"]["rows"][0][0]

    def test_similarity_dialog_and_attachment_pager(self):
        self.seed(sale("الكرادة", "250", {"propertyType": "apartment", "landmark": "قرب الجامع"}))
        s = self.open()
        self.add_page(s)
        self.fill_required(s)
        s.execute("__journey.fill('الوصف الدقيق وأقرب نقطة دالة', 'قرب الجامع')")
        self.pick(s, "اختيار صور أو فيديوهات العقار", self.photos(*[f"صورة {i}.png" for i in range(1, 10)]))
        self.assertTrue(s.wait_for("return !!document.querySelector('.property-form .pager')"))
        s.execute("document.querySelector('.property-form .pager').scrollIntoView({ block: 'center' })")
        self.shots(s, "attachment-pager")
        s.execute("__journey.click('.property-form button[type=submit]')")
        self.wait_text(s, "dialog[open]", "يوجد عقار مشابه — راجع قبل الحفظ")
        self.wait_text(s, "dialog[open]", "في الدليل سجل واحد مشابه.")
        self.shots(s, "similarity")

    def test_failed_upload_loses_nothing_and_a_refused_save_keeps_its_uploads(self):
        self.seed()
        s = self.open()
        self.add_page(s)
        self.fill_required(s)
        [gone] = self.photos("مؤقتة.png")
        self.pick(s, "اختيار صور أو فيديوهات العقار", [gone])
        self.assertTrue(s.wait_for("return document.querySelectorAll('.attachment-list li').length === 1"))
        os.remove(gone)
        s.execute("__journey.click('.property-form button[type=submit]')")
        self.wait_text(s, ".property-form .alert", FILE_MISSING, 30)
        for label, value in [("الحي / المنطقة", "الكرادة"), ("المساحة (م²)", "250 م²"), ("اسم المالك", "أبو علي")]:
            self.assertEqual(s.execute(f"return __journey.field('{label}').value"), value)

        # Picked again, with a plot that another writer takes before the save.
        self.needs_uploads(s)
        s.execute("document.querySelector('.attachment-list li .button.ghost').click()")
        self.pick(s, "اختيار صور أو فيديوهات العقار", self.photos("واجهة.png", "مدخل.png"))
        self.assertTrue(s.wait_for("return document.querySelectorAll('.attachment-list li').length === 2"))
        s.execute("__journey.fill('رقم المقاطعة', '7'); __journey.fill('رقم القطعة', '99')")
        # Another writer, in the window's own session: the tool is refused beside it.
        self.call(s, *sale("زيونة", "400", {"sectionNumber": "7", "plotNumber": "99"}))
        s.execute("__journey.click('.property-form button[type=submit]')")
        self.wait_text(s, ".property-form .alert", "رقم القطعة مسجّل داخل هذه المقاطعة", 60)
        uploaded = self.media_files()
        self.assertEqual(len(uploaded), 2)
        s.execute("__journey.fill('رقم القطعة', '100'); __journey.click('.property-form button[type=submit]')")
        self.wait_text(s, ".toast", "تمت إضافة العقار", 60)
        self.assertEqual(self.media_files(), uploaded)

    def test_fields_take_no_key_while_a_save_runs_and_take_keys_after_a_refusal(self):
        self.seed()
        s = self.open()
        self.add_page(s)
        self.fill_required(s)
        s.execute("__journey.fill('رقم المقاطعة', '7'); __journey.fill('رقم القطعة', '99')")
        # Another property takes the plot after the form read the list: the core refuses.
        self.assertIn("ok", self.call(s, *sale("زيونة", "400", {"sectionNumber": "7", "plotNumber": "99"})))
        # The backend held for a while: the save waits behind it.
        s.execute("window.__QUARN__.quarn_call('quarn_test_slow', { ms: 6000, holdBackend: true })")
        time.sleep(0.5)  # the held call reaches the backend before the save does
        busy = "return document.querySelector('.property-form button[type=submit]').getAttribute('aria-busy') === 'true'"
        s.execute("__journey.click('.property-form button[type=submit]')")
        self.assertTrue(s.wait_for(busy, 5))
        for label, key, before in [("الحي / المنطقة", "ة", "الكرادة"), ("رقم هاتف المالك", "9", "07701234567")]:
            self.assertEqual(self.type_key(s, label, key), before, label)
        self.assertTrue(s.execute(busy), "the save ended before the keys were typed")
        self.assertTrue(s.execute("return __journey.field('الحي / المنطقة').readOnly"))
        self.wait_text(s, ".property-form .alert", "رقم القطعة مسجّل داخل هذه المقاطعة", 60)
        self.assertEqual(self.type_key(s, "الحي / المنطقة", "ة"), "الكرادةة")
        self.assertEqual(self.type_key(s, "رقم هاتف المالك", "9"), "077012345679")

    def test_speed_with_a_restored_draft_of_thirty_large_photos(self):
        big = self.photos(*[f"كبيرة {i:02}.png" for i in range(30)], width=1000, height=1000, noise=True)
        self.seed()
        s = self.open()
        self.add_page(s)
        s.execute("__journey.fill('الحي / المنطقة', 'الكرادة')")
        # The same keys on the form without files, for comparison on this machine.
        bare_ms = sorted(self.keys_between_writes(s, 5))[2][0]
        self.pick(s, "اختيار صور أو فيديوهات العقار", big)
        self.assertTrue(s.wait_for("return document.querySelectorAll('.attachment-list li').length === 8", 60))
        self.assertTrue(s.wait_for("return (document.querySelector('.form-actions [role=status]') || {}).textContent === 'حُفظت المسودة على هذا الجهاز'", 120))
        self.close_window(s)

        s = self.open()
        self.add_page(s)
        self.wait_text(s, "h2", "لديك مسودة عقار غير مكتملة")
        focus_ms = s.execute_async(
            """const done = arguments[arguments.length - 1];
            const start = performance.now();
            document.addEventListener('focusin', function seen(e) {
              if (!e.target.closest('.property-form')) return;
              document.removeEventListener('focusin', seen);
              requestAnimationFrame(() => done(performance.now() - start));
            });
            __journey.click('.button.primary', 'استكمال المسودة');"""
        )
        # The first key after the restore brings the first write of the 90 MB draft; the
        # median is of keys typed after a write has settled, as between bursts of typing.
        keys = self.keys_between_writes(s, 6)
        first_ms = keys[0][0]
        key_ms, handled_ms = sorted(keys[1:])[2]
        self.assertEqual(len(self.names(s)), 8)
        lines = [
            f"restored draft of 30 photos ({sum(os.path.getsize(p) for p in big) // 1_000_000} MB)",
            f"first field focused after continuing: {focus_ms:.1f} ms",
            f"typed key painted (median of 5): {key_ms:.1f} ms ({handled_ms:.1f} ms after the page got the key)",
            f"first key after the restore (its draft write follows): {first_ms:.1f} ms",
            f"the same key on the form without files (median of 5): {bare_ms:.1f} ms",
        ]
        write_figures(SHOTS, lines)


if __name__ == "__main__":
    unittest.main()

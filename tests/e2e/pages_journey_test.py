"""The office's first journey through the pages in the program's real window, driven
over WebDriver: sign-in, the rules card, the directory of properties seeded with
quarn-script, and the archive with its delete dialog. Screenshots of each screen go to
the folder "journey" of QUARN_E2E_OUT for a reviewer.

Run by CTest inside dbus-run-session and xvfb-run, like the shell's window tests; the
programs come from the environment (QUARN_BIN, QUARN_SCRIPT_BIN, QUARN_WEBDRIVER,
QUARN_AUTOMATION).
"""

import json
import os
import subprocess
import unittest

from shell_window_test import AUTOMATION, OUT, QUARN_BIN, WEBDRIVER, Home
from webdriver import Driver

SCRIPT_BIN = os.environ.get("QUARN_SCRIPT_BIN", "")
SHOTS = os.path.join(OUT, "journey")

# Helpers the steps run in the page: typing into a field the way a user does (React
# listens to input events) and clicking the first element with a given text.
HELPERS = """
window.__journey = {
  type(selector, value) {
    const input = document.querySelector(selector);
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  },
  click(selector, text) {
    const found = [...document.querySelectorAll(selector)].find((el) => !text || el.textContent.includes(text));
    if (!found) return false;
    found.click();
    return true;
  },
  text(selector) {
    return [...document.querySelectorAll(selector)].map((el) => el.textContent.trim());
  },
};
"""


# Words whose last letter carries a mark (tanween, kasratan), and the sign-in heading.
MARKED_WORDS = ["لاحقاً", "تلقائياً", "أيضاً", "تصحيحاً", "فعلياً", "طلب منتهٍ"]

# Draws each text in the page's own font lists and in reference families made from the
# font files alone, and answers every text whose width or ink differs: the Arabic
# reference is Cairo's Arabic file as a family of one face (the Latin Cairo after it
# for what it lacks), the Latin ones Cairo's and Space Grotesk's Latin files. A cluster
# drawn by another face changes both. The probe stays on screen for the screenshot.
MARKS_PROBE = """
const done = arguments[arguments.length - 1];
const [words, heading] = arguments;
(async () => {
  const url = (file) => {
    for (const sheet of document.styleSheets) {
      for (const rule of sheet.cssRules) {
        if (!(rule instanceof CSSFontFaceRule)) continue;
        const m = /url\\("?([^")]+)"?\\)/.exec(rule.style.getPropertyValue('src'));
        if (m && m[1].includes(file)) return new URL(m[1], sheet.href || location.href).href;
      }
    }
    throw new Error('no face of ' + file);
  };
  if (!window.__marksProbe) {
    const faces = [
      ['ProbeCairoArabic', 'cairo-arabic-wght', '200 1000'],
      ['ProbeCairoLatin', 'cairo-latin-wght', '200 1000'],
      ['ProbeGrotesk', 'space-grotesk-latin-wght', '300 700'],
    ];
    for (const [family, file, weight] of faces) {
      const face = new FontFace(family, `url(${url(file)})`, { weight });
      await face.load();
      document.fonts.add(face);
    }
    window.__marksProbe = document.createElement('div');
    window.__marksProbe.style.cssText =
      'position:fixed;inset-inline-start:16px;top:16px;z-index:99;padding:8px 16px;background:var(--surface, Canvas);'
      + 'color:var(--text, CanvasText);border:1px solid currentColor;line-height:1.8';
    document.body.append(window.__marksProbe);
  }
  const root = getComputedStyle(document.documentElement);
  const body = root.getPropertyValue('--font-body').trim() || getComputedStyle(document.body).fontFamily;
  const data = root.getPropertyValue('--font-data').trim();
  const arabic = "'ProbeCairoArabic', 'ProbeCairoLatin'";
  const cases = [];
  for (const text of [...words, heading]) {
    for (const weight of [400, 700]) {
      cases.push({ text, weight, page: body, reference: arabic, list: 'body' });
      cases.push({ text, weight, page: data, reference: arabic, list: 'data' });
    }
  }
  // The numerals and Latin letters stay in the faces they had.
  for (const text of ['0123456789', 'QUARN 1.0.20']) {
    for (const weight of [400, 700]) {
      cases.push({ text, weight, page: body, reference: "'ProbeCairoLatin'", list: 'body' });
      cases.push({ text, weight, page: data, reference: "'ProbeGrotesk'", list: 'data' });
    }
  }
  const probe = window.__marksProbe;
  probe.replaceChildren();
  const spans = cases.map((c) => {
    const line = document.createElement('div');
    const drawn = (family) => {
      const span = document.createElement('span');
      span.textContent = c.text;
      span.style.cssText = `font: ${c.weight} 28px ${family}; white-space: pre; margin-inline-end: 24px`;
      line.append(span);
      return span;
    };
    const pair = [drawn(c.page), drawn(c.reference)];
    probe.append(line);
    return pair;
  });
  document.body.offsetWidth;
  await document.fonts.ready;
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const canvas = document.createElement('canvas').getContext('2d');
  const ink = (text, font) => {
    canvas.font = font;
    const m = canvas.measureText(text);
    return [m.width, m.actualBoundingBoxAscent, m.actualBoundingBoxDescent];
  };
  const faults = [];
  cases.forEach((c, i) => {
    const [page, reference] = spans[i].map((span) => span.getBoundingClientRect().width);
    const pageInk = ink(c.text, `${c.weight} 28px ${c.page}`);
    const referenceInk = ink(c.text, `${c.weight} 28px ${c.reference}`);
    const inkOff = pageInk.some((v, k) => Math.abs(v - referenceInk[k]) > 0.5);
    if (Math.abs(page - reference) > 0.5 || inkOff) {
      faults.push(`${c.text} (${c.list}, ${c.weight}): width ${page.toFixed(1)} against ${reference.toFixed(1)},`
        + ` ink ${pageInk.map((v) => v.toFixed(1))} against ${referenceInk.map((v) => v.toFixed(1))}`);
    }
  });
  return { faults, cases: cases.length };
})().then(done, (e) => done({ error: String(e) }));
"""


def seed(data_folder, commands):
    """Runs `commands` through quarn-script on the data folder; each must answer ok."""
    script = "\n".join(json.dumps({"command": c, "payload": p}, ensure_ascii=False) for c, p in commands)
    run = subprocess.run([SCRIPT_BIN, "--data", data_folder], input=script.encode(), capture_output=True, timeout=60)
    if run.returncode != 0:
        raise AssertionError(run.stderr.decode("utf-8", "replace"))
    answers = [json.loads(line) for line in run.stdout.decode().splitlines()]
    for (command, _), answer in zip(commands, answers):
        if "ok" not in answer:
            raise AssertionError(f"{command}: {answer}")
    return answers


def sale(n, district, area, price, property_type="house"):
    specs = {"propertyType": property_type, "district": district, "areaSqm": area}
    if n % 2:
        specs["landmark"] = "قرب الجامع"
    return (
        "property_save",
        {"id": None, "input": {"specifications": specs, "offer": {"transactionType": "sale", "askingPrice": price}}},
    )


@unittest.skipUnless(AUTOMATION and WEBDRIVER and SCRIPT_BIN, "needs a build with automation, WebKitWebDriver and quarn-script")
class FirstJourney(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.close)
        os.makedirs(SHOTS, exist_ok=True)
        for old in os.listdir(SHOTS):  # a reviewer sees this run's screens only
            if old.endswith(".png"):
                os.remove(os.path.join(SHOTS, old))
        self.driver = Driver(WEBDRIVER, self.home.env, os.path.join(OUT, f"webdriver-{self.id()}.txt"))
        self.addCleanup(self.driver.stop)

    def open(self):
        s = self.driver.session(QUARN_BIN)
        self.assertTrue(s.wait_for("return document.readyState === 'complete' && !!document.querySelector('.login-card h1')", 60))
        s.execute(HELPERS)
        return s

    def shot(self, s, name):
        # Two animation frames: the last change has reached the window.
        s.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))")
        with open(os.path.join(SHOTS, f"{name}.png"), "wb") as f:
            f.write(s.screenshot())

    def wait_text(self, s, selector, text, timeout=20):
        found = s.wait_for(
            f"return [...document.querySelectorAll({json.dumps(selector)})].some((el) => el.textContent.includes({json.dumps(text)}))",
            timeout,
        )
        if not found:
            # Say what was there instead: a load-only failure leaves nothing else to read.
            shown = s.execute(
                f"return [...document.querySelectorAll({json.dumps(selector)})].map((el) => el.textContent)"
                " .concat([...document.querySelectorAll('dialog[open]')].map((d) => 'dialog: ' + d.textContent))"
            )
            self.fail(f"{selector} never showed {text!r}; shown: {shown!r}")

    def test_sign_in_rules_directory_archive(self):
        districts = ["الكرادة", "المنصور", "زيونة", "اليرموك", "الجادرية", "حي الجامعة", "الأعظمية", "البنوك"]
        seed(
            self.home.data_folder,
            [("session_login", {"password": "1234"})]
            + [sale(i, d, str(150 + 25 * i), f"{(i + 2) * 50000000}") for i, d in enumerate(districts)]
            + [("session_lock", {})],
        )
        s = self.open()
        self.assertEqual(s.execute("return document.documentElement.dir"), "rtl")
        self.wait_text(s, ".login-card h1", "أهلاً بعودتك إلى مكتبك")
        self.shot(s, "signin")

        s.execute("__journey.type('.login-card input', '0000'); __journey.click('.login-card button[type=submit]')")
        self.wait_text(s, ".login-card [role=alert]", "الرمز غير صحيح. أعد المحاولة.")
        self.assertEqual(s.execute("return document.querySelector('.login-card input').value"), "")

        s.execute("__journey.type('.login-card input', '1234'); __journey.click('.login-card button[type=submit]')")
        self.wait_text(s, ".rules-card h1", "قبل أن تبدأ")
        self.wait_text(s, ".rules-card p", "ثلاث نقاط قصيرة")
        self.shot(s, "rules")

        s.execute("__journey.click('.rules-card button', 'موافق، ابدأ')")
        self.wait_text(s, ".list-meta", "8 عقارات في المعروضات")
        self.wait_text(s, ".default-code-note", "1234")
        self.assertEqual(len(s.execute("return __journey.text('.property-card')")), 6)
        self.assertEqual(s.title(), "QUARN | دليل العقارات")
        self.shot(s, "directory-" + s.execute("return document.documentElement.dataset.theme"))

        s.execute("__journey.click('.pager button[aria-label=\"الصفحة التالية\"]')")
        self.wait_text(s, ".pager", "7–8")
        self.assertEqual(len(s.execute("return __journey.text('.property-card')")), 2)
        # The theme button turns to the other theme, and the choice is kept.
        first = s.execute("return document.documentElement.dataset.theme")
        other = "dark" if first == "light" else "light"
        s.execute("__journey.click('.topbar-tools > button.button')")
        self.assertTrue(s.wait_for(f"return document.documentElement.dataset.theme === '{other}'"))
        self.assertEqual(s.execute("return localStorage.getItem('quarn-theme')"), other)
        self.shot(s, f"directory-page2-{other}")
        # The narrower window of a small screen: two cards a row.
        s._call("POST", "/window/rect", {"width": 1000, "height": 740})
        self.assertTrue(s.wait_for("return window.innerWidth <= 1000"))
        self.assertEqual(s.execute("return getComputedStyle(document.querySelector('.property-grid')).gridTemplateColumns.split(' ').length"), 2)
        self.assertFalse(s.execute("return document.documentElement.scrollWidth > document.documentElement.clientWidth"))
        self.shot(s, f"directory-1000px-{other}")

        # Archive the newest property and look at it in the archive with its delete dialog.
        s.execute("__journey.click('.pager button[aria-label=\"الصفحة السابقة\"]')")
        self.wait_text(s, ".pager", "1–6")
        s.execute("__journey.click('.property-card .button', 'أرشفة')")
        self.wait_text(s, "dialog[open]", "أرشفة العقار")
        s.execute(
            """const area = document.querySelector('dialog[open] textarea');
            const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
            setter.call(area, 'تراجع المالك');
            area.dispatchEvent(new Event('input', { bubbles: true }));
            __journey.click('dialog[open] button[type=submit]');"""
        )
        self.wait_text(s, ".toast", "تمت أرشفة العقار")
        s.execute("__journey.click('.nav-item', 'الأرشيف')")
        self.wait_text(s, ".archive-reason", "تراجع المالك")
        self.shot(s, "archive")
        s.execute("__journey.click('.property-card .button.danger')")
        self.wait_text(s, "dialog[open]", "حذف العقار نهائياً")
        self.shot(s, "delete-dialog")

    def test_marked_words_are_drawn_in_cairo(self):
        s = self.open()
        heading = s.execute("return document.querySelector('.login-card h1').textContent")
        first = s.execute("return document.documentElement.dataset.theme")
        for theme in (first, "light" if first == "dark" else "dark"):
            s.execute(f"document.documentElement.dataset.theme = '{theme}'")
            answer = s.execute_async(MARKS_PROBE, MARKED_WORDS, heading)
            self.assertNotIn("error", answer)
            self.assertGreater(answer["cases"], 0)
            self.shot(s, f"marks-{theme}")
            self.assertEqual(answer["faults"], [], theme)


if __name__ == "__main__":
    unittest.main()

"""The office's first journey through the pages in the program's real window, driven
over WebDriver: sign-in, the rules card, the directory of properties seeded with
quarn-script, and the archive with its delete dialog; and words whose last letter carries
a mark, drawn in both themes and checked against the font files. Screenshots of each
screen go to the folder "journey" of QUARN_E2E_OUT for a reviewer, those of the marked
words to "marks".

Run by CTest inside dbus-run-session and xvfb-run, like the shell's window tests; the
programs come from the environment (QUARN_BIN, QUARN_SCRIPT_BIN, QUARN_WEBDRIVER,
QUARN_AUTOMATION).
"""

import base64
import json
import os
import subprocess
import unittest

from shell_window_test import AUTOMATION, OUT, QUARN_BIN, WEBDRIVER, Home, fresh_shots
from webdriver import Driver

SCRIPT_BIN = os.environ.get("QUARN_SCRIPT_BIN", "")
SHOTS = os.path.join(OUT, "journey")
MARKS_SHOTS = os.path.join(OUT, "marks")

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


# Words whose last letter carries a mark (tanween, kasratan), each written before a full
# stop and alone at the end of the line, and the pages' sentences with a tanween after
# alef before a space, before a full stop and at the end of the line.
MARKED_WORDS = ["لاحقاً", "تلقائياً", "أيضاً", "تصحيحاً", "فعلياً", "أولاً", "جداً", "طلب منتهٍ"]
MARKED_SENTENCES = [
    "تمت أرشفة العقار، ويمكن استرجاعه لاحقاً.",
    "أهلاً بعودتك إلى مكتبك",
    "ويمكنك إكمالها لاحقاً من «إضافة عقار».",
    "3 حقول تحتاج تصحيحاً",
]
MARKED_SIZES = [14, 40]

# Lays each text out twice at the given size in one of the page's own font lists (body
# or data), with its marks and without them, on a probe over the screen, beside the same
# text in reference families made from the same font files and ranges (no feature
# settings): the widths must agree with the reference (the text is drawn from the Cairo
# and Space Grotesk files, not from a fallback), and window.__marks keeps where each
# line, its baseline and each alef carrying a tanween are.
MARKS_LAYOUT = r"""
const done = arguments[arguments.length - 1];
const [texts, size, only] = arguments;
(async () => {
  const probes = { 'Cairo Variable': 'ProbeCairo', 'Space Grotesk Variable': 'ProbeGrotesk' };
  if (!window.__marksFaces) {
    for (const sheet of document.styleSheets) {
      for (const rule of sheet.cssRules) {
        if (!(rule instanceof CSSFontFaceRule)) continue;
        const family = rule.style.getPropertyValue('font-family').replace(/["']/g, '');
        const m = /url\("?([^")]+)"?\)/.exec(rule.style.getPropertyValue('src'));
        if (!probes[family] || !m) continue;
        const face = new FontFace(probes[family], `url(${new URL(m[1], sheet.href || location.href).href})`, {
          weight: rule.style.getPropertyValue('font-weight'),
          unicodeRange: rule.style.getPropertyValue('unicode-range') || 'U+0-10FFFF',
        });
        document.fonts.add(face);
      }
    }
    window.__marksFaces = true;
  }
  document.querySelector('#marks-probe')?.remove();
  const box = document.createElement('div');
  box.id = 'marks-probe';
  box.style.cssText = 'position:fixed;inset:0;z-index:99;overflow:hidden;padding:8px 24px;'
    + 'background:var(--surface);color:var(--text)';
  document.body.append(box);
  const root = getComputedStyle(document.documentElement);
  const lists = { [only]: root.getPropertyValue(`--font-${only}`).trim() };
  const reference = (list) => Object.entries(probes).reduce((l, [family, probe]) => l.replaceAll(`'${family}'`, `'${probe}'`), list);
  const line = (text, font) => {
    const div = document.createElement('div');
    div.style.cssText = `font: ${font}; line-height: 1.5; white-space: pre`;
    const span = document.createElement('span');
    span.textContent = text;
    const baseline = document.createElement('span');
    baseline.style.cssText = 'display: inline-block; width: 0; height: 0; vertical-align: baseline';
    div.append(span, baseline);
    box.append(div);
    return { span, baseline };
  };
  const cases = [];
  for (const text of texts) {
    for (const [list, family] of Object.entries(lists)) {
      for (const weight of [400, 700]) {
        const font = `${weight} ${size}px ${family}`;
        cases.push({ text, list, weight, marked: line(text, font), bare: line(text.replace(/[\u064B-\u0652]/g, ''), font),
          reference: line(text, `${weight} ${size}px ${reference(family)}`) });
      }
    }
  }
  // The numerals and Latin letters come from the same files as the reference's.
  for (const [list, family] of Object.entries(lists)) {
    cases.push({ text: '0123456789 QUARN', list, weight: 400, marked: line('0123456789 QUARN', `400 ${size}px ${family}`),
      reference: line('0123456789 QUARN', `400 ${size}px ${reference(family)}`) });
  }
  document.body.offsetWidth;
  await document.fonts.ready;
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const where = ({ span, baseline }) => {
    const r = span.getBoundingClientRect();
    return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, baseline: baseline.getBoundingClientRect().top };
  };
  // Each alef followed by a fathatan: where the bare line draws that alef, from its
  // index there (the marks before it taken out).
  const alefs = (text, bare) => [...text.matchAll(/\u0627\u064B/g)].map((m) => {
    const at = m.index - (text.slice(0, m.index).match(/[\u064B-\u0652]/g) || []).length;
    const range = document.createRange();
    range.setStart(bare.span.firstChild, at);
    range.setEnd(bare.span.firstChild, at + 1);
    const r = range.getBoundingClientRect();
    return { left: r.left, right: r.right };
  });
  const faults = [];
  window.__marks = cases.map((c) => {
    const marked = where(c.marked);
    const reference = where(c.reference);
    if (Math.abs(marked.width - reference.width) > 0.5) {
      faults.push(`${c.text} (${c.list}, ${c.weight}): ${marked.width.toFixed(1)} px wide, ${reference.width.toFixed(1)} px from the font files`);
    }
    return { text: c.text, list: c.list, weight: c.weight, marked, bare: c.bare && where(c.bare), alefs: c.bare ? alefs(c.text, c.bare) : [] };
  });
  const style = getComputedStyle(box);
  window.__marksColors = [style.backgroundColor, style.color];
  return { faults, cases: cases.length };
})().then(done, (e) => done({ error: String(e) }));
"""

# Reads the screenshot of the probe (base64 PNG) and compares, line by line, the ink with
# and without the marks: in the band of a fifth of the size just above the baseline (a
# word drawn raised, its run moved by the offset of the mark that ends it, leaves that
# band nearly empty), and over each alef carrying a fathatan, whose highest ink must
# stand an eighth of the size above the bare alef's (a tanween drawn where its glyph
# stands, not at the alef's anchor, crosses the alef's top and reaches no higher).
MARKS_INK = r"""
const done = arguments[arguments.length - 1];
const [png, size] = arguments;
(async () => {
  const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0));
  const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
  const canvas = document.createElement('canvas');
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  const g = canvas.getContext('2d');
  g.drawImage(bitmap, 0, 0);
  const pixels = g.getImageData(0, 0, bitmap.width, bitmap.height).data;
  const scale = bitmap.width / innerWidth;
  const rgb = (css) => css.match(/[\d.]+/g).slice(0, 3).map(Number);
  const [paper, ink] = window.__marksColors.map(rgb);
  const contrast = Math.hypot(...paper.map((v, i) => v - ink[i]));
  // Ink: a pixel farther from the paper than a part (half unless told) of the contrast.
  const inked = (x, y, part = 1 / 2) => {
    const i = (y * bitmap.width + x) * 4;
    return Math.hypot(pixels[i] - paper[0], pixels[i + 1] - paper[1], pixels[i + 2] - paper[2]) > contrast * part;
  };
  // The ink pixels in the band of `rows` CSS px above the baseline across the line's text.
  const band = (at, rows) => {
    let count = 0;
    const x0 = Math.floor(at.left * scale), x1 = Math.ceil(at.right * scale);
    const y1 = Math.floor((at.baseline - 1) * scale), y0 = Math.floor((at.baseline - rows) * scale);
    for (let y = Math.max(0, y0); y <= y1 && y < bitmap.height; y++) {
      for (let x = Math.max(0, x0); x < x1 && x < bitmap.width; x++) if (inked(x, y)) count++;
    }
    return count;
  };
  // How high above the baseline the line's ink over the alef reaches, in CSS px: from the
  // first row with ink there down from the size's height above the baseline (higher up
  // the line above may reach); 0 when none has. The alef's box is widened by a tenth of
  // the size, as its stem may stand a pixel beyond the box's rounded edge; a fifth of the
  // contrast is ink there, as a tanween at 14 px is little more than a pixel high.
  const highest = (at, alef) => {
    const pad = size / 10;
    const x0 = Math.max(0, Math.floor((alef.left - pad) * scale)), x1 = Math.min(bitmap.width, Math.ceil((alef.right + pad) * scale));
    const y1 = Math.floor(at.baseline * scale);
    for (let y = Math.max(0, Math.floor((at.baseline - size) * scale)); y < y1; y++) {
      for (let x = x0; x < x1; x++) if (inked(x, y, 1 / 5)) return at.baseline - y / scale;
    }
    return 0;
  };
  const faults = [];
  const shown = [];
  for (const c of window.__marks) {
    if (!c.bare || c.marked.bottom > innerHeight) continue;
    const where = `${c.text} (${c.list}, ${c.weight}, ${size} px)`;
    const marked = band(c.marked, size / 5), bare = band(c.bare, size / 5);
    const above = c.alefs.map((alef) => highest(c.marked, alef) - highest(c.bare, alef));
    shown.push([c.text, c.list, c.weight, marked, bare, above.map((a) => +a.toFixed(1))]);
    if (bare < size) faults.push(`${where}: no ink above the baseline without its marks`);
    else if (marked < 0.8 * bare) faults.push(`${where}: ${marked} ink pixels above the baseline with its marks, ${bare} without`);
    for (const a of above) {
      if (a < size / 8) faults.push(`${where}: the tanween reaches ${a.toFixed(1)} px above its alef`);
    }
  }
  return { faults, lines: shown.length, shown };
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
        fresh_shots(SHOTS)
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
        # Without a reason the core refuses; the focus goes to the field the refusal is under.
        s.execute("const b = document.querySelector('dialog[open] button[type=submit]'); b.focus(); b.click()")
        self.wait_text(s, "dialog[open] .field-error", "اكتب سبب الأرشفة.")
        self.assertTrue(s.wait_for("return document.activeElement === document.querySelector('dialog[open] textarea')", 5))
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
        # In a folder of their own: the other test's start clears the journey's screens.
        fresh_shots(MARKS_SHOTS)
        s = self.open()
        texts = [w + "." for w in MARKED_WORDS] + MARKED_WORDS + MARKED_SENTENCES
        first = s.execute("return document.documentElement.dataset.theme")
        faults = []  # every line's, so that one run shows them all
        for theme in (first, "light" if first == "dark" else "dark"):
            s.execute(f"document.documentElement.dataset.theme = '{theme}'")
            for size in MARKED_SIZES:
                for n, text in enumerate(texts):
                    for fonts in ("body", "data"):
                        laid = s.execute_async(MARKS_LAYOUT, [text], size, fonts)
                        self.assertNotIn("error", laid)
                        self.assertEqual(laid["faults"], [], theme)
                        shot = s.screenshot()
                        # For a reviewer: "تصحيحاً." before a full stop, a word ending its line, a sentence.
                        if fonts == "body" and n in (MARKED_WORDS.index("تصحيحاً"), len(MARKED_WORDS), len(texts) - 1):
                            with open(os.path.join(MARKS_SHOTS, f"marks-{theme}-{size}px-{n + 1}.png"), "wb") as f:
                                f.write(shot)
                        drawn = s.execute_async(MARKS_INK, base64.b64encode(shot).decode(), size)
                        self.assertNotIn("error", drawn)
                        # Each line's ink near the baseline with and without its marks, and
                        # how far each tanween stands above its alef, for the log.
                        print(theme, size, fonts, json.dumps(drawn["shown"], ensure_ascii=False))
                        self.assertEqual(drawn["lines"], 2, text)  # both weights
                        faults += [f"{theme}: {fault}" for fault in drawn["faults"]]
        self.assertEqual(faults, [])

if __name__ == "__main__":
    unittest.main()

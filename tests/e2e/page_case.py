"""What the page walks in the real window share: a private home with its WebKitWebDriver,
signing in through the rules card, page helpers that find fields by their labels in the
topmost open dialog and press buttons by their text, the office code given when a grant
dialog asks, core commands sent from the page, and screenshots in both themes."""

import json
import os
import unittest

from pages_journey_test import HELPERS, FirstJourney
from shell_window_test import OUT, QUARN_BIN, WEBDRIVER, Home
from webdriver import Driver

# Finding fields by their label inside the topmost open dialog (or the page), typing
# into them as a user does, and pressing buttons by their text.
PAGE_HELPERS = """
window.__page = {
  root() { const open = [...document.querySelectorAll('dialog[open]')]; return open[open.length - 1] || document; },
  field(text) {
    const label = [...this.root().querySelectorAll('label')].find((l) => l.textContent.trim().startsWith(text));
    if (!label) return null;
    return label.htmlFor ? document.getElementById(label.htmlFor) : label.querySelector('input');
  },
  type(text, value) {
    const el = this.field(text);
    if (!el) return false;
    const proto = el.tagName === 'TEXTAREA' ? HTMLTextAreaElement : el.tagName === 'SELECT' ? HTMLSelectElement : HTMLInputElement;
    Object.getOwnPropertyDescriptor(proto.prototype, 'value').set.call(el, value);
    el.dispatchEvent(new Event(el.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));
    return true;
  },
  tick(text) { const el = this.field(text); if (!el) return false; el.click(); return true; },
  press(text, scope) {
    const root = scope ? document.querySelector(scope) : this.root();
    const button = [...root.querySelectorAll('button')].find((b) => b.textContent.trim() === text)
      || [...root.querySelectorAll('button')].find((b) => b.textContent.includes(text));
    if (!button || button.disabled) return false;
    button.click();
    return true;
  },
  dialogText() { const r = this.root(); return r === document ? '' : r.textContent; },
};
"""


class PageCase(unittest.TestCase):
    """A test over one private home; `SHOTS` names the folder of QUARN_E2E_OUT that
    takes its screenshots."""

    SHOTS = "pages"

    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.close)
        self.shots = os.path.join(OUT, self.SHOTS)
        os.makedirs(self.shots, exist_ok=True)
        self.driver = Driver(WEBDRIVER, self.home.env, os.path.join(OUT, f"webdriver-{self.id()}.txt"))
        self.addCleanup(self.driver.stop)

    wait_text = FirstJourney.wait_text

    def signed_in(self, ready=".nav-item", text="السعي والمقبوضات"):
        """Starts the program, signs in with the initial code and accepts the rules;
        answers the session once `ready` shows `text`. The page helpers are loaded."""
        s = self.driver.session(QUARN_BIN)
        self.assertTrue(s.wait_for("return document.readyState === 'complete' && !!document.querySelector('.login-card h1')", 60))
        s.execute(HELPERS)
        s.execute("__journey.type('.login-card input', '1234'); __journey.click('.login-card button[type=submit]')")
        self.wait_text(s, ".rules-card h1", "قبل أن تبدأ")
        s.execute("__journey.click('.rules-card button', 'موافق، ابدأ')")
        self.wait_text(s, ready, text)
        s.execute(PAGE_HELPERS)
        return s

    def call(self, s, command, payload=None):
        """A core command sent from the page as the pages send it; answers {ok} or {error}."""
        return s.execute_async(
            """const done = arguments[arguments.length - 1];
            window.__QUARN__.quarn_call(arguments[0], arguments[1]).then((ok) => done({ ok }), (error) => done({ error }));""",
            command,
            payload or {},
        )

    def shot(self, s, name):
        s.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))")
        theme = s.execute("return document.documentElement.dataset.theme")
        with open(os.path.join(self.shots, f"{name}-{theme}.png"), "wb") as f:
            f.write(s.screenshot())

    def both_themes(self, s, name):
        """A screenshot in each theme; the theme is back as it was afterwards."""
        self.shot(s, name)
        for turn in range(2):
            first = s.execute("return document.documentElement.dataset.theme")
            s.execute("document.querySelector('.topbar-tools > button.button').click()")
            self.assertTrue(s.wait_for(f"return document.documentElement.dataset.theme !== '{first}'"))
            if turn == 0:
                self.shot(s, name)

    def js(self, s, expression, *args):
        return s.execute(f"return {expression}", *args)

    def ok(self, s, expression, *args):
        self.assertTrue(self.js(s, expression, *args), expression)

    def give_code(self, s, title):
        """Gives the office code when the grant dialog `title` asks for it; inside the open
        finance window the core grants the deal scopes without asking."""
        heading = f"[...document.querySelectorAll('dialog[open] > .dialog-header h2')].some((h) => h.textContent === {json.dumps(title)})"
        asked = s.wait_for(f"return {heading}", 3)
        if not asked:
            return
        self.ok(s, "__page.type('رمز المكتب', '1234')")
        self.ok(s, "__page.press('متابعة')")
        self.assertTrue(s.wait_for(f"return !{heading}"))

    def dialog_shows(self, s, text, timeout=20):
        self.assertTrue(s.wait_for(f"return __page.dialogText().includes({json.dumps(text)})", timeout), f"the dialog never showed {text!r}")

"""What the page walks in the real window share: a private home with its WebKitWebDriver,
signing in through the rules card, page helpers that find fields by their labels in the
topmost open dialog and press buttons by their text, the office code given when a grant
dialog asks, core commands sent from the page, and screenshots in both themes."""

import json
import os
import statistics
import subprocess
import time
import unittest

from pages_journey_test import HELPERS, FirstJourney
from shell_window_test import OUT, QUARN_BIN, WEBDRIVER, Home
from webdriver import Driver

# quarn-bench-seed of a release build (the debug build makes no benchmarks): the speed
# figures seed their data folders with it, as the benchmarks seed their offices.
BENCH_SEED = os.environ.get("QUARN_BENCH_SEED", "")

# The moment the page last sent a core command, by name, for figures timed from the
# call rather than from the key (a search sent after its wait), from the shim's watcher
# of every call sent (builds with automation).
CALL_CLOCK = """
if (!window.__sentAt) {
  window.__sentAt = {};
  window.__quarnWatch = (command) => { window.__sentAt[command] = performance.now(); };
}
"""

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

    # The rules card's button, pressed by signed_in.
    ACCEPT_RULES = "__journey.click('.rules-card button', 'موافق، ابدأ')"

    def at_rules(self):
        """Starts the program and signs in with the initial code; answers the session
        once the rules card shows."""
        s = self.driver.session(QUARN_BIN)
        self.assertTrue(s.wait_for("return document.readyState === 'complete' && !!document.querySelector('.login-card h1')", 60))
        s.execute(HELPERS)
        s.execute("__journey.type('.login-card input', '1234'); __journey.click('.login-card button[type=submit]')")
        self.wait_text(s, ".rules-card h1", "قبل أن تبدأ")
        return s

    def signed_in(self, ready=".nav-item", text="السعي والمقبوضات"):
        """Starts the program, signs in with the initial code and accepts the rules;
        answers the session once `ready` shows `text`. The page helpers are loaded."""
        s = self.at_rules()
        s.execute(self.ACCEPT_RULES)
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
        """A screenshot in each theme, named by it; the theme is back as it was afterwards."""
        PageCase.shot(self, s, name)
        for turn in range(2):
            first = s.execute("return document.documentElement.dataset.theme")
            s.execute("document.querySelector('.topbar-tools > button.button').click()")
            self.assertTrue(s.wait_for(f"return document.documentElement.dataset.theme !== '{first}'"))
            if turn == 0:
                PageCase.shot(self, s, name)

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

    def measure(self, s, step, ready, busy="[inert]", since=None, limit_ms=30000):
        """Milliseconds from running `step` to its result painted: `ready` holds and
        nothing matches `busy` (a list waiting for its answer), then two frames. With
        `since`, timed from that command's last call instead (CALL_CLOCK; None when no
        call was seen). None when the result never showed within `limit_ms`."""
        start = f"(window.__sentAt[{json.dumps(since)}] ?? NaN)" if since else "t0"
        # The driver fails a script after its own limit (30 s unless raised): let it wait
        # for `limit_ms`, so a slow cold answer is measured rather than an error.
        s.set_script_timeout(max(30000, limit_ms + 10000))
        return s.execute_async(f"""
const done = arguments[arguments.length - 1];
if ({json.dumps(since)}) delete window.__sentAt[{json.dumps(since)}];
const t0 = performance.now();
{step};
const poll = () => {{
  if (!document.querySelector({json.dumps(busy)}) && ({ready})) {{
    requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - {start})));
  }} else if (performance.now() - t0 > {limit_ms}) done(null);
  else requestAnimationFrame(poll);
}};
requestAnimationFrame(poll);
""")

    def seed_bench_rows(self, kind, count):
        """The data folder seeded with `count` rows of a benchmark's `kind` ("finance",
        "listings") by quarn-bench-seed."""
        subprocess.run([BENCH_SEED, kind, self.home.data_folder, str(count)], check=True, stdout=subprocess.DEVNULL)
        # Still for two seconds, as an office's folders are when it starts the program: a
        # folder changed just now is listed again by every list until it settles.
        time.sleep(2.1)

    def report_figures(self, s, name, figures, runs):
        """Writes each label's median, worst and runs (None: never shown) to `name` beside
        the screenshots and prints them with the machine's load, since these figures are
        read beside it; `runs` times two frames with nothing to do, the window's own share."""
        figures["two frames alone"] = [
            s.execute_async("const done = arguments[0]; const t0 = performance.now();"
                            " requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0)))")
            for _ in range(runs)
        ]
        load = os.getloadavg()
        table = {}
        for label, runs in figures.items():
            shown = [r for r in runs if r is not None]
            table[label] = {"median": statistics.median(shown) if shown else None, "worst": max(shown) if shown else None,
                            "missed": len(runs) - len(shown), "runs": runs}
        with open(os.path.join(OUT, name), "w", encoding="utf-8") as f:
            json.dump({"load": load, "figures": table}, f, ensure_ascii=False, indent=1)
        print(f"load {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}")
        for label, row in table.items():
            shown = f"median {row['median']:.1f} ms, worst {row['worst']:.1f} ms" if row["median"] is not None else "never shown"
            print(f"{label}: {shown} (of {len(row['runs'])}, {row['missed']} never shown)")

    def dialog_shows(self, s, text, timeout=20):
        self.assertTrue(s.wait_for(f"return __page.dialogText().includes({json.dumps(text)})", timeout), f"the dialog never showed {text!r}")

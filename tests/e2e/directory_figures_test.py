"""Speed figures of the directory in the real window over the listings benchmark's
10,000 properties with 8 photos each (seeded by quarn-bench-seed): the first page of
cards after sign-in (the list's first, cold call), the click on the directory's menu
item when it was shown before, a typed search word to its painted cards (the first one
after the list apart, and words new to the core), and the list and search calls alone
over the bridge. Written to "directory-figures.json" beside the
screenshots; figures only, never a limit. The seeded photos are empty files, so
each card's picture fails to load: the frame that shows it painted is counted in the
two frames after the cards, as the frame of a picture that arrives would be.

Run on request: QUARN_DIRECTORY_PERF=1 and QUARN_BENCH_SEED naming quarn-bench-seed of a
release build, by CTest like the other page walks.
"""

import json
import os
import unittest

from page_case import BENCH_SEED, PageCase
from shell_window_test import AUTOMATION, WEBDRIVER

CARDS = "document.querySelectorAll('.property-card').length > 0"
SEARCH = "document.querySelector('#main-content input[type=search]')"
SET_SEARCH = (
    "const i = " + SEARCH + "; Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(i, {});"
    " i.dispatchEvent(new Event('input', {{ bubbles: true }}));"
)
# Districts of the seeded listings, each written alike in the cards and the search.
DISTRICTS = ["المنصور", "الكرادة", "اليرموك", "الجادرية", "الكاظمية", "الدورة", "البياع", "الغدير", "السيدية"]
# One call from the page, timed to its answer decoded by the bridge's page side.
CALL_TIME = """const done = arguments[arguments.length - 1]; const t0 = performance.now();
window.__QUARN__.quarn_call(arguments[0], arguments[1]).then(() => done(performance.now() - t0), () => done(null));"""


@unittest.skipUnless(
    AUTOMATION and WEBDRIVER and BENCH_SEED and os.environ.get("QUARN_DIRECTORY_PERF") == "1",
    "figures only on request (QUARN_DIRECTORY_PERF=1, QUARN_BENCH_SEED naming quarn-bench-seed)",
)
class DirectoryFigures(PageCase):
    SHOTS = "directory"
    RUNS = 20

    def test_figures(self):
        self.seed_bench_rows("listings", 10000)
        s = self.at_rules()
        figures = {"first page of cards after the rules card": [self.measure(s, self.ACCEPT_RULES, CARDS, limit_ms=120000)]}
        self.shot(s, "figures-first")
        menu = "__journey.click('.nav-item', {})"
        clients = "!!document.querySelector('.requests-table, .empty') && !document.querySelector('.property-card')"
        runs = []
        for _ in range(self.RUNS):
            self.measure(s, menu.format(json.dumps("طلبات الزبائن")), clients)
            runs.append(self.measure(s, menu.format(json.dumps("دليل العقارات")), CARDS))
        figures["directory menu item to the first page of cards"] = runs
        word = "زيونة"
        matching = f"{CARDS} && [...document.querySelectorAll('.property-card')].every((c) => c.textContent.includes({json.dumps(word)}))"
        typed, called = [], []
        for _ in range(self.RUNS):
            self.measure(s, SET_SEARCH.format("''"), f"{CARDS} && !({matching})")
            typed.append(self.measure(s, SET_SEARCH.format(json.dumps(word)), matching))
        figures[f"typed search word ({word}) to its painted cards"] = typed
        # The first of those came after the list arrived, before any search of the page.
        figures["the first typed search after the list arrived"] = typed[:1]
        # A word other than the last one searched: the page's own matcher answers it
        # before the core does, as for every new word typed.
        fresh = []
        for turn in range(self.RUNS):
            other = DISTRICTS[turn % len(DISTRICTS)]
            shown = f"{CARDS} && [...document.querySelectorAll('.property-card')].every((c) => c.textContent.includes({json.dumps(other)}))"
            self.measure(s, SET_SEARCH.format("''"), f"{CARDS} && !({shown})")
            fresh.append(self.measure(s, SET_SEARCH.format(json.dumps(other)), shown))
        figures["typed search word new to the core (a district) to its painted cards"] = fresh
        # Written before the calls alone as well: back-to-back answers of ~10 MB have
        # brought the window down, and the page's figures are kept when that happens.
        self.report_figures(s, "directory-figures.json", figures, self.RUNS)
        for command, payload in [("properties_search", {"search": word}), ("properties_list_compact", None)]:
            called = [s.execute_async(CALL_TIME, command, payload) for _ in range(self.RUNS)]
            figures[f"{command} call alone, warm"] = called
            self.report_figures(s, "directory-figures.json", figures, self.RUNS)


if __name__ == "__main__":
    unittest.main()

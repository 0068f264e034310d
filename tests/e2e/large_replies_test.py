"""Twenty back-to-back answers of about 11 MB through the bridge in the real window: the
directory's list over the listings benchmark's 10,000 properties (seeded by
quarn-bench-seed), asked from the page. Each answer arrives whole and the window stays.

The web engine once kept a freed reply string in an atom table, and the next answer of
the same text read it. The sanitizer build lets freed memory go at once here
(quarantine_size_mb=0), so such a read faults on the next answer rather than some
answers later.

Run on request: QUARN_LARGE_REPLIES=1 and QUARN_BENCH_SEED naming quarn-bench-seed of a
release build, by CTest like the other page walks.
"""

import os
import unittest

from page_case import BENCH_SEED, PageCase
from shell_window_test import AUTOMATION, OUT, WEBDRIVER
from webdriver import Driver

CARDS = "document.querySelectorAll('.property-card').length > 0"
# The list's rows as the page receives them, or the failure's text.
ROWS = """const done = arguments[arguments.length - 1];
window.__QUARN__.quarn_call('properties_list_compact', null)
  .then((list) => done(list.rows.length), (e) => done({ error: String((e && e.message) || e) }));"""


@unittest.skipUnless(
    AUTOMATION and WEBDRIVER and BENCH_SEED and os.environ.get("QUARN_LARGE_REPLIES") == "1",
    "on request only (QUARN_LARGE_REPLIES=1, QUARN_BENCH_SEED naming quarn-bench-seed)",
)
class LargeReplies(PageCase):
    SHOTS = "large-replies"
    RUNS = 20
    PROPERTIES = 10000

    def setUp(self):
        super().setUp()
        # The program's environment is the driver's, taken when the driver starts: a new
        # driver takes the sanitizer's options.
        self.driver.stop()
        options = ":".join(o for o in [self.home.env.get("ASAN_OPTIONS", ""), "quarantine_size_mb=0"] if o)
        self.home.env["ASAN_OPTIONS"] = options
        self.driver = Driver(WEBDRIVER, self.home.env, os.path.join(OUT, f"webdriver-{self.id()}.txt"))
        self.addCleanup(self.driver.stop)

    def test_back_to_back_answers_arrive_whole(self):
        self.seed_bench_rows("listings", self.PROPERTIES)
        s = self.at_rules()
        self.assertIsNotNone(self.measure(s, self.ACCEPT_RULES, CARDS, limit_ms=120000), "the directory never showed")
        s.set_script_timeout(120000)
        rows = [s.execute_async(ROWS) for _ in range(self.RUNS)]
        self.assertEqual(rows, [self.PROPERTIES] * self.RUNS)


if __name__ == "__main__":
    unittest.main()

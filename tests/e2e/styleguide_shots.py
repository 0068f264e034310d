"""Screenshots of the pages' style guide in the program's real window: both themes
and the larger text size at the office's window sizes. Each shot's layout report (the
style guide writes it on the body) is checked: right-to-left, no sideways overflow of
the page or of a control, and Cairo's Arabic faces loaded.

    python3 styleguide_shots.py OUTPUT_FOLDER

QUARN_STYLEGUIDE_BIN names the program built over the style guide with automation
support, QUARN_WEBDRIVER the WebKitWebDriver program; run it under a virtual display
and a session bus (scripts/styleguide-shots does all of it). Exits 1 on any problem.
"""

import json
import os
import sys
import time

from shell_window_test import Home
from webdriver import Driver

WINDOWS = [(1700, 1000), (1280, 800), (1024, 640), (800, 900)]
LOOKS = [("dark", ""), ("light", "?theme=light"), ("larger", "?size=larger")]
START = "quarn-app://localhost/index.html"


def problems_of(report, facts):
    problems = []
    if report is None:
        return ["no layout report"]
    if facts["dir"] != "rtl":
        problems.append(f"the page is not right-to-left ({facts['dir']})")
    if report["pageOverflow"]:
        problems.append("the page scrolls sideways")
    problems += [f"overflow in {o}" for o in report["overflowing"]]
    if not any(f.startswith("Cairo Variable U+0600-") or f.startswith("Cairo Variable U+600-") for f in report["fonts"]):
        problems.append("Arabic Cairo not loaded")
    return problems


def main(out):
    os.makedirs(out, exist_ok=True)
    home = Home()
    driver = Driver(os.environ["QUARN_WEBDRIVER"], home.env, os.path.join(out, "webdriver.txt"))
    faults = 0
    try:
        s = driver.session(os.environ["QUARN_STYLEGUIDE_BIN"])
        if not s.wait_for("return location.href.startsWith('quarn-app:') && document.readyState === 'complete'", 60):
            raise RuntimeError("the style guide did not load")
        for look, query in LOOKS:
            for width, height in WINDOWS:
                rect = s.set_window_size(width, height)
                s.navigate(START + query)
                s.wait_for("return !!document.body.dataset.report", 30)
                # Two animation frames: the last layout has reached the window.
                s.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))")
                facts = s.execute(
                    "return {dir: document.documentElement.dir, width: innerWidth, height: innerHeight,"
                    " report: document.body.dataset.report || null}"
                )
                report = json.loads(facts["report"]) if facts["report"] else None
                name = f"styleguide-{look}-{width}x{height}.png"
                with open(os.path.join(out, name), "wb") as f:
                    f.write(s.screenshot())
                problems = problems_of(report, facts)
                if facts["width"] != width:
                    problems.append(f"the page is {facts['width']} px wide (window {rect['width']})")
                faults += len(problems)
                print(f"{name}: {'; '.join(problems) or 'ok'} (page {facts['width']}x{facts['height']},"
                      f" sidebar {report and report['sidebarWidth']}px, {report and report['gridColumns']} card columns)")
        s.close()
    finally:
        driver.stop()
        home.close()
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "screenshots"))

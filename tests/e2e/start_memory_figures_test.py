"""The program's start and memory beside a bare window (quarn-bare-window: one web view,
no core, no bridge, one static page in the pages' fonts).

The start: from just before the process starts to its first screen painted (the sign-in
screen's mark in builds with automation, the bare page's own mark), each start in a
fresh home with a fresh data folder, the program's and the bare window's in turns; the
median of 10 each and their ratio. The memory: the proportional set size (and the
resident size) of the program and its web processes together, 30 s after sign-in with
10,000 properties in the directory, beside the bare window's 30 s after its paint, and
the size of the directory's answer. Written to "start-memory-figures.json" beside the
screenshots; figures only, never a limit. Under the sanitizers both programs start
slower and hold more; the figures that count come from an optimised build with
automation.

The marks themselves are checked in every build with automation; the figures run on
request only: QUARN_START_PERF=1 and QUARN_BENCH_SEED naming quarn-bench-seed of a
release build, by CTest like the other page walks.
"""

import json
import os
import statistics
import time
import unittest

from page_case import BENCH_SEED, PageCase
from shell_window_test import AUTOMATION, OUT, QUARN_BIN, WEBDRIVER, Home

BARE_WINDOW_BIN = os.environ.get("QUARN_BARE_WINDOW_BIN", "")
CARDS = "return document.querySelectorAll('.property-card').length > 0"
# The directory's answer as the bridge hands it to the page: the reply's bytes (UTF-8,
# the envelope included) and its rows.
ANSWER_SIZE = """const done = arguments[arguments.length - 1];
const request = JSON.stringify({ cmd: 'quarn_call', args: { command: 'properties_list_compact', payload: {} } });
window.webkit.messageHandlers.quarn.postMessage(request).then((reply) => {
  const envelope = JSON.parse(reply);
  done({ bytes: new TextEncoder().encode(reply).length, rows: envelope.ok ? envelope.value.rows.length : null });
}, (e) => done({ error: String(e) }));"""


class Start:
    """One start of `program` in a home of its own with the paint mark asked for."""

    def __init__(self, program, *args):
        self.home = Home()
        self.mark = os.path.join(self.home.root, "painted.txt")
        # The toolkit's caches live to the end of the process; no leak report at exit.
        env = dict(self.home.env, QUARN_PAINT_MARK=self.mark, ASAN_OPTIONS="detect_leaks=0")
        self.started_ns = time.monotonic_ns()
        self.process = self.home.start(program, *args, env=env)

    def marks(self):
        """The finished lines of the mark file."""
        try:
            with open(self.mark, encoding="ascii") as f:
                text = f.read()
        except FileNotFoundError:
            return []
        return text.splitlines() if text.endswith("\n") else text.splitlines()[:-1]

    def painted_ms(self, timeout=90):
        """Milliseconds from just before the start to the first mark; None without one.
        The CPU time its processes had used when the mark was seen goes to `cpu`."""
        deadline = time.monotonic() + timeout
        while not self.marks() and self.process.poll() is None and time.monotonic() < deadline:
            time.sleep(0.02)
        self.cpu = tree_cpu(self.process.pid)
        if not self.marks():
            return None
        return (int(self.marks()[0]) - self.started_ns) / 1e6

    def close(self):
        self.home.close()


def descendants(pid):
    """`pid` and every process below it."""
    children = {}
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat", encoding="ascii", errors="replace") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry))
    tree, todo = [], [pid]
    while todo:
        p = todo.pop()
        tree.append(p)
        todo.extend(children.get(p, []))
    return tree


def tree_cpu(pid):
    """{process name: CPU milliseconds (user and system)} over `pid` and its descendants."""
    tick_ms = 1000 / os.sysconf("SC_CLK_TCK")
    cpu = {}
    for p in descendants(pid):
        try:
            with open(f"/proc/{p}/stat", encoding="ascii", errors="replace") as f:
                name, rest = f.read().rsplit(")", 1)
        except OSError:
            continue
        fields = rest.split()
        # utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
        label = name.split("(", 1)[1]
        cpu[label] = cpu.get(label, 0) + (int(fields[11]) + int(fields[12])) * tick_ms
    return cpu


def tree_memory(pid):
    """{"pss_kib", "rss_kib", "processes"}: the sums over `pid` and its descendants."""
    total = {"pss_kib": 0, "rss_kib": 0, "processes": []}
    for p in descendants(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup", encoding="ascii") as f:
                rows = dict(line.split(":", 1) for line in f if ":" in line and not line.startswith(" "))
            with open(f"/proc/{p}/comm", encoding="utf-8") as f:
                name = f.read().strip()
        except OSError:
            continue
        pss, rss = int(rows["Pss"].split()[0]), int(rows["Rss"].split()[0])
        total["pss_kib"] += pss
        total["rss_kib"] += rss
        total["processes"].append({"name": name, "pss_kib": pss, "rss_kib": rss})
    return total


def program_pid(home):
    """The program a WebDriver session started for `home`."""
    marker = ("XDG_RUNTIME_DIR=" + home.env["XDG_RUNTIME_DIR"]).encode()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if marker in f.read().split(b"\0") and os.path.realpath(f"/proc/{pid}/exe") == os.path.realpath(QUARN_BIN):
                    return int(pid)
        except OSError:
            pass
    return None


@unittest.skipUnless(AUTOMATION and BARE_WINDOW_BIN, "the sign-in screen's mark is made in builds with automation only")
class PaintMarks(unittest.TestCase):
    """Both programs write one mark, after their start, for the first paint only."""

    def test_marks(self):
        for name, program, args in [("the program", QUARN_BIN, ()), ("the bare window", BARE_WINDOW_BIN, ("--stay",))]:
            with self.subTest(name):
                start = Start(program, *args)
                self.addCleanup(start.close)
                painted = start.painted_ms()
                self.assertIsNotNone(painted, f"{name} wrote no paint mark")
                self.assertGreater(painted, 0)
                # Still one line a while later: a later paint writes no second mark.
                time.sleep(1)
                self.assertEqual(len(start.marks()), 1, start.marks())
                self.assertIsNone(start.process.poll(), f"{name} ended after its mark")

    def test_bare_window_quits_after_its_mark_unless_asked_to_stay(self):
        start = Start(BARE_WINDOW_BIN)
        self.addCleanup(start.close)
        self.assertIsNotNone(start.painted_ms())
        self.assertEqual(start.process.wait(30), 0)


@unittest.skipUnless(
    AUTOMATION and WEBDRIVER and BENCH_SEED and BARE_WINDOW_BIN and os.environ.get("QUARN_START_PERF") == "1",
    "figures only on request (QUARN_START_PERF=1, QUARN_BENCH_SEED naming quarn-bench-seed)",
)
class StartMemoryFigures(PageCase):
    SHOTS = "start-memory"
    STARTS = 10
    SETTLE_S = 30

    def cold_starts(self):
        """Each start's milliseconds to its mark and its processes' CPU milliseconds by
        then, the program's and the bare window's in turns."""
        runs = {"program": [], "bare window": []}
        for _ in range(self.STARTS):
            # The bare window stays, so that its web processes are still there to be read.
            for name, program, args in [("program", QUARN_BIN, ()), ("bare window", BARE_WINDOW_BIN, ("--stay",))]:
                start = Start(program, *args)
                try:
                    runs[name].append((start.painted_ms(), start.cpu))
                finally:
                    start.close()
        return runs

    def bare_memory(self):
        start = Start(BARE_WINDOW_BIN, "--stay")
        try:
            self.assertIsNotNone(start.painted_ms(), "the bare window wrote no paint mark")
            time.sleep(self.SETTLE_S)
            return tree_memory(start.process.pid)
        finally:
            start.close()

    def program_memory(self):
        self.seed_bench_rows("listings", 10000)
        s = self.at_rules()
        s.execute(self.ACCEPT_RULES)
        self.assertTrue(s.wait_for(CARDS, 120), "the directory's cards never showed")
        time.sleep(self.SETTLE_S)
        pid = program_pid(self.home)
        self.assertIsNotNone(pid, "the program's process was not found")
        memory = tree_memory(pid)
        self.shot(s, "directory-after-memory")
        return memory, s.execute_async(ANSWER_SIZE)

    def test_figures(self):
        runs = self.cold_starts()
        start = {}
        for name, pairs in runs.items():
            times = [t for t, _ in pairs]
            shown = [t for t in times if t is not None]
            processes = sorted({p for _, cpu in pairs for p in cpu})
            start[name] = {
                "median_ms": statistics.median(shown) if shown else None,
                "missed": len(times) - len(shown),
                "runs_ms": times,
                "median_cpu_ms": statistics.median(sum(cpu.values()) for _, cpu in pairs),
                "median_cpu_ms_by_process": {p: statistics.median(cpu.get(p, 0) for _, cpu in pairs) for p in processes},
            }
        ratio = cpu_ratio = None
        if start["program"]["median_ms"] and start["bare window"]["median_ms"]:
            ratio = start["program"]["median_ms"] / start["bare window"]["median_ms"]
            cpu_ratio = start["program"]["median_cpu_ms"] / start["bare window"]["median_cpu_ms"]
        bare = self.bare_memory()
        program, answer = self.program_memory()
        load = os.getloadavg()
        figures = {
            "load": load,
            "start to first screen painted": start,
            "start ratio, program over bare window": ratio,
            "CPU ratio by the mark, program over bare window": cpu_ratio,
            f"memory {self.SETTLE_S} s after the paint or the directory": {"program": program, "bare window": bare},
            "directory answer": answer,
        }
        with open(os.path.join(OUT, "start-memory-figures.json"), "w", encoding="utf-8") as f:
            json.dump(figures, f, ensure_ascii=False, indent=1)
        print(f"load {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}")
        for name, row in start.items():
            print(f"start of the {name}: median {row['median_ms']} ms, CPU {row['median_cpu_ms']} ms {row['median_cpu_ms_by_process']}"
                  f" (of {len(row['runs_ms'])}, {row['missed']} without a mark)")
        print(f"start ratio: {ratio}, CPU ratio: {cpu_ratio}")
        for name, row in [("program", program), ("bare window", bare)]:
            print(f"memory of the {name}: PSS {row['pss_kib']} KiB, RSS {row['rss_kib']} KiB over {len(row['processes'])} processes")
        print(f"directory answer: {answer}")
        self.assertTrue(all(row["missed"] == 0 for row in start.values()), start)


if __name__ == "__main__":
    unittest.main()

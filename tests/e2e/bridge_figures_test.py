"""Speed figures of the command bridge in the real window, both directions, with the
time of each stage of the road that the shell writes to the side file QUARN_BRIDGE_TIMES
names (builds with automation):

- an upload's chunks: 256 requests of 1 MiB as base64 (1.4 MB of text each) sent from the
  page as a bare loop, the same bytes through quarn_chunk (shared memory on the native
  road), beside the same 256 lines through quarn-script (the command entry read from
  text, no window) in the same run;
- a large answer: the directory's compact list over the listings benchmark's 10,000
  properties (seeded by quarn-bench-seed) called from the page, beside the page's own
  JSON.parse of the same answer's text, and the first page of cards after sign-in with
  its road split by the page's own marks and the shell's stages of that first, cold call.

Written to "bridge-figures.json" beside the screenshots and printed; figures only, never a
limit. Run on request: QUARN_BRIDGE_PERF=1 (and QUARN_BENCH_SEED naming quarn-bench-seed
for the large answer), by CTest like the other page walks.
"""

import json
import os
import statistics
import subprocess
import tempfile
import time
import unittest

from page_case import BENCH_SEED, PageCase
from shell_window_test import AUTOMATION, OUT, WEBDRIVER
from webdriver import Driver

SCRIPT_BIN = os.environ.get("QUARN_SCRIPT_BIN", "")
CHUNK = 1048576
CARDS = "document.querySelectorAll('.property-card').length > 0"
# The page's own marks of the list's road (performance marks named "quarn:…"), in
# milliseconds from the click on the rules card.
ROAD = """const at = window.__rulesClicked;
const marks = Object.fromEntries(performance.getEntriesByType('mark')
  .filter((m) => m.name.startsWith('quarn:list-') || m.name === 'quarn:directory-rendered')
  .map((m) => [m.name.slice(6), m.startTime - at]));
return [marks, performance.timeOrigin + at];"""

# The page's loop: one random MiB encoded once, then media_begin, the chunks one after
# another (each timed to its answer), media_finish and media_cancel.
UPLOAD = """const done = arguments[arguments.length - 1];
const [count, size] = [arguments[0], arguments[1]];
(async () => {
  const bytes = new Uint8Array(size);
  for (let at = 0; at < size; at += 65536) crypto.getRandomValues(bytes.subarray(at, at + 65536));
  let binary = '';
  for (let at = 0; at < size; at += 32768) binary += String.fromCharCode.apply(null, bytes.subarray(at, at + 32768));
  const data = btoa(binary);
  const q = window.__QUARN__;
  const { id } = await q.quarn_call('media_begin', { name: 'a.mp4', mime: 'video/mp4', role: 'public' });
  const chunks = [];
  const t0 = performance.now();
  for (let i = 0; i < count; i++) {
    const t = performance.now();
    await q.quarn_call('media_chunk', { id, offset: i * size, data });
    chunks.push(performance.now() - t);
  }
  const total = performance.now() - t0;
  const f = performance.now();
  await q.quarn_call('media_finish', { id });
  const finish = performance.now() - f;
  await q.quarn_call('media_cancel', { id });
  // The same bytes through quarn_chunk, no base64.
  const raw = [];
  const second = (await q.quarn_call('media_begin', { name: 'b.mp4', mime: 'video/mp4', role: 'public' })).id;
  const t1 = performance.now();
  for (let i = 0; i < count; i++) {
    const t = performance.now();
    await q.quarn_chunk(second, i * size, bytes);
    raw.push(performance.now() - t);
  }
  const rawTotal = performance.now() - t1;
  await q.quarn_call('media_cancel', { id: second });
  const stringify = [];
  for (let i = 0; i < 20; i++) {
    const t = performance.now();
    JSON.stringify({ cmd: 'quarn_call', args: { command: 'media_chunk', payload: { id, offset: i * size, data } } });
    stringify.push(performance.now() - t);
  }
  done({ chunks, total, finish, stringify, data, raw, rawTotal });
})().catch((e) => done({ error: String((e && e.message) || e) }));"""

# The compact list from the page: whole calls (the native road where the extension is
# loaded), the message road's reply alone (the raw text before a parse) and its parse,
# and the page's own JSON.parse of the answer's text as a page would hold it.
LIST = """const done = arguments[arguments.length - 1];
const runs = arguments[0];
(async () => {
  const q = window.__QUARN__;
  const channel = window.webkit.messageHandlers.quarn;
  const request = JSON.stringify({ cmd: 'quarn_call', args: { command: 'properties_list_compact', payload: null } });
  const call = [], reply = [], envelope = [], copied = [], floor = [];
  let value = null, replyChars = 0;
  for (let i = 0; i < runs; i++) {
    let t = performance.now();
    value = await q.quarn_call('properties_list_compact', null);
    call.push(performance.now() - t);
    t = performance.now();
    const text = await channel.postMessage(request);
    reply.push(performance.now() - t);
    replyChars = text.length;
    t = performance.now();
    JSON.parse(text);
    envelope.push(performance.now() - t);
    // The same characters in a string the page made itself.
    const copy = text.slice(0, -1) + '}';
    t = performance.now();
    JSON.parse(copy);
    copied.push(performance.now() - t);
  }
  const answer = JSON.stringify(value);
  for (let i = 0; i < runs; i++) {
    const t = performance.now();
    JSON.parse(answer);
    floor.push(performance.now() - t);
  }
  done({ call, reply, envelope, copied, floor, rows: value.rows.length, answerChars: answer.length, replyChars });
})().catch((e) => done({ error: String((e && e.message) || e) }));"""


def summary(runs):
    return {"median": statistics.median(runs), "worst": max(runs), "runs": runs}


@unittest.skipUnless(
    AUTOMATION and WEBDRIVER and os.environ.get("QUARN_BRIDGE_PERF") == "1",
    "figures only on request (QUARN_BRIDGE_PERF=1)",
)
class BridgeFigures(PageCase):
    SHOTS = "bridge"
    CHUNKS = 256
    RUNS = 20

    def setUp(self):
        super().setUp()
        # The program's environment is the driver's, taken when the driver starts.
        self.driver.stop()
        self.times = os.path.join(self.home.root, "bridge-times.jsonl")
        self.home.env["QUARN_BRIDGE_TIMES"] = self.times
        self.driver = Driver(WEBDRIVER, self.home.env, os.path.join(OUT, f"webdriver-{self.id()}.txt"))
        self.addCleanup(self.driver.stop)

    def calls(self, command):
        """Each call of `command` in the side file, in order."""
        with open(self.times, encoding="utf-8") as f:
            lines = [json.loads(line) for line in f if line.strip()]
        return [line for line in lines if line["command"] == command]

    def stages(self, command, pick=lambda line: True):
        """The median of each stage of `command`'s calls in the side file that `pick` takes."""
        calls = [line for line in self.calls(command) if pick(line)]
        stages = [key for key in calls[0] if key != "command" and not key.endswith("At")]
        return {key: statistics.median(c[key] for c in calls) for key in stages}, len(calls)

    def report(self, name, figures):
        path = os.path.join(OUT, name)
        written = {}
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                written = json.load(f)
        written.update(figures)
        written["load"] = os.getloadavg()
        with open(path, "w", encoding="utf-8") as f:
            json.dump(written, f, ensure_ascii=False, indent=1)
        print(json.dumps({k: ({kk: vv for kk, vv in v.items() if kk != "runs"} if isinstance(v, dict) else v)
                          for k, v in figures.items()}, ensure_ascii=False, indent=1))

    def script_upload(self, data):
        """The same chunks as lines through quarn-script over a data folder of its own:
        the milliseconds of all and of each, from its line's write to its answer read."""
        folder = tempfile.mkdtemp(dir=self.home.root)
        p = subprocess.Popen([SCRIPT_BIN, "--data", folder], stdin=subprocess.PIPE, stdout=subprocess.PIPE)

        def line(command, payload):
            p.stdin.write(json.dumps({"command": command, "payload": payload}).encode() + b"\n")
            p.stdin.flush()
            return json.loads(p.stdout.readline())

        self.assertIn("ok", line("session_login", {"password": "1234"}))
        media = line("media_begin", {"name": "a.mp4", "mime": "video/mp4", "role": "public"})["ok"]["id"]
        per = []
        for i in range(self.CHUNKS):
            # The line is made before its timing starts: the script's share alone is timed.
            text = json.dumps({"command": "media_chunk", "payload": {"id": media, "offset": i * CHUNK, "data": data}})
            t = time.perf_counter()
            p.stdin.write(text.encode() + b"\n")
            p.stdin.flush()
            answer = json.loads(p.stdout.readline())
            per.append((time.perf_counter() - t) * 1000)
            self.assertEqual(answer, {"ok": {"written": (i + 1) * CHUNK}})
        p.stdin.close()
        p.wait(60)
        return sum(per), per

    def test_upload_chunks(self):
        s = self.at_rules()
        s.set_script_timeout(600000)
        page = s.execute_async(UPLOAD, self.CHUNKS, CHUNK)
        self.assertNotIn("error", page, page)
        stages, calls = self.stages("media_chunk", lambda line: line["requestBytes"] > CHUNK)
        raw_stages, raw_calls = self.stages("media_chunk", lambda line: line["requestBytes"] == CHUNK)
        figures = {
            "chunks from the page (each 1 MiB, ms)": summary(page["chunks"]),
            "chunks from the page, all (ms)": page["total"],
            "chunks' bytes through quarn_chunk from the page (each 1 MiB, ms)": summary(page["raw"]),
            "chunks' bytes through quarn_chunk from the page, all (ms)": page["rawTotal"],
            "the page's JSON.stringify of one chunk's request (ms)": summary(page["stringify"]),
            f"shell stages of a chunk (median of {calls}, ms)": stages,
            f"shell stages of a chunk's bytes through quarn_chunk (median of {raw_calls}, ms)": raw_stages,
        }
        if SCRIPT_BIN:
            total, per = self.script_upload(page["data"])
            figures["chunks through quarn-script (ms)"] = summary(per)
            figures["chunks through quarn-script, all (ms)"] = total
        self.report("bridge-figures.json", figures)

    @unittest.skipUnless(BENCH_SEED, "the large answer needs QUARN_BENCH_SEED")
    def test_large_answer(self):
        self.seed_bench_rows("listings", 10000)
        s = self.at_rules()
        first = self.measure(s, "window.__rulesClicked = performance.now(); " + self.ACCEPT_RULES, CARDS, limit_ms=120000)
        road, clicked_at = s.execute(ROAD)
        road["cards painted"] = first
        cold = {k: v for k, v in self.calls("properties_list_compact")[0].items() if k != "command"}
        # The shell's receipt and return of that call on the page's clock.
        road["shell received"] = cold.pop("receivedAt") - clicked_at
        road["shell returned"] = cold.pop("returnedAt") - clicked_at
        s.set_script_timeout(600000)
        page = s.execute_async(LIST, self.RUNS)
        self.assertNotIn("error", page, page)
        stages, calls = self.stages("properties_list_compact")
        self.report("bridge-figures.json", {
            "first page of cards after the rules card (ms)": first,
            "its road in the page (ms from the click)": road,
            "shell stages of that first list call, cold (ms)": cold,
            "properties_list_compact call from the page, warm (ms)": summary(page["call"][1:]),
            "the message road's reply alone, before the page parses it (ms)": summary(page["reply"]),
            "the page's JSON.parse of the message road's reply (ms)": summary(page["envelope"]),
            "the page's JSON.parse of a copy of the reply made in the page (ms)": summary(page["copied"]),
            "floor: the page's JSON.parse of the answer's text (ms)": summary(page["floor"]),
            f"shell stages of the list (median of {calls}, ms)": stages,
            "sizes (characters)": {"rows": page["rows"], "answer": page["answerChars"], "reply": page["replyChars"]},
        })


if __name__ == "__main__":
    unittest.main()

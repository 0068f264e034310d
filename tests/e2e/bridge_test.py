"""The command bridge in the real window: the page shim's answers and refusals,
overlapping calls, a failing command, events, the framework's names and the ways
the program ends from the pages. Needs a build with automation and WebKitWebDriver.
"""

import json
import os
import re
import shutil
import stat
import subprocess
import time
import unittest

from x11close import request_close

from shell_window_test import AUTOMATION, FIXTURE_BIN, OUT, START_LINE, TITLE, WEBDRIVER, Home, windows_titled
from webdriver import Driver

UNKNOWN = {"code": "UNKNOWN_COMMAND", "message": "أمر غير معروف لهذا الإصدار من البرنامج."}
INTERNAL = {"code": "INTERNAL", "message": "تعذر إكمال العملية. أعد المحاولة، وإذا تكرر ذلك فراجع الدعم."}

# Runs one invoke in the page and answers how it settled: {"ok": value} or
# {"rejected": the value, "typeError": whether it was a TypeError}.
SETTLE = """
const done = arguments[arguments.length - 1];
const [cmd, args] = [arguments[0], arguments[1]];
window.__QUARN__.invoke(cmd, args).then(
  (value) => done({ ok: value === undefined ? null : value }),
  (error) => done({ rejected: error instanceof Error ? String(error.message) : error, typeError: error instanceof TypeError }));
"""

SALE = {
    "specifications": {"propertyType": "house", "district": "الكرادة", "areaSqm": "200"},
    "offer": {"transactionType": "sale", "askingPrice": "250000"},
}


@unittest.skipUnless(AUTOMATION and WEBDRIVER, "needs a build with automation and WebKitWebDriver")
class Bridge(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # One program for the calls that leave it running: each start costs seconds.
        cls.home = Home()
        # The files "chosen" in the page's file chooser: a WebDriver session answers the
        # choosers itself, so the shell learns its tests' picks from this file.
        cls.chosen = os.path.join(cls.home.root, "chosen")
        os.makedirs(cls.chosen)
        cls.picks = os.path.join(cls.chosen, "picks")
        cls.home.env["QUARN_TEST_PICKS"] = cls.picks
        cls.driver = Driver(WEBDRIVER, cls.home.env, os.path.join(OUT, "webdriver-bridge.txt"))
        cls.s = cls.driver.session(FIXTURE_BIN)
        if not cls.s.wait_for("return location.href.startsWith('quarn-app:') && document.readyState === 'complete'", 60):
            raise RuntimeError("the pages did not load")
        cls.first_log = cls.home.log()

    @classmethod
    def tearDownClass(cls):
        try:
            cls.s.close()
        except Exception:
            pass
        cls.driver.stop()
        cls.home.close()

    def invoke(self, cmd, args=None):
        return self.s.execute_async(SETTLE, cmd, {} if args is None else args)

    def call(self, command, payload=None):
        return self.invoke("quarn_call", {"command": command, "payload": payload})

    def test_fresh_start_made_the_data_folder_and_bootstrap_answers(self):
        self.assertTrue(os.path.isfile(os.path.join(self.home.data_folder, "quarn.sqlite")))
        # The log as the start left it: the start line first, no ERROR line.
        self.assertIn(START_LINE, self.first_log.splitlines()[0])
        self.assertNotIn(" ERROR ", self.first_log)
        answer = self.call("bootstrap", {})
        self.assertIn("ok", answer, answer)
        self.assertEqual(answer["ok"]["schemaVersion"], 4)
        self.assertEqual(answer["ok"]["restoreRecovery"], None)

    def test_refusals_are_the_objects_the_shell_sent(self):
        self.assertEqual(self.call("no_such_command", {}), {"rejected": UNKNOWN, "typeError": False})
        self.assertEqual(
            self.call("quarn_test_refuse", {"code": "NOT_FOUND", "message": "غير موجود"}),
            {"rejected": {"code": "NOT_FOUND", "message": "غير موجود"}, "typeError": False},
        )
        full = {"code": "RATE_LIMITED", "message": "انتظر", "fieldErrors": {"pin": "خطأ"}, "retryAfter": 30}
        self.assertEqual(self.call("quarn_test_refuse", full), {"rejected": full, "typeError": False})
        # A payload of any kind reaches the core as it is.
        for payload in [None, [1, 2], 7, "text"]:
            self.assertEqual(self.call("no_such_command", payload)["rejected"], UNKNOWN)

    def test_framework_refusals_are_texts_and_only_a_lost_call_is_a_type_error(self):
        for cmd, args in [
            ("quarn_unknown", {}),
            ("plugin:window|set_size", {"width": 10}),
            ("quarn_call", {"payload": {}}),
            ("quarn_call", {"command": 5}),
            ("plugin:opener|open_url", {"url": "http://example.com"}),
            ("plugin:opener|open_url", {"url": "mailto:office@example.com"}),
            ("quarn_update_install", {}),
        ]:
            answer = self.invoke(cmd, args)
            self.assertIsInstance(answer.get("rejected"), str, (cmd, answer))
            self.assertFalse(answer["typeError"], cmd)
        self.assertEqual(self.invoke("quarn_update_check"), {"ok": None})
        # What cannot even be sent is the page platform's TypeError.
        lost = self.s.execute_async(
            """const done = arguments[0];
            const cyclic = {}; cyclic.self = cyclic;
            Promise.allSettled([window.__QUARN__.quarn_call('bootstrap', cyclic),
                                window.__QUARN__.quarn_call('bootstrap', {n: 1n})])
              .then((all) => done(all.map((r) => r.reason instanceof TypeError)));"""
        )
        self.assertEqual(lost, [True, True])
        # The shim cannot be replaced by the page.
        self.assertTrue(self.s.execute("try { window.__QUARN__ = null; } catch (e) {} return !!window.__QUARN__.invoke"))

    def test_chunk_bytes_go_in_shared_memory_and_are_stored_byte_for_byte(self):
        self.assertIn("ok", self.call("session_login", {"password": "1234"}))
        got = self.s.execute_async(
            """const done = arguments[0];
            const q = window.__QUARN__;
            const settle = (p) => p.then((ok) => ({ ok }), (e) => ({ rejected: e instanceof Error ? String(e.message) : e, typeError: e instanceof TypeError }));
            (async () => {
              const { id } = await q.quarn_call('media_begin', { name: 'a.png', mime: 'image/png', role: 'document' });
              const size = 2 * 1048576 + 8;
              const bytes = new Uint8Array(size);
              for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7 + (i >> 10)) & 255;
              bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
              // What the message road carried: nothing, every call took the native road.
              const handler = window.webkit.messageHandlers.quarn;
              const post = handler.postMessage.bind(handler);
              const posted = [];
              handler.postMessage = (text) => { posted.push(JSON.parse(text).args.command); return post(text); };
              const out = { id, hidden: !('__quarnNative' in window), posted };
              out.first = await settle(q.quarn_chunk(id, 0, bytes.subarray(0, 1048576)));
              out.gap = await settle(q.quarn_chunk(id, 7, bytes.subarray(0, 3)));
              out.blob = await settle(q.quarn_chunk(id, 1048576, new Blob([bytes.subarray(1048576)])));
              out.second = await settle(q.quarn_chunk(id, 1048576, bytes.buffer.slice(1048576, 1048576 + 5)));
              // Longer than a slot of the ring: its base64 goes in a call.
              out.third = await settle(q.quarn_chunk(id, 1048581, new DataView(bytes.buffer, 1048581)));
              out.finish = await settle(q.quarn_call('media_finish', { id }));
              // More chunks at once than the ring has slots, each its own upload.
              const many = await Promise.all(Array.from({ length: 12 }, async (_, n) => {
                const begun = await q.quarn_call('media_begin', { name: 'b.png', mime: 'image/png', role: 'document' });
                const part = bytes.slice(0, 1048576);
                part[8] = n;
                const sent = await settle(q.quarn_chunk(begun.id, 0, part));
                part.fill(0);  // changed after the call: what was sent stays as it was
                return { id: begun.id, sent, finish: await settle(q.quarn_call('media_finish', { id: begun.id })) };
              }));
              out.many = many;
              done(out);
            })().catch((e) => done({ error: String(e) }));"""
        )
        self.assertNotIn("error", got, got)
        self.assertTrue(got["hidden"], "the extension's functions are visible to the page")
        self.assertEqual(got["first"], {"ok": {"written": 1048576}})
        self.assertEqual(got["gap"]["rejected"]["code"], "UPLOAD_OFFSET")
        self.assertEqual(got["blob"], {"rejected": "a chunk is sent as bytes", "typeError": True})
        self.assertEqual(got["second"], {"ok": {"written": 1048581}})
        self.assertEqual(got["third"], {"ok": {"written": 2 * 1048576 + 8}})
        self.assertEqual(got["finish"]["ok"]["bytes"], 2 * 1048576 + 8)
        self.assertEqual(got["posted"], [])
        expected = bytearray((i * 7 + (i >> 10)) & 255 for i in range(2 * 1048576 + 8))
        expected[:8] = b"\x89PNG\r\n\x1a\n"
        with open(os.path.join(self.home.data_folder, "media", got["id"]), "rb") as f:
            self.assertEqual(f.read(), bytes(expected))
        for n, upload in enumerate(got["many"]):
            self.assertEqual(upload["sent"], {"ok": {"written": 1048576}}, n)
            part = bytearray(expected[:1048576])
            part[8] = n
            with open(os.path.join(self.home.data_folder, "media", upload["id"]), "rb") as f:
                self.assertEqual(f.read(), bytes(part), n)
        # The program lives on and answers.
        self.assertIn("ok", self.call("bootstrap", {}))

    def test_a_chosen_file_is_read_by_the_shell_while_it_is_as_chosen(self):
        self.assertIn("ok", self.call("session_login", {"password": "1234"}))
        path = os.path.join(self.chosen, "واجهة الدار.png")
        content = b"\x89PNG\r\n\x1a\n" + bytes((i * 5 + (i >> 12)) & 255 for i in range(2 * 1048576 + 992))
        with open(path, "wb") as f:
            f.write(content)
        with open(self.picks, "a", encoding="utf-8") as f:
            f.write(json.dumps([path], ensure_ascii=False) + "\n")
        facts = {"name": "واجهة الدار.png", "size": len(content), "lastModified": int(os.stat(path).st_mtime * 1000)}
        pick = self.invoke("quarn_picked_file", facts)
        self.assertIsInstance(pick.get("ok"), int, pick)
        pick = pick["ok"]
        self.assertEqual(self.invoke("quarn_picked_file", {**facts, "size": len(content) + 1}), {"ok": None})
        self.assertIsInstance(self.invoke("quarn_picked_file", {"name": "x"}).get("rejected"), str)
        upload = self.call("media_begin", {"name": "a.png", "mime": "image/png", "role": "document"})["ok"]["id"]
        chunks = lambda offset, length, number=pick: self.invoke("quarn_picked_chunks", {"pick": number, "id": upload, "offset": offset, "length": length})
        self.assertEqual(chunks(0, 1000), {"ok": {"written": 1000}})
        for offset, length in [(1000, len(content)), (len(content), 1), (0, 16 * 1048576 + 1)]:
            answer = chunks(offset, length)
            self.assertIsInstance(answer.get("rejected"), str, (offset, length, answer))
        # Past the end already written: the core's own refusal.
        self.assertEqual(chunks(5000, 10)["rejected"]["code"], "UPLOAD_OFFSET")
        # The rest in one call, three slices for the core.
        self.assertEqual(chunks(1000, len(content) - 1000), {"ok": {"written": len(content)}})
        finished = self.call("media_finish", {"id": upload})
        self.assertEqual(finished["ok"]["bytes"], len(content), finished)
        with open(os.path.join(self.home.data_folder, "media", upload), "rb") as f:
            self.assertEqual(f.read(), content)

        # Changed since it was chosen, or never chosen: FILE_MISSING, as the page's own
        # read would fail.
        gone = {"rejected": {"code": "FILE_MISSING", "message": "أحد الملفات لم يعد متاحاً. أعد إضافته ثم احفظ."}, "typeError": False}
        second = self.call("media_begin", {"name": "b.png", "mime": "image/png", "role": "document"})["ok"]["id"]
        later = os.stat(path).st_mtime + 5
        os.utime(path, (later, later))
        for number in [pick, pick + 1000]:
            self.assertEqual(self.invoke("quarn_picked_chunks", {"pick": number, "id": second, "offset": 0, "length": 8}), gone)
        self.assertIn("a chosen file could not be read", self.home.log())
        self.assertIn("ok", self.call("media_cancel", {"id": second}))

    def test_a_large_reply_is_the_message_roads_byte_for_byte(self):
        got = self.s.execute_async(
            """const done = arguments[0];
            (async () => {
              // Every kind of character a reply escapes, in an envelope of about 650 kB.
              const piece = 'ascii "quoted" \\\\ back/slash \\u0007 تقرير \\ud83d\\ude00 \\u2028 ';
              const message = piece.repeat(Math.ceil(3e5 / piece.length));
              const payload = { code: 'NOT_FOUND', message, fieldErrors: { a: message.slice(0, 1000) } };
              const request = JSON.stringify({ cmd: 'quarn_call', args: { command: 'quarn_test_refuse', payload } });
              const texts = [];
              for (let i = 0; i < 2; i++) {
                const native = await window.__QUARN__.quarn_call('quarn_test_refuse', payload).then(() => null, (e) => e);
                const channel = await window.webkit.messageHandlers.quarn.postMessage(request);
                texts.push({ native: JSON.stringify(native), channel: JSON.stringify(JSON.parse(channel).error),
                             sent: native.message === message, replyChars: channel.length });
              }
              done(texts);
            })().catch((e) => done({ error: String(e) }));"""
        )
        self.assertNotIn("error", got, got)
        for run in got:
            self.assertGreater(run["replyChars"], 1 << 16)  # past what goes inside a reply
            self.assertTrue(run["sent"])
            self.assertEqual(run["native"], run["channel"])
        # In a memory file, not inside the reply.
        self.assertNotIn("a reply goes inside its message", self.home.log())

    def test_deep_payloads_are_refused_before_the_core(self):
        deep = self.s.execute_async(
            """const done = arguments[0];
            const nest = (n) => { let v = []; for (let i = 1; i < n; i++) v = [v]; return v; };
            Promise.allSettled([window.__QUARN__.quarn_call('no_such_command', nest(128)),
                                window.__QUARN__.quarn_call('no_such_command', nest(129))])
              .then((all) => done(all.map((r) => r.reason)));"""
        )
        self.assertEqual(deep[0], UNKNOWN)
        self.assertEqual(deep[1], {"code": "VALIDATION_ERROR", "message": "بيانات الطلب غير صالحة: البيانات"})

    def test_two_slow_calls_overlap(self):
        elapsed = self.s.execute_async(
            """const done = arguments[0];
            const start = performance.now();
            Promise.all([window.__QUARN__.quarn_call('quarn_test_slow', {ms: 1500}),
                         window.__QUARN__.quarn_call('quarn_test_slow', {ms: 1500})])
              .then((all) => done({ms: performance.now() - start, all}));"""
        )
        self.assertEqual(elapsed["all"], [{"slept": 1500}, {"slept": 1500}])
        self.assertGreaterEqual(elapsed["ms"], 1500)
        self.assertLess(elapsed["ms"], 2900)

    def test_a_throwing_command_answers_internal_and_the_next_write_works(self):
        self.assertIn("ok", self.call("session_login", {"password": "1234"}))
        self.assertEqual(self.call("quarn_test_throw", {}), {"rejected": INTERNAL, "typeError": False})
        self.assertTrue(self.home.wait_until(lambda: "ERROR command quarn_test_throw panicked" in self.home.log(), 5))
        saved = self.call("property_save", {"input": SALE, "operationId": "8a3c1f0e-2b4d-4c6e-9f1a-3b5d7e9f1a2c"})
        self.assertIn("ok", saved, saved)
        self.assertEqual(saved["ok"]["version"], 1)

    def test_events_reach_listeners_until_they_stop(self):
        got = self.s.execute_async(
            """const done = arguments[0];
            const seen = [];
            window.__QUARN__.listen('quarn-update-progress', (m) => seen.push(m)).then(async (stop) => {
              await window.__QUARN__.quarn_call('quarn_test_emit', {event: 'quarn-update-progress', payload: {done: 5, total: null}});
              await window.__QUARN__.quarn_call('quarn_test_emit', {event: 'other', payload: 1});
              await new Promise((r) => setTimeout(r, 300));
              await stop();
              await window.__QUARN__.quarn_call('quarn_test_emit', {event: 'quarn-update-progress', payload: {done: 6}});
              await new Promise((r) => setTimeout(r, 300));
              done(seen);
            });"""
        )
        self.assertEqual(len(got), 1, got)
        self.assertEqual(got[0]["event"], "quarn-update-progress")
        self.assertEqual(got[0]["payload"], {"done": 5, "total": None})

    def test_version_and_title(self):
        self.assertEqual(self.invoke("plugin:app|version"), {"ok": "1.0.20"})
        self.assertEqual(self.invoke("plugin:window|set_title", {"value": "QUARN | عقار 1A2B3C"}), {"ok": None})
        self.assertTrue(self.home.wait_until(lambda: windows_titled("QUARN | عقار 1A2B3C") == 1, 5))
        self.invoke("plugin:window|set_title", {"value": TITLE})


@unittest.skipUnless(AUTOMATION and WEBDRIVER, "needs a build with automation and WebKitWebDriver")
class WithoutTheExtension(unittest.TestCase):
    """Without the extension's help every call and chunk takes the message road, with the
    same answers: a copy of the program without the folder of web extensions beside it,
    and the program whose extension is of another version (as an update of the program
    file alone leaves it; the tests' build sends the extension another version)."""

    def test_calls_and_chunks_take_the_message_road(self):
        for case in ("no folder of web extensions", "an extension of another version"):
            with self.subTest(case):
                home = Home()
                if case == "no folder of web extensions":
                    program = os.path.join(home.root, "bin", "quarn-fixture")
                    os.makedirs(os.path.dirname(program))
                    shutil.copy2(FIXTURE_BIN, program)
                else:
                    program = FIXTURE_BIN
                    home.env["QUARN_TEST_SHELL_VERSION"] = "0.0.1"
                driver = Driver(WEBDRIVER, home.env, os.path.join(OUT, f"webdriver-{self.id()}-{case.replace(' ', '-')}.txt"))
                try:
                    self.walk(driver.session(program), home)
                finally:
                    driver.stop()
                    # Ends the program too: the next case's would hand itself over to it.
                    home.close()

    def walk(self, s, home):
        self.assertTrue(s.wait_for("return location.href.startsWith('quarn-app:') && document.readyState === 'complete'", 60))
        got = s.execute_async(
            """const done = arguments[0];
            const q = window.__QUARN__;
            const handler = window.webkit.messageHandlers.quarn;
            const post = handler.postMessage.bind(handler);
            const posted = [];
            handler.postMessage = (text) => { posted.push(JSON.parse(text).args.command); return post(text); };
            const settle = (p) => p.then((ok) => ({ ok }), (e) => ({ rejected: e }));
            (async () => {
              await q.quarn_call('session_login', { password: '1234' });
              const { id } = await q.quarn_call('media_begin', { name: 'a.png', mime: 'image/png', role: 'document' });
              const bytes = new Uint8Array(1048576 + 3);
              for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 13) & 255;
              bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
              const out = { id, posted };
              out.first = await settle(q.quarn_chunk(id, 0, bytes.subarray(0, 1048576)));
              out.gap = await settle(q.quarn_chunk(id, 9, bytes.subarray(0, 3)));
              out.second = await settle(q.quarn_chunk(id, 1048576, bytes.buffer.slice(1048576)));
              out.finish = await settle(q.quarn_call('media_finish', { id }));
              out.refused = await settle(q.quarn_call('no_such_command', {}));
              done(out);
            })().catch((e) => done({ error: String(e) }));"""
        )
        self.assertNotIn("error", got, got)
        self.assertEqual(got["first"], {"ok": {"written": 1048576}})
        self.assertEqual(got["gap"]["rejected"]["code"], "UPLOAD_OFFSET")
        self.assertEqual(got["second"], {"ok": {"written": 1048579}})
        self.assertEqual(got["finish"]["ok"]["bytes"], 1048579)
        self.assertEqual(got["refused"], {"rejected": UNKNOWN})
        self.assertEqual(got["posted"], ["session_login", "media_begin", "media_chunk", "media_chunk", "media_chunk",
                                         "media_finish", "no_such_command"])
        expected = bytearray((i * 13) & 255 for i in range(1048579))
        expected[:8] = b"\x89PNG\r\n\x1a\n"
        with open(os.path.join(home.data_folder, "media", got["id"]), "rb") as f:
            self.assertEqual(f.read(), bytes(expected))


@unittest.skipUnless(AUTOMATION and WEBDRIVER, "needs a build with automation and WebKitWebDriver")
class EndFromThePages(unittest.TestCase):
    def start(self):
        """The fixture program under the driver, through a wrapper that keeps its exit code."""
        home = Home()
        self.addCleanup(home.close)
        # The driver starts the program; a wrapper between them keeps its exit code.
        code_file = os.path.join(home.root, "exit-code")
        wrapper = os.path.join(home.root, "quarn-wrapper")
        with open(wrapper, "w") as f:
            f.write(f'#!/bin/sh\n"{FIXTURE_BIN}" "$@"\necho $? > "{code_file}"\n')
        os.chmod(wrapper, stat.S_IRWXU)
        driver = Driver(WEBDRIVER, home.env, os.path.join(OUT, f"webdriver-{self.id()}.txt"))
        self.addCleanup(driver.stop)
        s = driver.session(wrapper)
        self.assertTrue(s.wait_for("return location.href.startsWith('quarn-app:') && document.readyState === 'complete'", 60))
        return home, s, code_file

    def assert_ended_with_0(self, home, code_file):
        self.assertTrue(home.wait_until(lambda: os.path.exists(code_file), 20))
        time.sleep(0.2)
        with open(code_file) as f:
            self.assertEqual(f.read().strip(), "0")

    def end_with(self, cmd):
        home, s, code_file = self.start()
        # After the script's answer: a window that ends first loses it.
        s.execute("const cmd = arguments[0]; setTimeout(() => window.__QUARN__.invoke(cmd, {}), 100); return null", cmd)
        self.assert_ended_with_0(home, code_file)

    def test_close_button_asks_listening_pages_and_closes_the_others(self):
        home, s, code_file = self.start()
        tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
        window = int(re.search(r"(0x[0-9a-f]+) \"" + re.escape(TITLE) + '"', tree).group(1), 16)
        s.execute(
            """window.closeAsked = 0;
            window.__QUARN__.listen('quarn://close-requested', () => { window.closeAsked += 1; })
              .then((stop) => { window.stopClose = stop; });"""
        )
        self.assertTrue(s.wait_for("return !!window.stopClose"))
        request_close(window)
        self.assertTrue(s.wait_for("return window.closeAsked === 1"))
        self.assertFalse(os.path.exists(code_file))  # the pages decide
        s.execute("window.stopClose(); return null")
        time.sleep(0.3)
        request_close(window)
        self.assert_ended_with_0(home, code_file)

    def test_quarn_exit_ends_with_0(self):
        self.end_with("quarn_exit")

    def test_window_destroy_ends_with_0(self):
        self.end_with("plugin:window|destroy")


if __name__ == "__main__":
    unittest.main()

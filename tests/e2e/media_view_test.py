"""Stored photos and videos in the program's real window, driven over WebDriver: the
preview's gallery and viewer (fitted and at natural size), videos from the shell's
loopback video server (played, sought and ended in the page, its refusals asked from
here over HTTP), a camera-size photo at natural size and on the printed sheet, a print
sheet whose photo never loads, and the preview of a property with 30 photos.
Photos and the small WebM are made by GStreamer's tools; the data is seeded with
quarn-script. Screenshots go to the folder "preview" of QUARN_E2E_OUT, the speed
figures to "preview/media-speed.txt".

Run by CTest inside dbus-run-session and xvfb-run, like the other window tests.
"""

import base64
import http.client
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from pages_journey_test import SCRIPT_BIN
from preview_print_test import POPPLER, SHOTS, PreviewWindow, Script, pdf_images, pdf_pages, to_png
from shell_window_test import AUTOMATION, WEBDRIVER

GST_LAUNCH = shutil.which("gst-launch-1.0")
CHUNK = 1024 * 1024
VIDEO_BASE = re.compile(r"^http://127\.0\.0\.1:(\d+)/([0-9a-f]{64})$")
SWAP = {"transactionType": "swap", "askingPrice": "400000000", "swap": {"mode": "direct"}, "swapWanted": "شقة في زيونة"}
SALE = {"transactionType": "sale", "askingPrice": "350000000"}
# A printed sheet small enough to send a customer by mail or a messenger.
SHEET_LIMIT = 5_000_000


def gst(*pipeline):
    subprocess.run([GST_LAUNCH, "-q", *pipeline], check=True, capture_output=True, timeout=120)


def make_webm(path, seconds=2):
    """A small VP8 WebM of `seconds` seconds at 30 frames a second."""
    gst("videotestsrc", f"num-buffers={seconds * 30}", "!", "video/x-raw,width=320,height=240,framerate=30/1", "!",
        "vp8enc", "deadline=1", "!", "webmmux", "!", "filesink", f"location={path}")
    return path


def make_jpeg(path, width, height, pattern="snow"):
    """One photo of a camera's size: a test pattern through jpegenc ("snow" is noise, the
    fine detail a decoder and the PDF's compression have to work on)."""
    gst("videotestsrc", f"pattern={pattern}", "num-buffers=1", "!", f"video/x-raw,width={width},height={height}", "!",
        "jpegenc", "!", "filesink", f"location={path}")
    return path


def gst_frames(folder, count, stem, ext, *pipeline):
    """The `count` frames of `pipeline` (ending in an image encoder) as files in `folder`
    named "`stem` 01.`ext`" on; answers their paths in order."""
    pattern = os.path.join(folder, f"frame-%02d.{ext}")
    gst(*pipeline, "!", "multifilesink", f"location={pattern}")
    paths = []
    for n in range(count):
        named = os.path.join(folder, f"{stem} {n + 1:02}.{ext}")
        os.rename(pattern % n, named)
        paths.append(named)
    return paths


def make_pngs(folder, count, width, height, stem="صورة"):
    """`count` PNG photos of a test pattern, each one shifted along from the one before."""
    return gst_frames(folder, count, stem, "png", "videotestsrc", f"num-buffers={count}", "pattern=smpte", "horizontal-speed=97", "!",
                      f"video/x-raw,width={width},height={height},framerate=30/1", "!", "videoconvert", "!", "pngenc")


def upload(script, path, mime):
    """The file uploaded as the pages upload it: begin, 1 MiB chunks, finish; answers the id."""
    media_id = script.run("media_begin", {"name": os.path.basename(path), "mime": mime, "role": "public"})["id"]
    with open(path, "rb") as f:
        data = f.read()
    for offset in range(0, len(data), CHUNK):
        script.run("media_chunk", {"id": media_id, "offset": offset, "data": base64.b64encode(data[offset : offset + CHUNK]).decode()})
    script.run("media_finish", {"id": media_id})
    return media_id


def ask(port, path, host=None, method="GET", headers=None):
    """One request to the video server as it stands; answers (status, headers, body)."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        connection.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        connection.putheader("Host", host if host is not None else f"127.0.0.1:{port}")
        for name, value in (headers or {}).items():
            connection.putheader(name, value)
        connection.endheaders()
        answer = connection.getresponse()
        return answer.status, {k.lower(): v for k, v in answer.getheaders()}, answer.read()
    finally:
        connection.close()


def release_fifo(path):
    """Lets every reader blocked on the FIFO at `path` go on (with no bytes)."""
    for _ in range(5):
        try:
            os.close(os.open(path, os.O_WRONLY | os.O_NONBLOCK))
        except OSError:  # no reader waits now
            return
        time.sleep(0.1)


@unittest.skipUnless(
    AUTOMATION and WEBDRIVER and SCRIPT_BIN and POPPLER and GST_LAUNCH,
    "needs a build with automation, WebKitWebDriver, quarn-script, poppler-utils and GStreamer's tools",
)
class MediaInTheWindow(PreviewWindow):
    def setUp(self):
        super().setUp()
        self.files = tempfile.mkdtemp(prefix="quarn-media-", dir=self.home.root)

    def seeded(self, properties):
        """Seeds each (district, offer, files) with its files uploaded in order; answers
        the media ids by district."""
        script = Script(self.home.data_folder)
        script.run("session_login", {"password": "1234"})
        ids = {}
        for district, offer, files in properties:
            ids[district] = [upload(script, path, mime) for path, mime in files]
            script.run("property_save", {"id": None, "input": {
                "specifications": {"propertyType": "house", "district": district, "areaSqm": "250"},
                "offer": offer, "media": ids[district]}})
        script.run("session_lock")
        script.close()
        return ids

    def video_server(self, s):
        """The port and secret of the base the bridge hands over."""
        base = s.execute("return window.__QUARN__.videoBase")
        found = VIDEO_BASE.match(base or "")
        self.assertTrue(found, f"the bridge hands over no video server base: {base!r}")
        return int(found.group(1)), found.group(2)

    def drawn(self, s, viewer):
        """Waits until the viewer's photo is drawn and its busy mark gone; answers the
        photo's address and natural width."""
        self.assertTrue(s.wait_for(
            f"""const stage = {viewer}.querySelector('.media-stage'), image = stage.querySelector('img');
            return !!image && image.complete && image.naturalWidth > 0 && !image.hasAttribute('aria-busy') && !stage.querySelector('.media-busy')""", 30))
        return s.execute(f"const i = {viewer}.querySelector('.media-stage img'); return {{ src: i.src, naturalWidth: i.naturalWidth }}")

    def navigation_status(self, s):
        return s.execute("return document.querySelector('dialog[open] .media-navigation [role=status]').textContent")

    def test_videos_play_from_the_loopback_server_and_only_from_it(self):
        webm = make_webm(os.path.join(self.files, "جولة.webm"))
        with open(webm, "rb") as f:
            video_bytes = f.read()
        [video_id] = self.seeded([("الجادرية", SWAP, [(webm, "video/webm")])])["الجادرية"]

        s = self.signed_in()
        port, secret = self.video_server(s)
        self.assertTrue(s.execute("try { window.__QUARN__.videoBase = 'http://x'; } catch (e) {} return window.__QUARN__.videoBase.startsWith('http://127.0.0.1:')"))
        self.open_preview(s, "الجادرية")
        address = s.execute("return document.querySelector('dialog[open] .preview-cover video').getAttribute('src')")
        self.assertEqual(address, f"http://127.0.0.1:{port}/{secret}/media/{video_id}")

        # A video at the backend client's address loads, seeks and plays to its end.
        outcome = s.execute_async(
            """const done = arguments[arguments.length - 1];
            const video = document.createElement('video');
            const seen = [];
            video.muted = true;
            video.preload = 'auto';
            video.onerror = () => done({ seen, error: video.error && video.error.code });
            video.onloadedmetadata = () => { seen.push('metadata'); video.currentTime = 1.5; };
            video.onseeked = () => { if (!seen.includes('seeked')) { seen.push('seeked'); video.play().catch((e) => done({ seen, error: String(e) })); } };
            video.onended = () => { seen.push('ended'); done({ seen, duration: video.duration, time: video.currentTime }); };
            video.src = arguments[0];
            document.body.append(video);""",
            address,
        )
        self.assertEqual(outcome.get("seen"), ["metadata", "seeked", "ended"], outcome)
        self.assertAlmostEqual(outcome["duration"], 2, delta=0.2)

        # The same video in the full-size viewer plays.
        s.execute("__journey.click('dialog[open] .media-navigation .button', 'عرض مكبّر')")
        self.wait_text(s, "dialog[open] h2", "عرض الفيديو بالحجم الكامل")
        played = s.execute_async(
            """const done = arguments[arguments.length - 1];
            const dialogs = document.querySelectorAll('dialog[open]');
            const video = dialogs[dialogs.length - 1].querySelector('.media-stage video');
            video.muted = true;
            video.addEventListener('timeupdate', function moved() {
              if (video.currentTime < 0.5) return;
              video.removeEventListener('timeupdate', moved);
              video.pause();
              done({ time: video.currentTime, src: video.currentSrc });
            });
            video.addEventListener('error', () => done({ error: video.error && video.error.code }));
            video.play().catch((e) => done({ error: String(e) }));""",
        )
        self.assertGreaterEqual(played.get("time", 0), 0.5, played)
        self.assertEqual(played["src"], address)
        self.assertFalse(s.execute("return !!document.querySelector('dialog[open] .media-fallback')"))
        self.shot(s, "viewer-video")

        # From here, as any other program on this computer would ask.
        path = f"/{secret}/media/{video_id}"
        status, headers, body = ask(port, path, headers={"Range": "bytes=0-"})
        self.assertEqual(status, 206)
        self.assertEqual(headers["content-range"], f"bytes 0-{len(video_bytes) - 1}/{len(video_bytes)}")
        self.assertEqual((headers["content-type"], headers["accept-ranges"], headers["x-content-type-options"]),
                         ("video/webm", "bytes", "nosniff"))
        self.assertFalse([name for name in headers if name.startswith("access-control-")])
        self.assertEqual(body, video_bytes)
        status, headers, body = ask(port, path, headers={"Range": "bytes=100-"})
        self.assertEqual((status, headers["content-range"], body), (206, f"bytes 100-{len(video_bytes) - 1}/{len(video_bytes)}", video_bytes[100:]))
        refused = {
            "a wrong secret": ask(port, f"/{'0' * 64}/media/{video_id}"),
            "no secret": ask(port, f"/media/{video_id}"),
            "host localhost": ask(port, path, host=f"localhost:{port}"),
            "another host": ask(port, path, host="example.com"),
            "POST": ask(port, path, method="POST", headers={"Content-Length": "0"}),
        }
        for name, (status, headers, body) in refused.items():
            self.assertEqual((status, body), (404, b""), name)

        # A page sent to the video's address stays, and the refusal's log line hides the secret.
        s.execute("location.href = arguments[0]", address)
        time.sleep(0.5)
        self.assertEqual(s.url(), "quarn-app://localhost/index.html")
        with open(os.path.join(self.home.data_folder, "logs", "quarn.log"), encoding="utf-8") as f:
            log = f.read()
        self.assertIn(f"navigation refused: http://127.0.0.1:{port}/<secret>/media/{video_id}", log)
        self.assertNotIn(secret, log)

        # Locked: the video's request answers 403.
        self.assertIn("ok", self.call(s, "session_lock"))
        status, headers, body = ask(port, path, headers={"Range": "bytes=0-"})
        self.assertEqual((status, body), (403, b""))
        self.assertNotIn("content-type", headers)

    def test_gallery_and_full_size_viewer(self):
        photos = make_pngs(self.files, 3, 2400, 1600)
        self.seeded([("المنصور", SWAP, [(p, "image/png") for p in photos])])
        s = self.signed_in()
        self.open_preview(s, "المنصور")
        self.assertEqual(self.navigation_status(s), "صورة · 1 / 3")
        self.assertTrue(s.wait_for("const i = document.querySelector('dialog[open] .preview-cover img'); return i.complete && i.naturalWidth > 0", 30))
        # The cover photo fills the gallery's whole row, not a 16:9 box cut from its height.
        boxes = s.execute(
            """const cover = document.querySelector('dialog[open] .preview-cover');
            const row = cover.parentElement.getBoundingClientRect();
            const box = cover.getBoundingClientRect();
            const image = cover.querySelector('img').getBoundingClientRect();
            return { row: [row.left, row.right], box: [box.left, box.right, box.height], image: [image.left, image.right, image.height] };"""
        )
        self.assertAlmostEqual(boxes["box"][0], boxes["row"][0], delta=1, msg=boxes)
        self.assertAlmostEqual(boxes["box"][1], boxes["row"][1], delta=1, msg=boxes)
        left, right, height = boxes["image"]
        self.assertTrue(left <= boxes["box"][0] + 1 and right >= boxes["box"][1] - 1 and height >= boxes["box"][2] - 1, boxes)
        # A loaded photo of this size is decoded and painted a few frames later; the shot waits for it.
        s.execute_async(
            """const done = arguments[arguments.length - 1];
            document.querySelector('dialog[open] .preview-cover img').decode().catch(() => {})
              .then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));"""
        )
        self.both_themes(s, "preview-gallery")
        s.execute("__journey.click('dialog[open] .media-navigation .button', 'التالي')")
        self.assertEqual(self.navigation_status(s), "صورة · 2 / 3")

        s.execute("__journey.click('dialog[open] .media-navigation .button', 'عرض مكبّر')")
        self.wait_text(s, "dialog[open] h2", "عرض الصورة بالحجم الكامل")
        viewer = "[...document.querySelectorAll('dialog[open]')].pop()"
        self.assertEqual(s.execute(f"return {viewer}.querySelector('.media-viewer-tools [role=status]').textContent"), "2 / 3")
        # Fitted to the screen: the preview size (1600 pixels along the longer side), drawn
        # with no busy mark left; no photo's file itself is in the page.
        fitted = self.drawn(s, viewer)
        self.assertEqual((fitted["src"].endswith("?size=preview"), fitted["naturalWidth"]), (True, 1600), fitted)
        self.assertEqual(s.execute("return [...document.querySelectorAll('img')].filter((i) => /[/]media[/][^?]+$/.test(i.src)).length"), 0)
        self.both_themes(s, "viewer-fit")
        # The next photo: the stage shows a busy mark as it changes, until it is drawn.
        self.assertTrue(s.execute_async(
            f"""const done = arguments[arguments.length - 1];
            const stage = {viewer}.querySelector('.media-stage');
            new MutationObserver((_, observer) => {{
              observer.disconnect();
              done(!!stage.querySelector('.media-busy .spin'));
            }}).observe(stage, {{ childList: true, subtree: true }});
            [...{viewer}.querySelectorAll('.media-viewer-tools .button')].find((b) => b.textContent === 'التالي').click();"""))
        self.assertEqual(self.drawn(s, viewer)["naturalWidth"], 1600)
        s.execute(f"[...{viewer}.querySelectorAll('.media-viewer-tools .button')].find((b) => b.textContent === 'السابق').click()")
        self.drawn(s, viewer)

        s.execute(f"[...{viewer}.querySelectorAll('.media-viewer-tools .button')].find((b) => b.textContent === 'الحجم الأصلي').click()")
        self.assertTrue(s.wait_for(f"const i = {viewer}.querySelector('.media-stage img'); return i.complete && i.naturalWidth === 2400", 30))
        self.drawn(s, viewer)
        stage = s.execute(
            f"""const stage = {viewer}.querySelector('.media-stage');
            const image = stage.querySelector('img').getBoundingClientRect();
            const box = stage.getBoundingClientRect();
            return {{ scrollLeft: stage.scrollLeft, scrollWidth: stage.scrollWidth, clientWidth: stage.clientWidth,
                     imageLeft: Math.round(image.left - box.left - stage.clientLeft), imageWidth: image.width,
                     direction: getComputedStyle(stage).direction }};"""
        )
        # The natural size is wider than the stage, which scrolls from the image's left edge.
        self.assertEqual(stage["imageWidth"], 2400, stage)
        self.assertGreater(stage["scrollWidth"], stage["clientWidth"], stage)
        self.assertEqual((stage["scrollLeft"], stage["imageLeft"]), (0, 0), stage)
        self.both_themes(s, "viewer-natural-size")

    def test_camera_photos_at_natural_size_and_on_the_printed_sheet(self):
        # (district, photo's name, width, height, pattern, sheets printed: each in a theme of its own)
        cases = [
            ("الكرادة", "كاميرا", 6000, 4000, "snow", 2),
            ("المنصور", "كاميرا كبيرة", 8000, 6000, "snow", 1),
            ("زيونة", "ألوان", 6000, 4000, "smpte", 1),  # colour bars: sharp edges to look at in the PNG
        ]
        photos = {district: make_jpeg(os.path.join(self.files, f"{name}.jpg"), width, height, pattern)
                  for district, name, width, height, pattern, _ in cases}
        self.seeded([(district, SALE, [(photo, "image/jpeg")]) for district, photo in photos.items()])
        s = self.signed_in()
        self.print_to(s, {"folder": self.pdfs})

        lines = []
        printed = 0
        for district, _, original, height, pattern, sheets in cases:
            photo = photos[district]
            preview = (1600, round(1600 * height / original))
            self.open_preview(s, district)
            # The sheet waits a while only for its photo, and the first ask of a camera
            # photo's preview size decodes the whole file (slow in the sanitizer build):
            # the office prints from a preview whose cover, the same size, is drawn.
            self.assertTrue(s.wait_for(
                "const i = document.querySelector('dialog[open] .preview-cover img'); "
                "return !!i && i.complete && i.naturalWidth > 0 && !i.hasAttribute('aria-busy')", 60))
            for _ in range(sheets):
                theme = s.execute("return document.documentElement.dataset.theme")
                s.execute("__journey.click('dialog[open] [data-print-action]')")
                printed += 1
                [*_, paper] = self.wait_pdfs(printed)
                self.printing_done(s)
                self.assertEqual(pdf_pages(paper), (1, [(595, 842)]))
                # The cover at preview size, 1600 pixels across the sheet's width.
                [(*embedded, x_ppi, y_ppi)] = pdf_images(paper)
                self.assertEqual(tuple(embedded), preview, paper)
                self.assertLessEqual(os.path.getsize(paper), SHEET_LIMIT, paper)
                name = f"sheet-{pattern}-{original}x{height}-{theme}"
                to_png(paper, name, dpi=150)
                lines.append(f"{name}: photo {os.path.getsize(photo) / 1e6:.1f} MB, sheet {os.path.getsize(paper) / 1e6:.2f} MB "
                             f"(at most {SHEET_LIMIT / 1e6:.2f} MB), its photo {embedded[0]} x {embedded[1]} at {x_ppi} x {y_ppi} ppi")
                s.execute("document.querySelector('.topbar-tools > button.button').click()")
                self.assertTrue(s.wait_for(f"return document.documentElement.dataset.theme !== '{theme}'"))

            # The viewer: fitted from the preview size; the natural size the original's own width.
            s.execute("__journey.click('dialog[open] .media-navigation .button', 'عرض مكبّر')")
            self.wait_text(s, "dialog[open] h2", "عرض الصورة بالحجم الكامل")
            viewer = "[...document.querySelectorAll('dialog[open]')].pop()"
            self.assertEqual(self.drawn(s, viewer)["naturalWidth"], preview[0])
            s.execute(f"[...{viewer}.querySelectorAll('.media-viewer-tools .button')].find((b) => b.textContent === 'الحجم الأصلي').click()")
            shown = self.drawn(s, viewer)
            self.assertEqual((shown["src"].endswith("?size=preview"), shown["naturalWidth"]), (False, original), shown)
            self.assertEqual(s.execute(f"return {viewer}.querySelector('.media-stage img').getBoundingClientRect().width"), original)
            if district == "الكرادة":
                self.both_themes(s, "viewer-camera-natural-size")
            s.execute(f"{viewer}.querySelector('.dialog-header .button').click()")
            self.close_dialog(s)
        self.report(lines)

    def never_loading(self, media_id):
        """The stored file becomes a pipe no one writes to: reading it waits for ever (a
        photo below the preview size is its own preview); answers its path."""
        stored = os.path.join(self.home.data_folder, "media", media_id)
        os.remove(stored)
        os.mkfifo(stored)
        self.addCleanup(release_fifo, stored)
        return stored

    def test_a_photo_on_its_way_keeps_the_busy_mark_in_the_cover_and_the_viewer(self):
        [photo] = make_pngs(self.files, 1, 800, 600)
        self.never_loading(self.seeded([("الكرادة", SALE, [(photo, "image/png")])])["الكرادة"][0])
        s = self.signed_in()
        self.open_preview(s, "الكرادة")
        busy = "(place) => !!place.querySelector('img[aria-busy=true].media-loading') && !!place.querySelector('.media-busy .spin')"
        self.assertTrue(s.execute(f"return ({busy})(document.querySelector('dialog[open] .preview-cover'))"))
        self.both_themes(s, "cover-busy")
        s.execute("__journey.click('dialog[open] .media-navigation .button', 'عرض مكبّر')")
        self.wait_text(s, "dialog[open] h2", "عرض الصورة بالحجم الكامل")
        self.assertTrue(s.execute(f"return ({busy})([...document.querySelectorAll('dialog[open]')].pop().querySelector('.media-stage'))"))
        self.both_themes(s, "viewer-busy")

    def test_a_photo_that_never_loads_holds_the_sheet_back_for_a_while_only(self):
        [photo] = make_pngs(self.files, 1, 800, 600)
        ids = self.seeded([("الكرادة", {"transactionType": "sale", "askingPrice": "350000000"}, [(photo, "image/png")]),
                           ("زيونة", {"transactionType": "sale", "askingPrice": "250000000"}, [])])
        stored = self.never_loading(ids["الكرادة"][0])

        s = self.signed_in()
        self.print_to(s, {"folder": self.pdfs})

        def press_print(district, count):
            self.open_preview(s, district)
            start = time.monotonic()
            s.execute("__journey.click('dialog[open] [data-print-action]')")
            [*_, paper] = self.wait_pdfs(count)
            took = time.monotonic() - start
            self.printing_done(s)
            self.close_dialog(s)
            return paper, took

        press_print("زيونة", 1)  # the first paper of a run also sets the printing up
        _, plain = press_print("زيونة", 2)
        paper, stalled = press_print("الكرادة", 3)
        self.assertEqual(pdf_pages(paper), (1, [(595, 842)]))
        # The photo's request is still waiting: the sheet went without it.
        self.assertTrue(os.path.exists(stored))
        to_png(paper, "sheet-photo-never-loads")
        self.report([
            f"sheet without photos, press to PDF: {plain * 1000:.0f} ms",
            f"sheet whose photo never loads, press to PDF: {stalled * 1000:.0f} ms (the frame waits 2000 ms at most)",
        ])

    def test_speed_of_the_preview_of_thirty_photos(self):
        photos = make_pngs(self.files, 30, 1600, 1067)
        ids = self.seeded([("الأعظمية", SWAP, [(p, "image/png") for p in photos]), ("الدورة", SWAP, [(photos[0], "image/png")])])
        s = self.signed_in()

        def open_ms(district):
            """From the click on the card's preview to the frame after the gallery shows."""
            took = s.execute_async(
                """const done = arguments[arguments.length - 1];
                const card = [...document.querySelectorAll('.property-card')].find((c) => c.textContent.includes(arguments[0]));
                const start = performance.now();
                new MutationObserver((_, observer) => {
                  if (!document.querySelector('dialog[open] .media-gallery')) return;
                  observer.disconnect();
                  requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - start)));
                }).observe(document.body, { childList: true, subtree: true });
                [...card.querySelectorAll('.card-actions .button')].find((b) => b.textContent.includes('معاينة')).click();""",
                district,
            )
            self.assertTrue(s.wait_for("const i = document.querySelector('dialog[open] .preview-cover img'); return i && i.complete && i.naturalWidth > 0", 30))
            return took

        first = open_ms("الأعظمية")
        self.assertEqual(self.navigation_status(s), "صورة · 1 / 30")
        # Only the cover, at preview size, is in the dialog.
        images = s.execute("return [...document.querySelectorAll('dialog[open] img')].map((i) => i.getAttribute('src'))")
        self.assertEqual(images, [f"quarn://localhost/media/{ids['الأعظمية'][0]}?size=preview"])
        self.shot(s, "preview-thirty-photos")
        self.close_dialog(s)
        times = {"الأعظمية": [], "الدورة": []}
        for _ in range(3):
            for district in times:
                times[district].append(open_ms(district))
                self.close_dialog(s)
        median = lambda values: sorted(values)[len(values) // 2]  # noqa: E731
        self.report([
            f"preview of a property with 30 photos, click to painted: first {first:.1f} ms (its code loads), "
            f"then median {median(times['الأعظمية']):.1f} ms of {', '.join(f'{t:.1f}' for t in times['الأعظمية'])}",
            f"the same for a property with 1 photo: median {median(times['الدورة']):.1f} ms",
            "load average while measured: " + " ".join(f"{x:.1f}" for x in os.getloadavg()) + f" on {os.cpu_count()} processors",
        ])

    def report(self, lines):
        with open(os.path.join(SHOTS, "media-speed.txt"), "a", encoding="utf-8") as f:
            f.write("\n".join([self.id(), *lines]) + "\n")
        print("\n".join(lines))


if __name__ == "__main__":
    unittest.main()

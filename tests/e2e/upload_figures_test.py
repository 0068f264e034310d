"""Uploads in the program's real window: several photos chosen in one native file
dialog, and, on request, the speed and memory of uploads through the property form.

The pick: a WebDriver session answers every file chooser of the page it drives by
itself, so the window is signed in and the form opened over WebDriver, the driver is
then stopped, and a real click on the picker opens the shell's own chooser, answered
from the scripted answers with three paths on one line. The three photos land in the
form's draft at once; a new session finds them in the restored draft. In the same way
a resumed draft saved with photos chosen in that chooser has the shell read them.

The figures (QUARN_UPLOAD_PERF=1, written to "upload-figures.json" beside the
screenshots, never asserted): saves of 1, 5 and 20 photos of about 30 MB and of one
file of 256 MiB (chosen in the shell's chooser, whose chunks the shell reads, and the
last two again as files the page reads itself), from the click on "حفظ العقار" to
the saved card, each beside the core's own upload of the same files through the command entry (quarn-upload-floor,
run in the same test); the web process's resident memory before each save and its
peak during it; the paint of keys typed into the form during a save; and what the
draft's writes copied meanwhile (the network process writes to disk only the copies
the page's storage makes of the draft's files; the upload's chunks go to the shell).

Run by CTest inside dbus-run-session and xvfb-run, like the other page walks.
"""

import hashlib
import json
import os
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

from page_case import PAGE_HELPERS, PageCase
from pages_journey_test import HELPERS
from pages_window import main_window_id
from media_view_test import gst_frames
from property_form_test import FORM_HELPERS
from shell_window_test import AUTOMATION, OUT, QUARN_BIN, WEBDRIVER
from start_memory_figures_test import descendants, program_pid
from webdriver import Driver, WebDriverError

FLOOR_BIN = os.environ.get("QUARN_UPLOAD_FLOOR_BIN", "")
XDOTOOL = shutil.which("xdotool")
GST_LAUNCH = shutil.which("gst-launch-1.0")
PICKER = "اختيار صور أو فيديوهات العقار"
PICKER_INPUT = f"[...document.querySelectorAll('label.upload')].find((l) => l.textContent.includes({json.dumps(PICKER)})).querySelector('input')"
ADD_NAV = "[...document.querySelectorAll('.nav-item')].find((n) => n.textContent.includes('إضافة عقار'))"
DRAFT_SAVED = "(document.querySelector('.form-actions [role=status]') || {}).textContent === 'حُفظت المسودة على هذا الجهاز'"
NAMES = "return [...document.querySelectorAll('.attachment-list li bdi')].map((b) => b.textContent)"
PHOTO_BYTES = 30_000_000
SAVED = "تمت إضافة العقار"
# Each upload command's send and answer times in the page, from the shim's watcher of
# every call and chunk sent (builds with automation).
MESSAGE_CLOCK = """
if (!window.__messages) {
  window.__messages = [];
  const names = ['media_begin', 'media_chunk', 'quarn_picked_chunks', 'media_finish', 'media_cancel', 'property_save'];
  window.__quarnWatch = (name, answer) => {
    if (!names.includes(name)) return;
    const sent = performance.now();
    answer.then(() => window.__messages.push([name, sent, performance.now()]), () => undefined);
  };
}
"""


def small_jpeg(path):
    """A 640 × 480 JPEG of a test pattern, made by GStreamer's encoder."""
    subprocess.run([GST_LAUNCH, "-q", "videotestsrc", "num-buffers=1", "pattern=smpte", "!", "video/x-raw,width=640,height=480", "!",
                    "jpegenc", "!", "filesink", f"location={path}"], check=True, capture_output=True, timeout=120)
    with open(path, "rb") as f:
        return f.read()


def padded_jpeg(path, base, size):
    """Writes a valid JPEG of about `size` bytes: `base` with application segments of
    random bytes after its start marker, which decoders skip as they skip a camera's
    own data. Random bytes, as a photo's compressed data does not compress further."""
    with open(path, "wb") as f:
        f.write(base[:2])
        written = len(base)
        while written + 65537 <= size:
            f.write(b"\xff\xef\xff\xff" + os.urandom(65533))  # APP15, length 65535
            written += 65537
        f.write(base[2:])
    return path


def floor_seconds(data_root, paths):
    """The core's own seconds for uploading `paths` through the command entry."""
    folder = tempfile.mkdtemp(prefix="quarn-floor-", dir=data_root)
    try:
        run = subprocess.run([FLOOR_BIN, folder, *paths], capture_output=True, check=True, timeout=900)
        return json.loads(run.stdout.decode())["seconds"]
    finally:
        shutil.rmtree(folder, True)


def web_process(program):
    """The web process of the program's pages: the largest of its WebKitWebProcess children."""
    best, rss = None, -1
    for pid in descendants(program):
        try:
            with open(f"/proc/{pid}/comm", encoding="utf-8") as f:
                if not f.read().startswith("WebKitWebProces"):
                    continue
            kib = status_kib(pid, "VmRSS")
        except OSError:
            continue
        if kib > rss:
            best, rss = pid, kib
    return best


def network_process(program):
    """The network process of the program's web views."""
    for pid in descendants(program):
        try:
            with open(f"/proc/{pid}/comm", encoding="utf-8") as f:
                if f.read().startswith("WebKitNetworkPr"):
                    return pid
        except OSError:
            continue
    return None


def written_bytes(pid):
    """The bytes `pid` has written towards the disk so far."""
    with open(f"/proc/{pid}/io", encoding="ascii") as f:
        for line in f:
            if line.startswith("write_bytes:"):
                return int(line.split()[1])
    raise OSError(f"no write_bytes for {pid}")


def status_kib(pid, key):
    with open(f"/proc/{pid}/status", encoding="ascii") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise OSError(f"no {key} for {pid}")


class FormSteps:
    """Opening the add form, filling it in with values of its own per run, and picking."""

    def add_form(self, s, run):
        s.execute(FORM_HELPERS)
        s.execute("__journey.click('.nav-item', 'إضافة عقار')")
        self.assertTrue(s.wait_for("return !!document.querySelector('.property-form')", 30))
        # Every run another district, area and owner, so that no save asks about a similar one.
        s.execute(
            f"""__journey.fill('نوع العقار', 'house');
            __journey.fill('الحي / المنطقة', 'حي الرفع {run}');
            __journey.fill('المساحة (م²)', '{300 + run}');
            __journey.fill('السعر المعلن (د.ع)', '{100 + run} مليون');
            __journey.fill('اسم المالك', 'مالك {run}');
            __journey.fill('رقم هاتف المالك', '0770{1000000 + run}');"""
        )

    def pick(self, s, paths, chosen=False):
        """Picks `paths` through WebDriver, which answers the chooser itself; `chosen` also
        tells the shell, through QUARN_TEST_PICKS, that they were chosen in its own."""
        if chosen:
            with open(self.home.env["QUARN_TEST_PICKS"], "a", encoding="utf-8") as f:
                f.write(json.dumps(paths, ensure_ascii=False) + "\n")
        picker = s._call("POST", "/element", {"using": "xpath", "value": f"//label[contains(@class,'upload')][.//span[text()='{PICKER}']]//input[@type='file']"})
        s._call("POST", f"/element/{next(iter(picker.values()))}/value", {"text": "\n".join(paths)})


@unittest.skipUnless(AUTOMATION and WEBDRIVER and XDOTOOL and GST_LAUNCH, "needs a build with automation, WebKitWebDriver, xdotool and GStreamer")
class PickSeveralFiles(FormSteps, PageCase):
    SHOTS = "upload"

    def setUp(self):
        self.answers_dir = tempfile.mkdtemp(prefix="quarn-picks-")
        self.addCleanup(shutil.rmtree, self.answers_dir, True)
        self.answers = os.path.join(self.answers_dir, "answers")
        self.record = os.path.join(self.answers_dir, "record")
        self.calls = os.path.join(self.answers_dir, "calls")
        super().setUp()
        self.home.env.update({"QUARN_DIALOG_ANSWERS": self.answers, "QUARN_DIALOG_RECORD": self.record, "QUARN_CALL_LOG": self.calls})
        self.driver.stop()
        self.new_driver()

    def new_driver(self):
        self.driver = Driver(WEBDRIVER, self.home.env, os.path.join(OUT, f"webdriver-{self.id()}-{time.monotonic_ns()}.txt"))
        self.addCleanup(self.driver.stop)

    def end_program(self):
        pid = program_pid(self.home)
        if pid:
            os.kill(pid, 15)
        self.assertTrue(self.home.wait_until(lambda: not self.home.lock_held(), 30))

    def center(self, s, script):
        """The screen point at the middle of the element `script` answers."""
        x, y = s.execute(f"const r = ({script}).getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];")
        geometry = subprocess.run([XDOTOOL, "getwindowgeometry", "--shell", str(main_window_id())], capture_output=True, check=True).stdout.decode()
        place = dict(line.split("=", 1) for line in geometry.split())
        return str(int(place["X"]) + int(x)), str(int(place["Y"]) + int(y))

    def xdo(self, *args):
        subprocess.run([XDOTOOL, *args], check=True)

    def chosen_photos(self, size):
        """Three photos of about `size` bytes, the chooser's next answer."""
        base = small_jpeg(os.path.join(self.answers_dir, "base.jpg"))
        photos = [padded_jpeg(os.path.join(self.answers_dir, name), base, size) for name in ["واجهة.jpg", "صالة.jpg", "مطبخ.jpg"]]
        with open(self.answers, "w", encoding="utf-8") as f:
            f.write(json.dumps(photos, ensure_ascii=False) + "\n")
        return photos

    def first_session(self):
        """The first start over WebDriver, signed in and past the rules: answers the
        session and the screen points of the code field and of the add menu item."""
        s = self.driver.session(QUARN_BIN)
        self.assertTrue(s.wait_for("return document.readyState === 'complete' && !!document.querySelector('.login-card h1')", 60))
        code_field = self.center(s, "document.querySelector('.login-card input')")
        s.execute(HELPERS)
        s.execute("__journey.type('.login-card input', '1234'); __journey.click('.login-card button[type=submit]')")
        self.wait_text(s, ".rules-card h1", "قبل أن تبدأ")
        s.execute(self.ACCEPT_RULES)
        self.assertTrue(s.wait_for("return !!document.querySelector('.nav-item') && !document.querySelector('.loading')", 30))
        s.execute(FORM_HELPERS)
        return s, code_field, self.center(s, ADD_NAV)

    def next_session(self):
        """A later start over a new WebDriver, signed in: answers the session."""
        self.new_driver()
        s = self.driver.session(QUARN_BIN)
        self.assertTrue(s.wait_for("return document.readyState === 'complete' && !!document.querySelector('.login-card h1')", 60))
        s.execute(HELPERS)
        s.execute("__journey.type('.login-card input', '1234'); __journey.click('.login-card button[type=submit]')")
        self.assertTrue(s.wait_for("return !!document.querySelector('.nav-item') && !document.querySelector('.loading')", 30))
        s.execute(PAGE_HELPERS)
        s.execute(FORM_HELPERS)
        return s

    def start_as_a_person(self, code_field):
        """Starts the program without WebDriver and signs in by mouse and keys at
        `code_field`; answers called(command): whether the pages have called it since."""
        seen = os.path.getsize(self.calls)

        def called(command):
            with open(self.calls, encoding="utf-8") as f:
                f.seek(seen)
                return command in f.read()

        self.home.start(QUARN_BIN)
        self.assertTrue(self.home.wait_until(lambda: called("bootstrap"), 60), "the pages never started")
        time.sleep(2)
        self.xdo("mousemove", "--sync", *code_field, "click", "1")
        self.xdo("key", "--delay", "80", "1", "2", "3", "4", "Return")
        self.assertTrue(self.home.wait_until(lambda: called("session_login"), 30), "the code was not sent")
        self.assertTrue(self.home.wait_until(lambda: called("properties_list"), 30), "the directory never asked for its list")
        time.sleep(2)
        return called

    @staticmethod
    def tab(s, back=False):
        """One Tab key through WebDriver, with Shift when `back`."""
        keys = [{"type": "keyDown", "value": "\ue004"}, {"type": "keyUp", "value": "\ue004"}]
        if back:
            keys = [{"type": "keyDown", "value": "\ue008"}, *keys, {"type": "keyUp", "value": "\ue008"}]
        s._call("POST", "/actions", {"actions": [{"type": "key", "id": "keys", "actions": keys}]})

    def tabs_to(self, s, target, back=False):
        """Presses Tab (Shift+Tab when `back`) until the element `target` names has the
        focus; answers how many."""
        tabs = 0
        while not s.execute(f"return document.activeElement === {target}"):
            tabs += 1
            self.assertLess(tabs, 200, f"{target} is not reached by Tab")
            self.tab(s, back)
        return tabs

    def test_three_photos_chosen_in_one_dialog(self):
        self.chosen_photos(200_000)

        # A WebDriver session answers the page's file choosers itself, so the dialog is
        # opened from a start without one. This session learns the way there: where the
        # code field and the menu item are, and how many Tab keys lead from the form's
        # first field to the picker. The form is left unchanged, so no draft is kept.
        s, code_field, menu_item = self.first_session()
        s.execute(f"{ADD_NAV}.click()")
        self.assertTrue(s.wait_for("return document.activeElement === __journey.field('نوع العقار')", 30))
        tabs = self.tabs_to(s, PICKER_INPUT)
        s.execute("__journey.click('.nav-item', 'دليل العقارات')")
        self.assertTrue(s.wait_for("return !document.querySelector('.property-form')", 20))
        self.end_program()
        self.driver.stop()

        # A start as a person makes it: the code typed, the menu item clicked, Tab to the
        # picker and Space, which opens the shell's chooser.
        self.start_as_a_person(code_field)
        self.xdo("mousemove", "--sync", *menu_item, "click", "1")
        time.sleep(3)
        self.xdo("key", "--delay", "30", *["Tab"] * tabs)
        self.xdo("key", "space")
        self.assertTrue(self.home.wait_until(lambda: os.path.exists(self.record), 20), "no chooser was shown")
        with open(self.record, encoding="utf-8") as f:
            self.assertEqual([json.loads(line) for line in f], [{"kind": "files", "multiple": True}])
        # The pick is a change: the form writes its draft, which the next start offers.
        time.sleep(5)
        self.end_program()

        s = self.next_session()
        s.execute("__journey.click('.nav-item', 'إضافة عقار')")
        self.wait_text(s, "h2", "لديك مسودة عقار غير مكتملة")
        s.execute("__journey.click('.button.primary', 'استكمال المسودة')")
        self.assertTrue(s.wait_for("return document.querySelectorAll('.attachment-list li').length > 0", 20))
        self.assertEqual(s.execute(NAMES), ["واجهة.jpg", "صالة.jpg", "مطبخ.jpg"])
        s.execute("document.querySelector('.attachment-list').scrollIntoView({ block: 'center' })")
        # The shots once the photos' thumbnails are drawn.
        self.assertTrue(s.wait_for("const shown = [...document.querySelectorAll('.attachment-list img')]; return shown.length === 3 && shown.every((i) => i.complete && i.naturalWidth > 0)", 20))
        self.both_themes(s, "three-chosen-in-one-dialog")

    def test_previews_of_picked_photos_are_small_pictures(self):
        # Photos chosen in the shell's chooser: the shell's card of each; a photo the
        # core does not decode (a BMP): the shell answers none, and the page makes one.
        self.home.env["QUARN_TEST_PICKS"] = os.path.join(self.answers_dir, "picks")
        self.driver.stop()
        self.new_driver()
        photos = gst_frames(self.answers_dir, 2, "صورة", "jpg", "videotestsrc", "pattern=snow", "num-buffers=2", "!",
                            "video/x-raw,width=1800,height=1200", "!", "jpegenc")
        bitmap = os.path.join(self.answers_dir, "مخطط.bmp")
        with open(bitmap, "wb") as f:
            width, height = 960, 640
            row = (b"\x40\x80\xc0" * width)
            f.write(b"BM" + struct.pack("<IHHI", 54 + len(row) * height, 0, 0, 54)
                    + struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(row) * height, 2835, 2835, 0, 0) + row * height)
        s, _, _ = self.first_session()
        self.add_form(s, 1)
        self.pick(s, [*photos, bitmap], chosen=True)
        self.assertTrue(s.wait_for("return document.querySelectorAll('.attachment-list li').length === 3", 30))
        s.execute("document.querySelector('.attachment-list').scrollIntoView({ block: 'center' })")  # the previews load lazily
        drawn = s.wait_for("const shown = [...document.querySelectorAll('.attachment-list img')];"
                           " return shown.length === 3 && shown.every((i) => i.complete && i.naturalWidth > 0)", 60)
        shown = s.execute("return [...document.querySelectorAll('.attachment-list img')].map((i) => [i.getAttribute('src'), i.naturalWidth])")
        self.assertTrue(drawn, [shown, s.execute(NAMES), s.execute("return document.querySelector('.property-form .alert')?.textContent")])
        self.assertRegex(shown[0][0], r"^quarn://localhost/picked/\d+\?size=card$")
        self.assertRegex(shown[1][0], r"^quarn://localhost/picked/\d+\?size=card$")
        self.assertNotEqual(shown[0][0], shown[1][0])
        self.assertTrue(shown[2][0].startswith("blob:"), shown)
        self.assertEqual([width for _, width in shown], [480, 480, 480])
        self.both_themes(s, "chosen-photos-previews")

    def test_photos_chosen_in_the_shells_chooser_are_read_by_the_shell(self):
        photos = self.chosen_photos(3_000_000)

        # Two sessions over WebDriver learn the way: the first fills in the form, so that
        # its draft waits for the next starts, and finds the code field and the menu item;
        # the second the draft's resume button, and the Tab keys from the resumed form's
        # focus to the picker and from the picker back to a text field.
        s, code_field, menu_item = self.first_session()
        self.add_form(s, 1)
        self.assertTrue(s.wait_for(f"return {DRAFT_SAVED}", 60), "the draft was never written")
        self.end_program()
        self.driver.stop()
        s = self.next_session()
        s.execute(f"{ADD_NAV}.click()")
        self.wait_text(s, "h2", "لديك مسودة عقار غير مكتملة")
        resume = "[...document.querySelectorAll('.button.primary')].find((b) => b.textContent.includes('استكمال المسودة'))"
        resume_button = self.center(s, resume)
        s.execute(f"{resume}.click()")
        self.assertTrue(s.wait_for("return !!document.querySelector('.property-form') && document.activeElement !== document.body", 20))
        time.sleep(1)
        to_picker = self.tabs_to(s, PICKER_INPUT)
        # Back to a text field before the picker, where Return sends the form: the files
        # chosen add buttons of their own after the picker.
        to_field = self.tabs_to(s, "__journey.field('الحي / المنطقة')", back=True)
        self.end_program()
        self.driver.stop()

        # A start as a person makes it: the draft resumed, the photos chosen in the
        # shell's chooser, the save pressed; the shell reads the photos itself, one call
        # of about three MB each (the page's own chunks carry at most one MiB).
        times = os.path.join(self.answers_dir, "times")
        self.home.env["QUARN_BRIDGE_TIMES"] = times
        called = self.start_as_a_person(code_field)
        self.xdo("mousemove", "--sync", *menu_item, "click", "1")
        time.sleep(3)
        self.xdo("mousemove", "--sync", *resume_button, "click", "1")
        time.sleep(3)
        self.xdo("key", "--delay", "30", *["Tab"] * to_picker)
        self.xdo("key", "space")
        self.assertTrue(self.home.wait_until(lambda: os.path.exists(self.record), 20), "no chooser was shown")
        time.sleep(3)
        self.xdo("key", "--delay", "30", *["shift+Tab"] * to_field)
        self.xdo("key", "Return")
        self.assertTrue(self.home.wait_until(lambda: called("property_save"), 60), "the property was never saved")
        time.sleep(2)
        self.end_program()

        with open(times, encoding="utf-8") as f:
            chunks = [json.loads(line) for line in f if '"media_chunk"' in line]
        self.assertEqual(sorted(c["requestBytes"] for c in chunks), sorted(os.path.getsize(p) for p in photos), chunks)
        media = os.path.join(self.home.data_folder, "media")
        stored = set()
        for name in os.listdir(media):
            with open(os.path.join(media, name), "rb") as f:
                stored.add(hashlib.sha256(f.read()).hexdigest())
        for photo in photos:
            with open(photo, "rb") as f:
                self.assertIn(hashlib.sha256(f.read()).hexdigest(), stored, photo)
        self.assertNotIn("a chosen file could not be read", self.home.log())


# The time allowed for each viewer step and preview page to be drawn (ms), past which it counts as never drawn.
DRAW_LIMIT_MS = 60_000


def drawn_script(find, ready, step):
    """A script that runs `step`, then answers, once the picture that `find` (a function
    body) returns is loaded and no longer marked busy, `ready` (an expression of
    `element`) holds and the picture is decoded, the ms from the step and that
    picture's address and natural width; null past DRAW_LIMIT_MS. Built as text: the
    pages' policy lets no script evaluate text."""
    return f"""
const done = arguments[arguments.length - 1];
const t0 = performance.now();
{step};
const poll = () => {{
  const element = (() => {{ {find} }})();
  if (element && element.complete && element.naturalWidth > 0 && element.getAttribute('aria-busy') !== 'true' && ({ready})) {{
    element.decode().catch(() => undefined).then(() => requestAnimationFrame(() => requestAnimationFrame(() =>
      done([performance.now() - t0, element.getAttribute('src'), element.naturalWidth]))));
  }} else if (performance.now() - t0 > {DRAW_LIMIT_MS}) done(null);
  else requestAnimationFrame(poll);
}};
requestAnimationFrame(poll);
"""


VIEWER = "[...document.querySelectorAll('dialog[open]')].pop()"
STAGE_IMAGE = f"return {VIEWER}.querySelector('.media-stage img')"
VIEWER_BUTTON = f"[...{VIEWER}.querySelectorAll('.media-viewer-tools .button')].find((b) => b.textContent.trim() === '%s').click()"
NEXT_PAGE = "document.querySelector('.property-form button[aria-label=\"الصفحة التالية\"]')"
PREVIOUS_PAGE = "document.querySelector('.property-form button[aria-label=\"الصفحة السابقة\"]')"


def camera_photos(folder, count, width, height, stem):
    """`count` JPEGs of `width` × `height` pixels at quality 92 of GStreamer's snow, each
    of its own noise: a decoder works on every pixel of them, as on a camera's photo."""
    return gst_frames(folder, count, stem, "jpg", "videotestsrc", "pattern=snow", f"num-buffers={count}", "!",
                      f"video/x-raw,width={width},height={height}", "!", "jpegenc", "quality=92")


def rss_mib(pid, key="VmRSS"):
    return status_kib(pid, key) / 1024


def reset_peak(pid):
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")  # resets the peak (VmHWM) to the present size


@unittest.skipUnless(
    AUTOMATION and WEBDRIVER and FLOOR_BIN and GST_LAUNCH and os.environ.get("QUARN_UPLOAD_PERF") == "1",
    "figures only on request (QUARN_UPLOAD_PERF=1)",
)
class UploadFigures(FormSteps, PageCase):
    SHOTS = "upload"

    def setUp(self):
        super().setUp()
        self.files = tempfile.mkdtemp(prefix="quarn-upload-", dir=self.home.root)
        self.addCleanup(shutil.rmtree, self.files, True)
        self.home.env["QUARN_TEST_PICKS"] = os.path.join(self.files, "picks")
        self.driver.stop()
        self.driver = Driver(WEBDRIVER, self.home.env, os.path.join(OUT, f"webdriver-{self.id()}-picks.txt"))
        self.addCleanup(self.driver.stop)

    def drawn(self, s, find, ready, step):
        s.set_script_timeout(DRAW_LIMIT_MS + 30_000)
        return s.execute_async(drawn_script(find, ready, step))

    def list_page_drawn(self, s, turn):
        """Ms until every preview of the attachment list's page is drawn, after a turn to
        the next page when `turn`; None past DRAW_LIMIT_MS."""
        s.set_script_timeout(DRAW_LIMIT_MS + 30_000)
        return s.execute_async(
            f"""const done = arguments[arguments.length - 1];
            const first = arguments[0] ? document.querySelector('.attachment-list img') : null;
            const t0 = performance.now();
            if (first) {NEXT_PAGE}.click();
            const poll = () => {{
              const shown = [...document.querySelectorAll('.attachment-list img')];
              const waiting = shown.find((i) => !(i.complete && i.naturalWidth > 0));
              if (shown.length > 0 && shown[0] !== first && !waiting)
                requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0)));
              else if (waiting) waiting.scrollIntoView({{ block: 'nearest' }});  // as the office scrolls to it
              if (performance.now() - t0 > {DRAW_LIMIT_MS}) done(null);
              else if (shown.length === 0 || shown[0] === first || waiting) requestAnimationFrame(poll);
            }};
            requestAnimationFrame(poll);""", turn)

    def save(self, s, paths, run, moves=0, pause=0, chosen=True, shots=None):
        """One save of a new property with `paths`, from the directory: answers {ms from the
        click to the saved card painted, the web process's RSS before the form, after the
        pick with every page of the list drawn, before the save, its peak over pick and save
        and 5 s after the saved card (MiB), the ms until each page of previews was drawn,
        the window's answers to the focus moved `moves` times during the save (`pause`
        seconds apart), the MB the draft's writes copied}. `shots` names the list's
        screenshots, taken once every page was drawn."""
        web = web_process(program_pid(self.home))
        network = network_process(program_pid(self.home))
        for pid in (web, network):
            reset_peak(pid)
        before_form = rss_mib(web)
        network_before = rss_mib(network)
        self.add_form(s, run)
        self.pick(s, paths, chosen)
        self.assertTrue(s.wait_for(f"return document.querySelectorAll('.attachment-list li').length === {min(len(paths), 8)}", 60))
        # Every page of the list in turn, each once its previews are drawn.
        pages = [self.list_page_drawn(s, False)]
        while s.execute(f"return !!{NEXT_PAGE} && !{NEXT_PAGE}.disabled"):
            pages.append(self.list_page_drawn(s, True))
        after_pick = rss_mib(web)
        if shots:
            # The first page, its eight previews drawn again.
            while s.execute(f"return !!{PREVIOUS_PAGE} && !{PREVIOUS_PAGE}.disabled"):
                s.execute(f"{PREVIOUS_PAGE}.click()")
            self.list_page_drawn(s, False)
            s.execute("document.querySelector('.attachment-list').scrollIntoView({ block: 'center' })")
            self.both_themes(s, shots)
        self.assertTrue(s.wait_for(f"return {DRAFT_SAVED}", 600), "the draft was never written")
        before = rss_mib(web)
        copied = written_bytes(network)
        s.execute(MESSAGE_CLOCK)
        s.execute("window.__messages.length = 0; window.__saveStart = performance.now(); __journey.click('.property-form button[type=submit]')")
        answers = []
        for n in range(moves):
            if n and pause:
                time.sleep(pause)
            answer = self.focus_answer(s)
            if answer is None:
                break  # the save ended before the focus moved every time
            answers.append(answer)
        s.set_script_timeout(900_000)
        ms = s.execute_async(f"""
const done = arguments[arguments.length - 1];
const poll = () => {{
  const toast = [...document.querySelectorAll('.toast')].some((t) => t.textContent.includes({json.dumps(SAVED)}));
  const alert = document.querySelector('.property-form .alert');
  if (toast && document.querySelector('.property-card')) requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - window.__saveStart)));
  else if (alert && alert.textContent.trim()) done('failed: ' + alert.textContent);
  else requestAnimationFrame(poll);
}};
requestAnimationFrame(poll);""")
        self.assertIsInstance(ms, (int, float), ms)
        peak = rss_mib(web, "VmHWM")
        clock = s.execute("return [window.__saveStart, window.__messages]")
        time.sleep(5)
        after = rss_mib(web)
        row = {"ms": ms, "rss_before_form_MiB": before_form, "rss_after_pick_MiB": after_pick, "rss_before_save_MiB": before,
               "peak_MiB": peak, "growth_MiB": peak - before_form, "rss_5s_after_saved_card_MiB": after,
               "held_5s_after_MiB": after - before_form, "preview_pages_drawn_ms": pages, "focus_moves_painted_ms": answers,
               "network_process_growth_MiB": rss_mib(network, "VmHWM") - network_before,
               "draft_copied_MB": (written_bytes(network) - copied) / 1e6}
        row.update(self.breakdown(clock))
        return row

    @staticmethod
    def breakdown(clock):
        """Where a save's time went, from the page's message times (ms)."""
        start, messages = clock
        chunk_names = ("media_chunk", "quarn_picked_chunks")
        chunks = sorted(answered - sent for name, sent, answered in messages if name in chunk_names)
        uploads = [m for m in messages if m[0].startswith("media_") or m[0] in chunk_names]
        saved = [answered for name, _, answered in messages if name == "property_save"]
        # How many chunks were on their way at once, at most.
        edges = sorted([(sent, 1) for name, sent, _ in messages if name in chunk_names] + [(answered, -1) for name, _, answered in messages if name in chunk_names])
        now = most = 0
        for _, step in edges:
            now += step
            most = max(most, now)
        return {
            "chunks": len(chunks),
            "chunk_round_trip_ms_median": chunks[len(chunks) // 2] if chunks else None,
            "chunk_round_trip_ms_sum": sum(chunks),
            "click_to_first_upload_ms": min(sent for _, sent, _ in uploads) - start if uploads else None,
            "click_to_uploads_done_ms": max(answered for _, _, answered in uploads) - start if uploads else None,
            "property_save_answered_to_card_ms": None,
            "click_to_property_save_answered_ms": saved[-1] - start if saved else None,
            "chunks_on_their_way_at_most": most,
        }

    def focus_answer(self, s):
        """The focus moved by one Tab key from the district field during a save (the
        fields are read-only then, but still take the focus): ms from the key's time
        stamp to the frame after the one that shows the focus moved; None once the save
        has ended and the form is gone."""
        if not s.execute(
            """window.__paint = null;
            const field = __journey.field('الحي / المنطقة');
            if (!field) return false;
            field.focus();
            document.addEventListener('keydown', (e) => {
              const pressed = e.timeStamp;
              requestAnimationFrame(() => requestAnimationFrame((t) => (window.__paint = t - pressed)));
            }, { once: true, capture: true });
            return true;"""
        ):
            return None
        try:
            self.tab(s)
        except WebDriverError as e:
            if e.error != "stale element reference":
                raise
            return None
        painted = s.wait_for("return window.__paint !== null || !__journey.field('الحي / المنطقة')", 30)
        self.assertTrue(painted, "the focus moved during the save was never painted")
        return s.execute("return window.__paint")

    tab = staticmethod(PickSeveralFiles.tab)

    def open_preview(self, s, district):
        s.execute(
            """const card = [...document.querySelectorAll('.property-card')].find((c) => c.textContent.includes(arguments[0]));
            [...card.querySelectorAll('.card-actions .button')].find((b) => b.textContent.includes('معاينة')).click();""",
            district,
        )
        self.wait_text(s, "dialog[open] h2", "معاينة العقار")

    def close_dialogs(self, s):
        while s.execute("return !!document.querySelector('dialog[open]')"):
            s.execute(f"{VIEWER}.querySelector('.dialog-header .button').click()")
            time.sleep(0.3)

    def viewer(self, s, district, count, width, shots=None):
        """The customer preview of the saved property at `district`: its gallery's cover,
        then the viewer stepped through all `count` photos in fit-to-screen view, one at
        natural size, then another page. Answers {the ms until the cover and each step's
        picture was drawn, the picture's natural width at natural size, the web process's
        RSS before, after the fitted steps, its peak, and 5 s and 15 s after leaving for
        another page (MiB)}."""
        web = web_process(program_pid(self.home))
        reset_peak(web)
        before = rss_mib(web)
        self.open_preview(s, district)
        cover = self.drawn(s, "return document.querySelector('dialog[open] .preview-cover img')", "true", "")
        if shots:
            self.both_themes(s, f"{shots}-gallery")
        steps = [self.drawn(s, STAGE_IMAGE, "true", "__journey.click('dialog[open] .media-navigation .button', 'عرض مكبّر')")]
        for _ in range(count - 1):
            shown = steps[-1][1] if steps[-1] else None
            steps.append(self.drawn(s, STAGE_IMAGE, f"element.getAttribute('src') !== {json.dumps(shown)}", VIEWER_BUTTON % "التالي"))
        status = s.execute(f"return {VIEWER}.querySelector('.media-viewer-tools [role=status]').textContent")
        after_steps = rss_mib(web)
        if shots:
            self.both_themes(s, f"{shots}-viewer")
        natural = self.drawn(s, STAGE_IMAGE, f"element.naturalWidth === {width}", VIEWER_BUTTON % "الحجم الأصلي")
        peak = rss_mib(web, "VmHWM")
        self.close_dialogs(s)
        s.execute("__journey.click('.nav-item', 'طلبات الزبائن')")
        time.sleep(5)
        after = rss_mib(web)
        time.sleep(10)  # tells memory given back late from memory held
        later = rss_mib(web)
        s.execute("__journey.click('.nav-item', 'دليل العقارات')")
        self.assertTrue(s.wait_for("return !!document.querySelector('.property-card')", 60))
        drawn = [step[0] if step else None for step in steps]
        return {"status_at_the_end": status, "cover_drawn_ms": cover[0] if cover else None, "steps_drawn_ms": drawn,
                "slowest_step_ms": max((d for d in drawn if d is not None), default=None), "steps_never_drawn": drawn.count(None),
                "fit_to_screen_addresses": [step[1] for step in steps[:2] if step], "fit_to_screen_natural_widths": sorted({step[2] for step in steps if step}),
                "natural_size_ms": natural[0] if natural else None, "natural_size_width": natural[2] if natural else None,
                "rss_before_MiB": before, "rss_after_the_fitted_steps_MiB": after_steps, "peak_MiB": peak, "growth_MiB": peak - before,
                "rss_5s_after_leaving_MiB": after, "held_5s_after_MiB": after - before, "held_15s_after_MiB": later - before}

    def printed_sheet(self, s, district, name):
        """The customer sheet of `district` printed to a PDF: answers its size in MB; a
        PNG of it goes beside the screenshots."""
        folder = tempfile.mkdtemp(prefix="quarn-pdf-", dir=self.home.root)
        self.assertEqual(self.call(s, "quarn_test_print", {"folder": folder}), {"ok": None})
        self.open_preview(s, district)
        s.execute("__journey.click('dialog[open] [data-print-action]')")
        path = os.path.join(folder, "print-1.pdf")
        self.assertTrue(self.home.wait_until(lambda: os.path.exists(path) and not s.execute("return !!document.querySelector('.print-root')"), 120),
                        "the sheet was never printed")
        time.sleep(1)
        subprocess.run(["pdftoppm", "-png", "-r", "100", "-singlefile", path, os.path.join(self.shots, name)], check=True)
        self.close_dialogs(s)
        return os.path.getsize(path) / 1e6

    def test_figures(self):
        # Camera photos, of their own noise, for every figure a decoder takes part in; a
        # small picture padded to 30 MB where only the transport is measured.
        camera = {
            "20 camera photos of 6000 × 4000": (camera_photos(self.files, 20, 6000, 4000, "صورة"), 6000),
            "8 camera photos of 8000 × 6000": (camera_photos(self.files, 8, 8000, 6000, "صورة كبيرة"), 8000),
        }
        base = small_jpeg(os.path.join(self.files, "base.jpg"))
        padded = [padded_jpeg(os.path.join(self.files, f"محشوة {i:02}.jpg"), base, PHOTO_BYTES) for i in range(20)]
        large = padded_jpeg(os.path.join(self.files, "كبيرة.jpg"), base, 256 * 1024 * 1024)
        # The same bytes under names never chosen, for the page's own reading.
        def unchosen(path):
            link = os.path.join(os.path.dirname(path), "غير مختارة " + os.path.basename(path))
            os.link(path, link)
            return link
        photos_20 = camera["20 camera photos of 6000 × 4000"][0]
        # (label, files, focus moves during the save, seconds between them, chosen in the
        # shell's chooser, the original's width for the viewer, the shots' name); the files
        # not chosen there (dropped, or a restored draft's) the page reads itself.
        runs = [(label, paths, 0, 0, True, width, "camera-" + str(len(paths))) for label, (paths, width) in camera.items()]
        runs += [("20 camera photos of 6000 × 4000, the focus moved every 0.5 s during the save", photos_20, 8, 0.5, True, None, None),
                 ("padded: 1 photo of 30 MB", padded[:1], 0, 0, True, None, None),
                 ("padded: 20 photos of 30 MB", padded, 0, 0, True, None, None),
                 ("padded: 256 MiB in one file", [large], 0, 0, True, None, None),
                 ("padded: 20 photos of 30 MB read by the page", [unchosen(p) for p in padded], 0, 0, False, None, None),
                 ("padded: 256 MiB in one file read by the page", [unchosen(large)], 0, 0, False, None, None)]
        s = self.signed_in()
        figures = {}
        for n, (label, paths, moves, pause, chosen, width, shots) in enumerate(runs):
            floor = floor_seconds(self.home.root, paths)
            size = sum(os.path.getsize(p) for p in paths)
            time.sleep(3)  # the page settles on the directory before its size is read
            row = self.save(s, paths, n + 1, moves, pause, chosen, shots and f"{shots}-form-list")
            row.update({
                "bytes": size,
                "largest_file_MiB": max(os.path.getsize(p) for p in paths) / 2**20,
                "floor_ms": floor * 1000,
                "page_over_floor": row["ms"] / (floor * 1000),
                "page_MB_per_s": size / 1e6 / (row["ms"] / 1000),
                "floor_MB_per_s": size / 1e6 / floor,
            })
            if row["click_to_property_save_answered_ms"] is not None:
                row["property_save_answered_to_card_ms"] = row["ms"] - row["click_to_property_save_answered_ms"]
            print(f"{label}: {row['ms']:.0f} ms from the click to the saved card, floor {row['floor_ms']:.0f} ms"
                  f" ({row['page_over_floor']:.2f}×; {row['page_MB_per_s']:.1f} against {row['floor_MB_per_s']:.1f} MB/s);"
                  f" web process {row['rss_before_form_MiB']:.0f} MiB before the form, {row['rss_after_pick_MiB']:.0f} after the pick,"
                  f" peak {row['peak_MiB']:.0f} (+{row['growth_MiB']:.0f}), {row['rss_5s_after_saved_card_MiB']:.0f} 5 s after the card"
                  f" (+{row['held_5s_after_MiB']:.0f}); previews drawn {row['preview_pages_drawn_ms']} ms a page;"
                  f" uploads done {row['click_to_uploads_done_ms']:.0f} ms"
                  + (f"; focus moves painted {row['focus_moves_painted_ms']}" if moves else "") + f"; the draft's writes copied {row['draft_copied_MB']:.0f} MB")
            if width:
                time.sleep(3)
                district = f"حي الرفع {n + 1}"
                row["viewer"] = self.viewer(s, district, len(paths), width, shots)
                row["printed_sheet_MB"] = self.printed_sheet(s, district, f"{shots}-sheet")
                v = row["viewer"]
                print(f"{label}, the viewer: cover {v['cover_drawn_ms']} ms, slowest step {v['slowest_step_ms']} ms"
                      f" ({v['steps_never_drawn']} never drawn), natural size {v['natural_size_width']} px wide;"
                      f" web process {v['rss_before_MiB']:.0f} MiB before, peak {v['peak_MiB']:.0f} (+{v['growth_MiB']:.0f}),"
                      f" {v['rss_5s_after_leaving_MiB']:.0f} 5 s after leaving (+{v['held_5s_after_MiB']:.0f}; +{v['held_15s_after_MiB']:.0f} after 15 s);"
                      f" the printed sheet {row['printed_sheet_MB']:.2f} MB")
            figures[label] = row
            with open(os.path.join(OUT, "upload-figures.json"), "w", encoding="utf-8") as f:
                json.dump({"load": os.getloadavg(), "figures": figures}, f, ensure_ascii=False, indent=1)
        self.shot(s, "after-the-figures")


if __name__ == "__main__":
    unittest.main()

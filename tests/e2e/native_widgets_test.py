"""The toolkit's own widgets in the program's real window: the list of a drop-down, the
backup's save dialog and the print dialog are laid out right to left, the dialogs open
in the user's documents folder with the offered file name, and the window carries the
program's icon. These widgets lie outside the web view, so the screenshots are of the
whole virtual screen; they go to the folder "native" of QUARN_E2E_OUT for a reviewer,
in both themes of the pages.

Run by CTest inside dbus-run-session and xvfb-run, like the other page tests; the
programs come from the environment (QUARN_BIN, QUARN_SCRIPT_BIN, QUARN_WEBDRIVER,
QUARN_AUTOMATION). No dialog is scripted here: the real ones show and are answered
with keys.
"""

import collections
import datetime
import os
import re
import shutil
import subprocess
import time
import unittest

from pages_window import main_window_id
from preview_print_test import OFFICE, PreviewWindow, Script, save_property
from pages_journey_test import SCRIPT_BIN
from shell_window_test import AUTOMATION, OUT, WEBDRIVER, fresh_shots

SHOTS = os.path.join(OUT, "native")
TOOLS = all(shutil.which(tool) for tool in ("xdotool", "xwininfo", "xprop", "gst-launch-1.0"))
DOCUMENTS = "المستندات"
BACKUP_TITLE = "حفظ نسخة احتياطية"


def baghdad_today():
    return (datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(hours=3)).date()


def windows():
    """The screen's windows, shown or not: (id, name or None, x, y, width, height) with
    absolute positions, read from xwininfo."""
    walk = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, check=True)
    found = []
    for line in walk.stdout.decode("utf-8", "replace").splitlines():
        m = re.match(r'\s*(0x[0-9a-f]+) (?:"(.*?)":|\(has no name\):).*?\s(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$', line)
        if m:
            found.append((int(m.group(1), 16), m.group(2), int(m.group(5)), int(m.group(6)), int(m.group(3)), int(m.group(4))))
    return found


def viewable(window_id):
    info = subprocess.run(["xwininfo", "-id", str(window_id)], capture_output=True, text=True)
    return "Map State: IsViewable" in info.stdout


def window_origin(window_id):
    info = subprocess.run(["xwininfo", "-id", str(window_id)], capture_output=True, text=True, check=True).stdout
    x = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1))
    y = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))
    return x, y


class Screen:
    """One capture of the whole virtual screen as RGB rows."""

    def __init__(self, png_path):
        width, height = map(int, re.search(r"(\d+)x(\d+)", subprocess.run(["xdpyinfo"], capture_output=True, text=True, check=True).stdout.split("dimensions:")[1]).groups())
        # Two captures of the same still screen: the PNG for a reviewer, raw RGB for the checks.
        raw = png_path + ".rgb"
        for sink, caps in ((png_path, ["videoconvert", "!", "pngenc"]), (raw, ["videoconvert", "!", "video/x-raw,format=RGB"])):
            subprocess.run(
                ["gst-launch-1.0", "-q", "ximagesrc", "num-buffers=1", "use-damage=false", "show-pointer=false", "!", *caps, "!", "filesink", f"location={sink}"],
                check=True,
                capture_output=True,
            )
        with open(raw, "rb") as f:
            self.rgb = f.read()
        os.remove(raw)
        self.width, self.height = width, height
        # Rows of RGB are padded to 4 bytes by the raw format.
        self.stride = len(self.rgb) // height

    def pixel(self, x, y):
        at = y * self.stride + 3 * x
        return tuple(self.rgb[at : at + 3])

    def ink_columns(self, x, y, width, height):
        """The columns of the box that hold a pixel unlike the box's commonest colour."""
        pixels = [[self.pixel(x + i, y + j) for i in range(width)] for j in range(height)]
        background = collections.Counter(p for row in pixels for p in row).most_common(1)[0][0]
        far = lambda p: sum(abs(a - b) for a, b in zip(p, background)) > 120
        return [i for i in range(width) if any(far(pixels[j][i]) for j in range(height))]


@unittest.skipUnless(
    AUTOMATION and WEBDRIVER and SCRIPT_BIN and TOOLS, "needs a build with automation, WebKitWebDriver, quarn-script, xdotool, xwininfo, xprop and GStreamer"
)
class NativeWidgets(PreviewWindow):
    SHOTS = "native"

    @classmethod
    def setUpClass(cls):
        fresh_shots(SHOTS)

    def setUp(self):
        super().setUp()
        # The desktop's documents folder of this user, as its user folders name it.
        self.documents = os.path.join(self.home.env["HOME"], DOCUMENTS)
        os.makedirs(self.documents)
        with open(os.path.join(self.home.env["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w", encoding="utf-8") as f:
            f.write(f'XDG_DOCUMENTS_DIR="$HOME/{DOCUMENTS}"\n')
        script = Script(self.home.data_folder)
        script.run("session_login", {"password": "1234"})
        script.run("office_save", {"office": OFFICE})
        self.district = "الكرادة"
        self.property_id = save_property(script, self.district, {"transactionType": "sale", "askingPrice": "350000000"})
        save_property(script, "المنصور", {"transactionType": "rent", "askingPrice": "750000", "rentPaymentPeriod": "monthly"})
        script.run("session_lock")
        script.close()

    # ---- steps -------------------------------------------------------------------

    def screen_shots(self, s, name, ready):
        """The whole screen in the pages' current theme and in the other one; `ready`
        answers whether the native widget still shows. Answers the first capture."""
        first = s.execute("return document.documentElement.dataset.theme")
        captures = []
        for theme in (first, "light" if first == "dark" else "dark"):
            s.execute(f"document.documentElement.dataset.theme = '{theme}'")
            s.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))")
            time.sleep(0.3)  # the toolkit's own window repaints on its next frame
            self.assertTrue(ready(), f"{name} closed before its screenshot")
            captures.append(Screen(os.path.join(SHOTS, f"{name}-{theme}.png")))
        s.execute(f"document.documentElement.dataset.theme = '{first}'")
        return captures[0]

    def new_window(self, before, match, timeout=30):
        """Waits for a viewable window not in `before` for which `match(window)` holds."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for w in windows():
                if w[0] not in before and match(w) and viewable(w[0]):
                    return w
            time.sleep(0.1)
        shown = [w for w in windows() if w[0] not in before and viewable(w[0])]
        self.fail(f"the native widget never showed; new windows: {shown}")

    def key(self, window_id, *keys):
        subprocess.run(["xdotool", "windowfocus", "--sync", str(window_id)], check=False)
        subprocess.run(["xdotool", "key", "--window", str(window_id), *keys], check=True)

    # ---- tests -------------------------------------------------------------------

    def test_drop_down_list_opens_right_aligned_under_its_field(self):
        s = self.signed_in()
        self.assertTrue(s.wait_for("return !!document.querySelector('#directory-sort')"))
        field = s.execute(
            "const r = document.querySelector('#directory-sort').getBoundingClientRect(); return [r.left, r.top, r.width, r.height]"
        )
        origin = window_origin(main_window_id())
        left, top = origin[0] + round(field[0]), origin[1] + round(field[1])
        width, height = round(field[2]), round(field[3])
        before = {w[0] for w in windows()}
        subprocess.run(["xdotool", "mousemove", str(left + width // 2), str(top + height // 2), "click", "1"], check=True)
        # The list is a window of its own just under (or over) the field.
        menu = self.new_window(before, lambda w: w[4] > 40 and w[5] > 40 and not (w[1] or "").startswith("QUARN"))
        _, _, x, y, w, h = menu
        capture = self.screen_shots(s, "select-list", lambda: viewable(menu[0]))
        # Its right edge is the field's right edge: the list opens from the start of a
        # right-to-left field, not from its left.
        self.assertLessEqual(abs((x + w) - (left + width)), 8, f"list {menu[2:]} under field {(left, top, width, height)}")
        # Each choice is written from the right: the ink of the labels keeps to the
        # right part of the list, leaving its left part clear. The lower half holds
        # no highlighted choice, whose band would fill the width.
        ink = capture.ink_columns(x + 2, y + h // 2, w - 4, h // 2 - 4)
        self.assertTrue(ink, "the list shows no labels")
        self.assertLess(w - 4 - 1 - ink[-1], ink[0], f"labels between columns {ink[0]} and {ink[-1]} of {w - 4}")
        subprocess.run(["xdotool", "key", "Escape"], check=True)
        self.assertTrue(self.home.wait_until(lambda: not viewable(menu[0]), 10))

    def test_backup_save_dialog_starts_in_documents_with_the_offered_name(self):
        s = self.signed_in()
        s.execute("__journey.click('.nav-item', 'الإعدادات')")
        self.wait_text(s, "button", "حفظ نسخة احتياطية الآن")
        s.execute("__page.press('حفظ نسخة احتياطية الآن')")
        self.wait_text(s, "dialog[open] h2", BACKUP_TITLE)
        s.execute("__page.type('رمز المكتب', '1234'); __page.press('متابعة')")
        before = set()
        dialog = self.new_window(before, lambda w: w[1] == BACKUP_TITLE)
        self.screen_shots(s, "backup-save-dialog", lambda: viewable(dialog[0]))
        # Accepted as offered, the backup lands in the documents folder, not in the
        # folder the program was started from.
        self.key(dialog[0], "Return")
        name = f"quarn-backup-{baghdad_today():%Y-%m-%d}.quarnbak"
        self.wait_text(s, ".toast", f"حُفظت النسخة الاحتياطية \u2068{name}\u2069.", 60)
        self.assertTrue(os.path.isfile(os.path.join(self.documents, name)))
        self.assertFalse(os.path.exists(os.path.join(os.getcwd(), name)))

    def test_print_dialog_offers_the_property_number_in_documents(self):
        s = self.signed_in()
        self.open_preview(s, self.district)
        before = {w[0] for w in windows()}
        s.execute("__journey.click('dialog[open] [data-print-action]')")
        dialog = self.new_window(before, lambda w: w[1] is not None and w[4] > 300 and w[5] > 200)
        _, _, x, y, w, h = dialog
        # This computer has no printer: the first row of the list prints to a file, and
        # once chosen the dialog shows the file it offers.
        time.sleep(1)
        subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + 86), "click", "1"], check=True)
        time.sleep(1)
        self.screen_shots(s, "print-dialog", lambda: viewable(dialog[0]))
        # Printed to a file as offered: the property's number names the PDF in the
        # documents folder.
        self.key(dialog[0], "Return")
        pdf = os.path.join(self.documents, f"quarn-property-{self.property_id[:6].upper()}.pdf")
        self.assertTrue(self.home.wait_until(lambda: os.path.isfile(pdf) and os.path.getsize(pdf) > 0, 60), os.listdir(self.documents))
        self.printing_done(s)
        self.assertFalse(os.path.exists(os.path.join(os.getcwd(), "output.pdf")))

    def test_window_carries_the_program_icon_at_each_size(self):
        s = self.signed_in()
        icon = subprocess.run(["xprop", "-id", str(main_window_id()), "_NET_WM_ICON"], capture_output=True, text=True, check=True).stdout
        drawn = re.findall(r"Icon \((\d+) x (\d+)\)", icon)
        if drawn:  # xprop draws each image after its size
            sizes = [(int(w), int(h)) for w, h in drawn]
        else:  # each image as its width, its height and then its pixels
            numbers = [int(n) for n in re.findall(r"\d+", icon.split("=", 1)[1])]
            sizes, at = [], 0
            while at + 1 < len(numbers):
                width, height = numbers[at], numbers[at + 1]
                sizes.append((width, height))
                at += 2 + width * height
        # The toolkit sends a window manager the images up to 128 pixels that fit the
        # property; the larger one stays in the program's default list for others.
        self.assertEqual(sizes, [(n, n) for n in (16, 32, 48, 64, 128)])
        del s


if __name__ == "__main__":
    unittest.main()

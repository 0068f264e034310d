"""The main window's first size on screens of their own: each test starts a virtual
display of the wanted size and the program on it (no WebDriver needed)."""

import os
import re
import subprocess
import unittest

from shell_window_test import QUARN_BIN, START_LINE, TITLE, Home


class Screen:
    """An Xvfb display of the given size, found through -displayfd."""

    def __init__(self, width, height):
        read, write = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp"],
            pass_fds=[write],
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        os.close(write)
        with os.fdopen(read) as f:
            self.display = ":" + f.readline().strip()

    def close(self):
        self.process.terminate()
        self.process.wait(10)


def window_facts(display):
    env = dict(os.environ, DISPLAY=display)
    info = subprocess.run(["xwininfo", "-name", TITLE], env=env, capture_output=True, text=True).stdout
    found = re.search(r"Window id: (0x[0-9a-f]+)", info)
    # Without a window manager the maximised state is the window's own request on it.
    props = found and subprocess.run(
        ["xprop", "-id", found.group(1), "_NET_WM_STATE"], env=env, capture_output=True, text=True
    ).stdout
    numbers = {k: int(v) for k, v in re.findall(r"^\s*(Absolute upper-left X|Absolute upper-left Y|Width|Height):\s*(-?\d+)", info, re.M)}
    return numbers, props


class FirstSize(unittest.TestCase):
    def start_on(self, width, height):
        screen = Screen(width, height)
        self.addCleanup(screen.close)
        home = Home()
        self.addCleanup(home.close)
        home.env["DISPLAY"] = screen.display
        p = home.start(QUARN_BIN)
        self.assertTrue(home.wait_until(lambda: START_LINE in home.log(), 60))
        self.assertTrue(home.wait_until(lambda: "Width" in window_facts(screen.display)[0]), p)
        return screen

    def test_large_screen_gets_a_centred_window(self):
        screen = self.start_on(1920, 1080)
        numbers, props = window_facts(screen.display)
        self.assertEqual((numbers["Width"], numbers["Height"]), (1600, 910))
        self.assertEqual((numbers["Absolute upper-left X"], numbers["Absolute upper-left Y"]), (160, 85))
        self.assertNotIn("MAXIMIZED", props)

    def test_small_screen_gets_a_maximised_window(self):
        screen = self.start_on(1366, 768)
        _, props = window_facts(screen.display)
        self.assertIn("_NET_WM_STATE_MAXIMIZED_VERT", props)
        self.assertIn("_NET_WM_STATE_MAXIMIZED_HORZ", props)


if __name__ == "__main__":
    unittest.main()

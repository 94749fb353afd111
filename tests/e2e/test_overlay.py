"""The overlay window of the real program under openbox: the side bar's overlay button shows and
hides it; shown, it stays above every window, out of taskbar and pager, never takes the focus,
and lets every click through to the window below it (xev standing in for the game), also after
a hide and a show. Closing the shown overlay from outside (as a window manager's close button
asks, though none manages it) leaves the program running, with a button that then finds no
overlay.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import App, Display, end_process, read_png as harness_read_png, wait_until  # noqa: E402
import services  # noqa: E402

EXE = SEED = CLIENT = None

# The side bar's overlay button in the main window's fixed layout (window at its default size).
OVERLAY_BUTTON = (110, 714)
# xev's place, right of the main window; the overlay is moved on top of it.
XEV_GEOMETRY = (1240, 60, 340, 640)


class OverlayTest(unittest.TestCase):
    def setUp(self, window_manager=True):
        self.display = Display(window_manager).__enter__()
        self.addCleanup(self.display.__exit__, None, None, None)
        # A stored session the unreachable service cannot check: the page opens offline.
        keyring = services.Keyring().__enter__()
        self.addCleanup(keyring.__exit__, None, None, None)
        services.set_secret(SEED, "token", "e2e-session")
        self.app = App(self.display, EXE)
        self.addCleanup(self.app.cleanup)
        self.scratch = tempfile.mkdtemp(prefix="tsd-overlay-")
        self.addCleanup(shutil.rmtree, self.scratch, True)
        self.screens = os.path.join(os.getcwd(), "screens")

    def x(self, *args):
        r = self.display.run(*args, timeout=30)
        self.assertEqual(r.returncode, 0, (args, r.stderr))
        return r.stdout

    def ids(self, prop):
        """The window ids of a root window property, as integers."""
        return [int(v, 16) for v in re.findall(r"0x[0-9a-f]+", self.x("xprop", "-root", prop))]

    def top_window(self):
        """The topmost mapped child of the root, in the X server's stacking order."""
        for w in re.findall(r"^\s+(0x[0-9a-f]+)", self.x("xwininfo", "-root", "-children"), re.M):  # top first
            if "IsViewable" in self.display.run("xwininfo", "-id", w, timeout=30).stdout:
                return int(w, 16)
        return None

    def active(self):
        found = self.ids("_NET_ACTIVE_WINDOW")
        return found[0] if found else None

    def toggles(self):
        return [r.get("visible") for r in self.app.records() if r["step"] == "overlay:toggle"]

    def press_overlay_button(self, count):
        self.x("xdotool", "mousemove", "--window", self.main, *map(str, OVERLAY_BUTTON), "click", "1")
        self.assertTrue(wait_until(lambda: len(self.toggles()) == count, timeout=30), self.toggles())

    def overlay_shown(self):
        """The shown overlay: the program's visible 320 x 580 window (a tooltip is visible too)."""
        for w in self.app.windows(visible=True):
            if w != self.main and "Geometry: 320x580" in self.display.run("xdotool", "getwindowgeometry", w,
                                                                           timeout=30).stdout:
                return w
        return None

    def start_xev(self):
        x, y, w, h = XEV_GEOMETRY
        proc, win, out = self.display.start_xev(self.scratch, f"{w}x{h}+{x}+{y}", ["button"])
        self.addCleanup(end_process, proc)
        return win, out

    def presses(self):
        with open(self.xev_out, encoding="utf-8", errors="replace") as f:
            return sum(1 for line in f if line.startswith("ButtonPress event"))

    def click_through(self, overlay, label):
        """Moves the overlay onto xev and clicks its panel: xev must get the press."""
        x, y, w, h = XEV_GEOMETRY
        self.x("xdotool", "windowmove", "--sync", overlay, str(x + 10), str(y + 20))
        time.sleep(0.5)
        before = self.presses()
        # Inside the panel: without a compositor the window's area below it is not the window's.
        self.x("xdotool", "mousemove", str(x + 170), str(y + 120), "click", "1")
        self.assertTrue(wait_until(lambda: self.presses() == before + 1, timeout=20),
                        f"{label}: xev got no click through the overlay")

    def test_button_shows_and_hides_a_click_through_overlay_that_never_takes_the_focus(self):
        self.app.start()
        self.main = self.app.window()
        self.assertIsNotNone(self.main)
        self.x("xdotool", "windowmove", "--sync", self.main, "0", "0")
        self.xev, self.xev_out = self.start_xev()
        self.app.wait_step("riot:analyze", timeout=90)  # the application screen is up
        self.x("xdotool", "windowactivate", "--sync", self.main)
        main_id = int(self.main)

        # Shown: above, out of taskbar and pager, no input focus, and main keeps the focus.
        self.press_overlay_button(1)
        self.assertEqual(self.toggles(), [True])
        overlay = wait_until(self.overlay_shown, timeout=20)
        self.assertIsNotNone(overlay, "the overlay did not appear")
        state = wait_until(lambda: "_NET_WM_STATE_ABOVE" in self.x("xprop", "-id", overlay, "_NET_WM_STATE")
                           and self.x("xprop", "-id", overlay, "_NET_WM_STATE"), timeout=60)
        self.assertTrue(state, self.x("xprop", "-id", overlay))
        for atom in ("_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"):
            self.assertIn(atom, state)
        self.assertIn("accepts input or input focus: False", self.x("xprop", "-id", overlay, "WM_HINTS"))
        time.sleep(0.5)
        self.assertEqual(self.active(), main_id)

        # A click on the overlay over main reaches main; the focus stays there.
        self.x("xdotool", "windowmove", "--sync", overlay, "700", "120")
        time.sleep(0.5)
        self.x("xdotool", "mousemove", "850", "400", "click", "1")
        time.sleep(0.5)
        self.assertEqual(self.active(), main_id)
        self.display.screenshot("root", os.path.join(self.screens, "overlay-shown.png"))
        self.display.screenshot(overlay, os.path.join(self.screens, "overlay-window.png"))

        # Over xev: the click reaches xev; main active again leaves the overlay on top.
        self.click_through(overlay, "first show")
        self.x("xdotool", "windowactivate", "--sync", self.main)
        time.sleep(0.5)
        self.assertEqual(self.top_window(), int(overlay))

        # Hidden by the button, then shown again: still click-through.
        self.press_overlay_button(2)
        self.assertEqual(self.toggles(), [True, False])
        self.assertTrue(wait_until(lambda: self.overlay_shown() is None, timeout=20))
        self.press_overlay_button(3)
        overlay = wait_until(self.overlay_shown, timeout=20)
        self.assertIsNotNone(overlay)
        time.sleep(0.5)
        self.assertEqual(self.active(), main_id)
        self.click_through(overlay, "second show")

        self.app.close_main()
        self.assertEqual(self.app.wait_exit(), 0)
        self.assertEqual(services.loose_data_modes(self.app.home), {})

    def test_closing_the_overlay_leaves_the_program_running_without_an_overlay(self):
        self.app.start()
        self.main = self.app.window()
        self.assertIsNotNone(self.main)
        self.x("xdotool", "windowmove", "--sync", self.main, "0", "0")
        self.app.wait_step("riot:analyze", timeout=90)
        self.press_overlay_button(1)
        overlay = wait_until(self.overlay_shown, timeout=20)
        self.assertIsNotNone(overlay, "the overlay did not appear")

        # Asked to close, as a window manager's close button asks.
        self.x(CLIENT, "close", overlay)
        self.assertTrue(wait_until(lambda: overlay not in self.app.windows(), timeout=60))
        self.assertIsNone(self.app.wait_exit(timeout=2), self.app.output())
        self.assertEqual(self.app.window(), self.main)
        self.assertNotIn("app:exit", self.app.steps())

        # With the window gone the button finds no overlay: nothing is shown and nothing logged.
        self.x("xdotool", "mousemove", "--window", self.main, *map(str, OVERLAY_BUTTON), "click", "1")
        time.sleep(2)
        self.assertEqual(self.toggles(), [True])
        self.assertIsNone(self.overlay_shown())

        self.app.close_main()
        self.assertEqual(self.app.wait_exit(), 0)
        self.assertEqual(self.app.run_state()["phase"], "exiting")



# The patterned window standing in for the game: 8 px squares of pure red and pure green.
PATTERN = (1200, 40, 400, 700)


def is_pattern(rgb):
    return rgb in ((255, 0, 0), (0, 255, 0))


class OverlayOverAGameTest(unittest.TestCase):
    """Over a game on a screen without a compositor, X paints a transparent window's empty area
    black: the overlay must let the game show around its panel, with or without a compositor."""

    def setUp(self):
        OverlayTest.setUp(self)  # the same display, keyring, session and program
        self.scratch_image = os.path.join(self.scratch, "pattern.ppm")
        x, y, w, h = PATTERN
        with open(self.scratch_image, "wb") as f:
            f.write(b"P6 %d %d 255\n" % (w, h))
            f.write(bytes(b for row in range(h) for col in range(w)
                          for b in ((255, 0, 0) if (row // 8 + col // 8) % 2 else (0, 255, 0))))
        game = subprocess.Popen(["display", "-geometry", f"+{x}+{y}", "-title", "Game", self.scratch_image],
                                env=self.display.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(end_process, game)
        self.assertTrue(self.display.search("--onlyvisible", "--name", "^Game$"))

    x = OverlayTest.x
    toggles = OverlayTest.toggles
    overlay_shown = OverlayTest.overlay_shown

    def overlay_on_the_game(self):
        self.app.start()
        self.main = self.app.window()
        self.assertIsNotNone(self.main)
        self.x("xdotool", "windowmove", "--sync", self.main, "0", "0")
        self.app.wait_step("riot:analyze", timeout=90)
        self.x("xdotool", "mousemove", "--window", self.main, *map(str, OVERLAY_BUTTON), "click", "1")
        overlay = wait_until(self.overlay_shown, timeout=30)
        self.assertIsNotNone(overlay, "the overlay did not appear")
        self.x("xdotool", "windowmove", "--sync", overlay, str(PATTERN[0] + 40), str(PATTERN[1] + 40))
        return overlay

    def screen_under(self, overlay, name):
        """The screen where the overlay stands, as a function (x, y) -> RGB in its own coordinates."""
        geometry = self.x("xdotool", "getwindowgeometry", overlay)
        left, top = (int(v) for v in re.search(r"Position: (\d+),(\d+)", geometry).groups())
        path = os.path.join(self.screens, name)
        self.display.screenshot("root", path)
        width, _, raw = harness_read_png(path)

        def at(x, y):
            i = ((top + y) * width + left + x) * 3
            return tuple(raw[i:i + 3])
        return at

    def assert_game_around_the_panel(self, overlay, name):
        """Below the panel and at its rounded corner the game shows; the panel's middle is dark."""
        def shows():
            at = self.screen_under(overlay, name)
            self.seen = {"corner": at(0, 0), "below": at(160, 570), "side": at(316, 570), "panel": at(150, 40)}
            # The panel is the page's near-black (X paints what the page leaves empty pure black).
            return (is_pattern(self.seen["corner"]) and is_pattern(self.seen["below"])
                    and is_pattern(self.seen["side"]) and 0 < max(self.seen["panel"]) < 90)
        self.assertTrue(wait_until(shows, timeout=30, step=0.5), self.seen)

    def test_without_a_compositor_the_game_shows_around_the_panel(self):
        overlay = self.overlay_on_the_game()
        self.assert_game_around_the_panel(overlay, "overlay-no-compositor.png")

        # A compositor starting: the window's shape goes, its transparency shows the game.
        compositor = subprocess.Popen(["xcompmgr"], env=self.display.env(), stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
        self.addCleanup(end_process, compositor)
        self.assertTrue(wait_until(lambda: self.bounding(overlay) is None, timeout=30))
        self.assert_game_around_the_panel(overlay, "overlay-compositor-started.png")

        # And ending: the shape comes back.
        end_process(compositor)
        self.assertTrue(wait_until(lambda: self.bounding(overlay) is not None, timeout=30))
        self.assert_game_around_the_panel(overlay, "overlay-compositor-ended.png")
        self.app.close_main()
        self.assertEqual(self.app.wait_exit(), 0)

    def test_with_a_compositor_the_overlay_keeps_its_transparency(self):
        compositor = subprocess.Popen(["xcompmgr"], env=self.display.env(), stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
        self.addCleanup(end_process, compositor)
        overlay = self.overlay_on_the_game()
        self.assert_game_around_the_panel(overlay, "overlay-compositor.png")
        self.assertIsNone(self.bounding(overlay))
        self.app.close_main()
        self.assertEqual(self.app.wait_exit(), 0)

    def bounding(self, overlay):
        """The width and height of the window's bounding shape; None when it has none."""
        info = self.x("xwininfo", "-shape", "-id", overlay)
        found = re.search(r"Window shape extents:\s+(\d+)x(\d+)", info)
        return tuple(int(v) for v in found.groups()) if found else None

if __name__ == "__main__":
    # The program ends processes by name at exit: only those of a PID namespace of its own.
    if not os.environ.get("TSD_E2E_PIDNS") and subprocess.run(
            ["unshare", "--pid", "--fork", "--mount-proc", "true"], capture_output=True).returncode == 0:
        os.environ["TSD_E2E_PIDNS"] = "1"
        os.execvp("unshare", ["unshare", "--pid", "--fork", "--mount-proc", sys.executable] + sys.argv)
    EXE, SEED, CLIENT = (os.path.abspath(a) for a in sys.argv[1:4])
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2)

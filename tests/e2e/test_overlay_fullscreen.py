"""The shown overlay above a full-screen game, on the desktops players have: openbox with and without
a compositor, GNOME's mutter and KDE's KWin. The game (x_test_client, pure blue) has the focus in
each kind of full screen: the manager's full-screen state, an undecorated window the size of the
screen, and a screen-sized window the manager does not manage. A root screenshot must show the
overlay's panel over it, with the game around the panel; the game keeps the focus and gets the
click and the key typed at the panel. Hidden and shown again, the overlay comes back where it was.

Arguments: the program, e2e_seed, x_test_client and the desktop (openbox, openbox-xcompmgr, mutter,
kwin).
"""
import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import end_process, read_png, wait_until  # noqa: E402
import test_overlay  # noqa: E402  (its test classes stay out of this module's namespace)

CLIENT = DESKTOP = None

BLUE = (0, 0, 255)
KINDS = ("state", "borderless", "unmanaged")


class OverlayAboveFullScreenTest(unittest.TestCase):
    def setUp(self):
        window_manager, _, compositor = DESKTOP.partition("-")
        test_overlay.OverlayTest.setUp(self, window_manager)  # the display, keyring, session and program
        if compositor:
            proc = subprocess.Popen([compositor], env=self.display.env(), stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            self.addCleanup(end_process, proc)

    x = test_overlay.OverlayTest.x
    ids = test_overlay.OverlayTest.ids
    active = test_overlay.OverlayTest.active
    toggles = test_overlay.OverlayTest.toggles
    press_overlay_button = test_overlay.OverlayTest.press_overlay_button
    overlay_shown = test_overlay.OverlayTest.overlay_shown

    def position(self, window):
        found = re.search(r"Position: (-?\d+),(-?\d+)", self.x("xdotool", "getwindowgeometry", window))
        return tuple(int(v) for v in found.groups())

    def focus(self):
        r = self.display.run("xdotool", "getwindowfocus", timeout=30)
        return int(r.stdout) if r.returncode == 0 and r.stdout.strip().isdigit() else None

    def test_the_overlay_stays_above_the_focused_full_screen_game(self):
        self.app.start()
        self.main = self.app.window()
        self.assertIsNotNone(self.main, self.app.output())
        self.x("xdotool", "windowmove", "--sync", self.main, "0", "0")
        self.app.wait_step("riot:analyze", timeout=90)  # the application screen is up
        self.press_overlay_button(1)
        overlay = wait_until(self.overlay_shown, timeout=30)
        self.assertIsNotNone(overlay, "the overlay did not appear")

        for kind in KINDS:
            with self.subTest(kind=kind):
                self.game_below_the_overlay(kind, overlay)

        # Hidden and shown again by the button: where it was before.
        self.x("xdotool", "windowmove", "--sync", overlay, "700", "120")
        place = wait_until(lambda: self.position(overlay) == (700, 120) and (700, 120), timeout=20)
        self.assertTrue(place, self.position(overlay))
        self.press_overlay_button(2)
        self.assertTrue(wait_until(lambda: self.overlay_shown() is None, timeout=30))
        self.press_overlay_button(3)
        overlay = wait_until(self.overlay_shown, timeout=30)
        self.assertIsNotNone(overlay, "the overlay did not come back")
        time.sleep(1)  # a manager that places it anew has done so by now
        self.assertEqual(self.position(overlay), place)

        self.app.close_main()
        self.assertEqual(self.app.wait_exit(), 0)

    def game_below_the_overlay(self, kind, overlay):
        out = os.path.join(self.scratch, f"game-{kind}.txt")
        with open(out, "wb") as f:
            game = subprocess.Popen([CLIENT, "fullscreen", kind], env=self.display.env(), stdout=f,
                                    stderr=subprocess.DEVNULL)
        try:
            self.play_at_the_panel(kind, game, out, overlay)
        finally:
            end_process(game)  # a game left running would cover the next and the main window

    def play_at_the_panel(self, kind, game, out, overlay):
        def printed():
            with open(out, encoding="utf-8", errors="replace") as f:
                return f.read()
        mapped = wait_until(lambda: re.search(r"mapped (0x[0-9a-f]+)", printed()), timeout=30)
        self.assertTrue(mapped, f"{kind}: the game did not appear")
        window = int(mapped.group(1), 16)
        if kind != "unmanaged":  # the player's click on the game, as the manager sees it
            self.x("xdotool", "windowactivate", str(window))
        self.assertTrue(wait_until(lambda: self.focus() == window, timeout=30), f"{kind}: the game has no focus")

        left, top = self.position(overlay)
        path = os.path.join(self.screens, f"fullscreen-{DESKTOP}-{kind}.png")

        def panel_over_the_game():
            self.display.screenshot("root", path)
            width, _, raw = read_png(path)

            def at(x, y):
                i = ((top + y) * width + left + x) * 3
                return tuple(raw[i:i + 3])
            self.seen = {"corner": at(0, 0), "below": at(160, 570), "panel": at(150, 40)}
            # Around the panel the game shows; the panel is the page's near-black (over blue).
            return (self.seen["corner"] == BLUE and self.seen["below"] == BLUE
                    and self.seen["panel"] != BLUE and max(self.seen["panel"]) < 90)
        self.assertTrue(wait_until(panel_over_the_game, timeout=30, step=0.5), f"{kind}: {self.seen}")

        # A click and a key at the panel reach the game, which keeps the focus.
        self.x("xdotool", "mousemove", str(left + 150), str(top + 200), "click", "1", "key", "q")
        self.assertTrue(wait_until(lambda: re.search(r"^button 1 ", printed(), re.M)
                                   and re.search(r"^key \d+ q ", printed(), re.M), timeout=20),
                        f"{kind}: the game got {printed()!r}")
        self.assertEqual(self.focus(), window, kind)
        if kind != "unmanaged":
            self.assertEqual(self.active(), window, kind)
        end_process(game)
        self.assertTrue(wait_until(lambda: self.focus() != window, timeout=30), kind)


if __name__ == "__main__":
    # The program ends processes by name at exit: only those of a PID namespace of its own.
    if not os.environ.get("TSD_E2E_PIDNS") and subprocess.run(
            ["unshare", "--pid", "--fork", "--mount-proc", "true"], capture_output=True).returncode == 0:
        os.environ["TSD_E2E_PIDNS"] = "1"
        os.execvp("unshare", ["unshare", "--pid", "--fork", "--mount-proc", sys.executable] + sys.argv)
    # The program and e2e_seed, for the setup this test shares with the overlay's own.
    test_overlay.EXE, test_overlay.SEED, CLIENT = (os.path.abspath(a) for a in sys.argv[1:4])
    DESKTOP = sys.argv[4]
    unittest.main(argv=[sys.argv[0]] + sys.argv[5:], verbosity=2)

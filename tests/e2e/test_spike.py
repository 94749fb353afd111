"""The spike countdown of the real program, started by its global hotkey while another window has
the focus.

xev stands for the game: it is the focused window, and it must get every key that the hotkey
does not take. xdotool presses the keys through XTEST. The countdown is read from screenshots of
the Spike Timer view: its bar is filled in proportion to the time left (45 s when full). The new
hotkey of a rebind is read from settings.json. The page is driven by the keyboard from the Reset
button on, so no click depends on how wide the text of the controls is drawn.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import App, Display, end_process, pixels, read_png, wait_until  # noqa: E402
import services  # noqa: E402

EXE = None
SEED = None

TRACK = (0x2A, 0x2E, 0x3A)
PRIMARY = (0xFF, 0x46, 0x55)
TEAL = (0x18, 0xE0, 0xC8)
SIDEBAR = (0x16, 0x18, 0x1F)
LIVE = (0x3A, 0xD2, 0x9F)
MUTED = (0x8B, 0x93, 0xA7)
DURATION = 45.0

# The main window's fixed layout: the Spike Timer entry of the side bar, and a spot of the view's
# heading row with nothing on it (a click there leaves no element focused).
SPIKE_NAV = (77, 308)
BLANK = (1000, 75)
WIDTH, HEIGHT = 1180, 960


def px(shot, x, y):
    width, _, raw = shot
    i = (y * width + x) * 3
    return tuple(raw[i:i + 3])


def near(a, b, tol=12):
    return all(abs(p - q) <= tol for p, q in zip(a, b))


def bar(shot):
    """The countdown bar: (row, x0, x1, filled share). Its pixels are the track's colour or the
    bright, saturated colours of its gradient; it is the only band of 8 rows or more that each hold a run of
    600 px or more of them (panel borders are one row, text and buttons make short runs)."""
    width, height, _ = shot

    def is_bar(x, y):
        c = px(shot, x, y)
        return near(c, TRACK, 3) or (max(c) >= 150 and max(c) - min(c) >= 60)

    def long_run(y):
        x = 240
        while x < width - 10:
            if is_bar(x, y):
                start = x
                while x < width - 10 and is_bar(x, y):
                    x += 1
                if x - start >= 600:
                    return start, x - 1
            x += 1
        return None

    band = []
    for y in range(150, min(height, 700)):
        run = long_run(y)
        band = band + [(y, run)] if run else []
        if len(band) == 8:
            y_mid, (x0, x1) = band[3]
            filled = sum(1 for x in range(x0, x1 + 1) if not near(px(shot, x, y_mid), TRACK, 3))
            return y_mid, x0, x1, filled / (x1 - x0 + 1)
    return None


def primary_button(shot, y_bar):
    """The Start button under the bar: (row, x0, x1) of its accent-coloured run."""
    width, _, _ = shot
    for y in range(y_bar + 15, y_bar + 80):
        x = 240
        while x < width:
            if near(px(shot, x, y), PRIMARY, 2):
                start = x
                while x < width and near(px(shot, x, y), PRIMARY, 2):
                    x += 1
                if x - start >= 40:
                    return y, start, x - 1
            x += 1
    return None


def xev_keys(path):
    """Keysyms of the KeyPress events xev printed."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            blocks = f.read().split("\n\n")
    except FileNotFoundError:
        return []
    keys = []
    for b in blocks:
        if b.lstrip().startswith("KeyPress event") and "keysym" in b:
            keys.append(b.split("keysym ", 1)[1].split(")", 1)[0].split(", ")[-1])
    return keys


class SpikeTest(unittest.TestCase):
    def setUp(self):
        self.display = Display().__enter__()
        self.addCleanup(self.display.__exit__, None, None, None)
        # A stored session the unreachable service cannot check: the page opens offline.
        keyring = services.Keyring().__enter__()
        self.addCleanup(keyring.__exit__, None, None, None)
        services.set_secret(SEED, "token", "e2e-session")
        self.app = App(self.display, EXE)
        self.addCleanup(self.app.cleanup)
        self.scratch = tempfile.mkdtemp(prefix="tsd-spike-")
        self.addCleanup(shutil.rmtree, self.scratch, True)
        self.screens = os.path.join(os.getcwd(), "screens")

    def x(self, *args):
        r = self.display.run(*args, timeout=30)
        self.assertEqual(r.returncode, 0, (args, r.stderr))
        return r.stdout

    def shot(self, name):
        return pixels(self.display, self.win, os.path.join(self.screens, f"spike-{name}.png"))

    def remaining(self, name):
        """Seconds left as the bar shows them, with the instants between which the window was
        captured."""
        path = os.path.join(self.screens, f"spike-{name}.png")
        before = time.monotonic()
        self.display.screenshot(self.win, path)
        after = time.monotonic()
        found = bar(read_png(path))
        self.assertIsNotNone(found, f"{name}: no countdown bar on the screen")
        return found[3] * DURATION, before, after

    def focus_app(self):
        self.x("xdotool", "windowactivate", "--sync", self.win)

    def focus_xev(self):
        self.x("xdotool", "windowactivate", "--sync", self.xev)

    def click(self, x, y):
        self.x("xdotool", "mousemove", "--window", self.win, str(x), str(y), "click", "1")

    def start_xev(self):
        proc, win, out = self.display.start_xev(self.scratch, "180x300+1410+40", ["keyboard"])
        self.addCleanup(end_process, proc)
        return win, out

    def settings(self):
        try:
            with open(os.path.join(self.app.app_dir, "settings.json"), encoding="utf-8") as f:
                return json.load(f)
        except (FileNotFoundError, json.JSONDecodeError):
            return {}

    def wait_start(self, name, above):
        """Waits until the bar shows more than `above` seconds left: a countdown shows less time
        left with every frame, so only a start from 45 shows more than it did before."""
        seen = []

        def started():
            left, at, _ = self.remaining(name)
            seen.append((round(left, 2), round(at - t0, 2)))
            return left > above

        t0 = time.monotonic()
        self.assertTrue(wait_until(started, timeout=60, step=0.2), f"{name}: seconds left, at: {seen}; not above {above}")

    def steady(self, name, done=lambda shot: True):
        """The first screenshot that `done` accepts and that a second one 0.3 s later equals: the
        page has drawn what the last input changed."""
        seen = {}

        def settled():
            a = self.shot(name)
            time.sleep(0.3)
            seen["shot"] = self.shot(name)
            return a[2] == seen["shot"][2] and done(seen["shot"])

        wait_until(settled, timeout=60, step=0.3)
        return seen["shot"]

    def click_reset(self, hotkey):
        """Resets the countdown through its button (right of Start), which then has the focus.

        The countdown is started first with the hotkey, so the click shows: the web view may take
        keys typed after a click before the click itself, so no key goes out before the bar is
        empty again."""
        self.x("xdotool", "key", hotkey)
        self.wait_start("locate", 0)
        shot = self.shot("locate")
        y_bar = bar(shot)[0]
        start = primary_button(shot, y_bar)
        self.assertIsNotNone(start, "no Start button under the bar")
        y, _, x1 = start
        self.click(x1 + 10 + 25, y)
        self.assertTrue(wait_until(lambda: self.remaining("reset")[0] == 0.0, timeout=60), "Reset empties the bar")

    def test_hotkey_starts_the_countdown_while_another_window_has_the_focus(self):
        self.app.start()
        self.win = self.app.window()
        self.assertIsNotNone(self.win)
        self.app.wait_step("app:start")
        self.x("xdotool", "windowsize", "--sync", self.win, str(WIDTH), str(HEIGHT))
        self.x("xdotool", "windowmove", "--sync", self.win, "0", "0")
        self.app.wait_step("riot:analyze", timeout=300)  # the application screen is up
        registered = self.app.wait_step("hotkey:register")
        self.assertEqual((registered["hotkey"], registered["ok"]), ("F9", True))
        self.assertTrue(wait_until(lambda: near(px(self.shot("app"), 10, 500), SIDEBAR, 3), timeout=30),
                        "the page is not drawn")
        self.focus_app()
        # A loaded machine may take the first click before the page listens: a click that opened
        # nothing is repeated.
        for _ in range(10):
            self.click(*SPIKE_NAV)
            if wait_until(lambda: bar(self.shot("idle")) is not None, timeout=20):
                break
        self.assertIsNotNone(bar(self.shot("idle")), "the Spike Timer view is not shown")
        self.assertEqual(round(bar(self.shot("idle"))[3], 2), 0.0, "idle: the bar is empty")

        self.xev, self.xev_out = self.start_xev()
        self.focus_xev()

        # F9 with xev focused starts the countdown; xev does not get it.
        self.x("xdotool", "key", "F9")
        self.wait_start("f9", 0)
        left1, _, _ = self.remaining("f9-later")
        self.assertTrue(wait_until(lambda: self.remaining("f9-counting")[0] < left1 - 0.5, timeout=20), "the countdown runs")

        # Under NumLock the same key restarts it from 45.
        time.sleep(5)
        before, _, _ = self.remaining("before-numlock")
        self.x("xdotool", "key", "Num_Lock")
        self.x("xdotool", "key", "F9")
        self.wait_start("numlock", before + 1)
        self.x("xdotool", "key", "Num_Lock")

        # Held down (the server repeats it 25 times a second), the key starts it once, at the
        # press. A screenshot bounds the start from above: its time less the time gone on the
        # bar. A start on a repeat shows up to the release, no start at all shows the earlier
        # countdown's, before the press. A loaded machine may put a frame drawn a while ago on
        # the screen, which only makes the start look later, so screenshots are taken until one
        # shows the start after the press and clearly before the release; the key is held long
        # enough for a late start to be told from one on the last repeats.
        time.sleep(3)
        pressed = time.monotonic()
        self.x("xdotool", "keydown", "F9")
        time.sleep(6)
        released = time.monotonic() - pressed
        self.x("xdotool", "keyup", "F9")
        starts = []

        def started_at_the_press():
            left, _, shot_end = self.remaining("held")
            starts.append(round(shot_end - (DURATION - left) - pressed, 2))
            return -0.5 <= starts[-1] <= released - 1

        self.assertTrue(wait_until(started_at_the_press, timeout=30, step=0.2),
                        f"seconds from the press to the latest possible start: {starts}; to the release: {released:.2f}")
        self.assertNotIn("F9", xev_keys(self.xev_out))
        self.x("xdotool", "key", "a")
        self.assertTrue(wait_until(lambda: "a" in xev_keys(self.xev_out), timeout=20), "xev gets the other keys")

        # Rebind from the Reset button: Tab to Rebind, Space, then Ctrl+Shift+K.
        self.focus_app()
        self.click_reset("F9")
        self.x("xdotool", "key", "Tab")
        focused = self.steady("rebind-focused")
        self.x("xdotool", "key", "space")
        # The hotkey line reads "press a key…" once the rebind listens.
        self.assertTrue(wait_until(lambda: changed(focused, self.shot("rebind-waiting")), timeout=30, step=0.3),
                        "the rebind does not start")
        self.x("xdotool", "key", "ctrl+shift+k")
        self.assertTrue(wait_until(lambda: self.settings().get("spikeHotkey") == "CommandOrControl+Shift+K", timeout=20),
                        (self.settings(), self.app.steps()))

        # The new key starts it while xev has the focus; F9 now reaches xev.
        self.focus_xev()
        self.x("xdotool", "key", "ctrl+shift+k")
        self.wait_start("new-key", 0)
        time.sleep(3)
        before, _, _ = self.remaining("before-f9")
        self.x("xdotool", "key", "F9")
        self.assertTrue(wait_until(lambda: "F9" in xev_keys(self.xev_out), timeout=20), xev_keys(self.xev_out))
        time.sleep(1)
        after, _, _ = self.remaining("after-f9")
        self.assertLessEqual(after, before + 0.2, "F9 no longer restarts the countdown")
        self.assertNotIn("k", xev_keys(self.xev_out))

        # Detection with the screen source: the desktop offers no capture, so the message line
        # reads the failure (muted text) and the switch is off again. From Reset: Tab to Rebind,
        # to the source, to the switch.
        self.focus_app()
        self.click_reset("ctrl+shift+k")
        self.click(*BLANK)
        quiet = self.steady("detect-before")
        self.click_reset("ctrl+shift+k")
        self.x("xdotool", "key", "Tab", "Tab", "Tab", "space")

        def muted(shot):
            return [c for _, _, c in changed(quiet, shot) if near(c, MUTED, 20)]

        # The keys are through once the message shows; only then does a click on the blank spot
        # take the focus ring off the switch (a click could overtake keys still on their way).
        self.steady("detect-message", muted)
        self.click(*BLANK)
        diff = changed(quiet, self.steady(
            "detect-failed", lambda shot: muted(shot) and not [c for _, _, c in changed(quiet, shot) if near(c, TEAL, 30)]))
        self.assertTrue(diff, "nothing changed after switching detection on")
        rows = sorted({y for _, y, _ in diff})
        colours = [c for _, _, c in diff]
        # The message line (up to three lines of text).
        self.assertLessEqual(rows[-1] - rows[0], 70, f"only the message line changed: rows {rows[0]}..{rows[-1]}")
        self.assertFalse([c for c in colours if near(c, TEAL, 30) or near(c, LIVE, 30)], "the switch is off, no live message")
        self.assertTrue([c for c in colours if near(c, MUTED, 20)], "the message is in muted text")

        self.app.close_main()
        self.assertEqual(self.app.wait_exit(), 0)


def changed(a, b, min_delta=200):
    """The pixels (x, y, colour in b) where two screenshots of one size differ by more than
    `min_delta` over the three channels: text drawn or removed, not the small shading changes of a
    repaint, nor a panel edge moving over the page's background."""
    width, height, ra = a
    _, _, rb = b
    out = []
    for i in range(0, len(ra), 3):
        if ra[i:i + 3] != rb[i:i + 3] and sum(abs(ra[i + k] - rb[i + k]) for k in range(3)) > min_delta:
            p = i // 3
            out.append((p % width, p // width, tuple(rb[i:i + 3])))
    return out


if __name__ == "__main__":
    # The program ends processes by name at exit: only those of a PID namespace of its own.
    if not os.environ.get("TSD_E2E_PIDNS") and subprocess.run(
            ["unshare", "--pid", "--fork", "--mount-proc", "true"], capture_output=True).returncode == 0:
        os.environ["TSD_E2E_PIDNS"] = "1"
        os.execvp("unshare", ["unshare", "--pid", "--fork", "--mount-proc", sys.executable] + sys.argv)
    EXE, SEED = (os.path.abspath(a) for a in sys.argv[1:3])
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)

"""The counter-strafe monitor of the real program: keys and clicks typed into another window.

xev stands for the game: it has the focus and must still get every key and click. x_test_client
plays the shots through XTEST on deadlines, which reach the program's listener as raw input events;
the server's own times of the key press and the click, as xev or the grabbing client print them,
show that each shot was played as meant before the program's class of it is checked. The Monitor
view's Shot timeline is read from screenshots (one 8 px bar per measured shot, in its class's
colour); the saved session is read from settings.json.
"""
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import App, Display, end_process, pixels, wait_until  # noqa: E402
import services  # noqa: E402

EXE = None
X_CLIENT = None
SEED = None

BAD = (0xFF, 0x6B, 0x6B)
GOOD = (0x3A, 0xD2, 0x9F)
WARN = (0xFF, 0xCC, 0x66)
COLOURS = {BAD: "early", GOOD: "ideal", WARN: "late"}

# Where the page draws (the main window's fixed layout): the Monitor entry of the side bar and
# the Start button; the right column of the view holds coaching, the shot timeline and the
# history's last columns.
MONITOR_NAV = (77, 191)
START_BUTTON = (315, 232)
RIGHT_COLUMN = (720, 1150)


def colour_runs(width, raw, y, x0, x1):
    """Runs of one bar colour in row y between x0 and x1: [(start, length, colour)]."""
    runs, x = [], x0
    while x < x1:
        i = (y * width + x) * 3
        c = tuple(raw[i:i + 3])
        if c in COLOURS:
            start = x
            while x < x1 and tuple(raw[(y * width + x) * 3:(y * width + x) * 3 + 3]) == c:
                x += 1
            runs.append((start, x - start, c))
        else:
            x += 1
    return runs


def timeline(shot):
    """The classes of the timeline's bars, oldest first, and the row they were read in. The bars
    stand on one base line, so the row crossing most bar-wide runs of the three colours is theirs
    (text in those colours has no such runs side by side)."""
    width, height, raw = shot
    best, best_y = [], None
    for y in range(400, height):
        runs = [r for r in colour_runs(width, raw, y, *RIGHT_COLUMN) if 4 <= r[1] <= 8]
        spaced = all(b[0] - a[0] == 10 for a, b in zip(runs, runs[1:]))
        if runs and spaced and len(runs) >= len(best):
            best, best_y = runs, y
    return [COLOURS[r[2]] for r in best], best_y


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


# The classes' bounds in ms, as the program draws them: early below 65, ideal up to 220, late up to
# the 600 after which a click is no longer measured.
CLASS_MS = {"early": (0, 64), "ideal": (65, 220), "late": (221, 600)}


def xev_events(text):
    """xev's key and button presses in order: [(kind, keysym name or button, server time)]."""
    events = []
    for block in text.split("\n\n"):
        head = re.match(r"(KeyPress|ButtonPress) event", block.lstrip())
        if not head:
            continue
        when = re.search(r"\btime (\d+)", block)
        what = re.search(r"keysym 0x[0-9a-f]+, (\w+)\)" if head[1] == "KeyPress" else r"button (\d+)", block)
        if when and what:  # the last block may be half written yet
            events.append((head[1], what[1], int(when[1])))
    return events


def grab_events(text):
    """The grabbing client's presses in xev_events' form."""
    events = []
    for line in text.splitlines():
        f = line.split()
        if f[:1] == ["key"] and len(f) == 4:
            events.append(("KeyPress", f[2], int(f[3])))
        elif f[:1] == ["button"] and len(f) == 3:
            events.append(("ButtonPress", f[1], int(f[2])))
    return events


def switch_to_click_ms(events, key, button="1"):
    """The server's time from the last press of `key` to the first press of `button` after it."""
    pressed = None
    for kind, what, when in events:
        if kind == "KeyPress" and what == key:
            pressed = when
        elif kind == "ButtonPress" and what == button and pressed is not None:
            return when - pressed
    return None


def has_colour(shot, colour, y0, y1):
    width, height, raw = shot
    for y in range(max(0, y0), min(height, y1)):
        if any(r[2] == colour for r in colour_runs(width, raw, y, *RIGHT_COLUMN)):
            return True
    return False


class StrafeTest(unittest.TestCase):
    def setUp(self):
        # No key repeat: a held key that a loaded machine holds a little longer must stay one press.
        self.display = Display(server_args=["-ardelay", "3000000", "-arinterval", "3000000"]).__enter__()
        self.addCleanup(self.display.__exit__, None, None, None)
        # A stored session the unreachable service cannot check: the page opens offline.
        keyring = services.Keyring().__enter__()
        self.addCleanup(keyring.__exit__, None, None, None)
        services.set_secret(SEED, "token", "e2e-session")
        self.app = App(self.display, EXE)
        self.addCleanup(self.app.cleanup)
        self.scratch = tempfile.mkdtemp(prefix="tsd-strafe-")
        self.addCleanup(shutil.rmtree, self.scratch, True)
        self.screens = os.path.join(os.getcwd(), "screens")

    def x(self, *args):
        r = self.display.run(*args, timeout=120)
        self.assertEqual(r.returncode, 0, (args, r.stderr))
        return r.stdout

    def start_xev(self):
        proc, win, out = self.display.start_xev(self.scratch, "180x300+1410+40", ["keyboard", "button"])
        self.addCleanup(end_process, proc)
        return win, out

    def focus_game(self):
        self.x("xdotool", "windowactivate", "--sync", self.xev)
        self.x("xdotool", "mousemove", "--window", self.xev, "90", "150")

    def xev_count(self, kind):
        with open(self.xev_out, encoding="utf-8", errors="replace") as f:
            return sum(1 for line in f if line.startswith(kind + " event"))

    def shot(self, name):
        return pixels(self.display, self.win, os.path.join(self.screens, f"strafe-{name}.png"))

    def wait_bars(self, want, name):
        """Waits until the timeline shows `want`; returns the row of its bars."""
        seen = {}

        def shows():
            seen["bars"], seen["y"] = timeline(self.shot(name))
            return seen["bars"] == want

        self.assertTrue(wait_until(shows, timeout=120), f"{name}: the timeline shows {seen['bars']}, not {want}")
        return seen["y"]

    def play(self, *steps):
        """One run of the player: input played on deadlines while xev has the focus."""
        self.x(X_CLIENT, "play", *steps)

    def wait_click(self, events):
        """The presses `events()` lists once a click is among them."""
        seen = {}

        def clicked():
            seen["events"] = events()
            return any(kind == "ButtonPress" for kind, _, _ in seen["events"])

        self.assertTrue(wait_until(clicked, timeout=120), seen.get("events"))
        return seen["events"]

    def play_shot(self, delay, result, events, want, name=None):
        """A switch (A pressed while D is held) and a click `delay` s later, played until the
        server saw the click inside the class `result`. A loaded machine can stretch a shot on its
        way to the server: such a shot counts as the program counts its real gap (in another
        class, or past what the monitor measures, with no bar) and is played again. Every shot
        played is kept in `self.shots` (its class, or None). With a `name`, each shot's bars are
        awaited and the row of the bars is returned."""
        seen = []
        for _ in range(4):
            if seen:
                time.sleep(0.5)  # so the next press of D is no switch from the last release of A
            before = len(events())
            self.play("keydown", "d", "keydown", "a", "sleep", delay, "click", "1", "keyup", "a", "keyup", "d")
            gap = switch_to_click_ms(self.wait_click(lambda: events()[before:]), "a")
            self.assertIsNotNone(gap, events()[before:])
            played = next((c for c, (low, high) in CLASS_MS.items() if low <= gap <= high), None)
            self.shots.append(played)
            seen.append(gap)
            if played:
                want.append(played)
            base_y = self.wait_bars(want, name) if name else None
            if played == result:
                return base_y
        self.fail(f"the shot meant {result} reached the server {seen} ms after the switch each time")

    def press_start_button(self, step, times=1):
        """Space on the focused Start button until the program logs `step` for the `times`th time;
        returns when the press that did it was made and when the log showed it.
        The page ignores a press while it still awaits the answers to the last one: a press that
        changed nothing is repeated, one that did is awaited long before the next."""
        for _ in range(10):
            pressed = time.monotonic()
            self.x("xdotool", "key", "space")
            if wait_until(lambda: self.app.steps().count(step) >= times, timeout=20):
                return pressed, time.monotonic()
        self.fail(f"Space on Start gave no {step}: {self.app.steps()}")

    def test_shots_are_timed_while_another_window_has_the_focus(self):
        self.app.start()
        self.win = self.app.window()
        self.assertIsNotNone(self.win)
        self.app.wait_step("app:start")
        # Taller than its default, so the history below the panels is on screen.
        self.x("xdotool", "windowsize", "--sync", self.win, "1180", "960")
        self.x("xdotool", "windowmove", "--sync", self.win, "0", "0")
        self.xev, self.xev_out = self.start_xev()

        # Open the Monitor view and start a session: the page answers once the application screen
        # is up, which it shows offline here.
        self.x("xdotool", "windowactivate", "--sync", self.win)

        self.app.wait_step("riot:analyze", timeout=300)  # the application screen is up
        self.x("xdotool", "mousemove", "--window", self.win, *map(str, MONITOR_NAV), "click", "1")
        # A loaded machine may draw the view after the first click on Start: a click that started
        # nothing is repeated, one that did is awaited long before the next.
        for _ in range(10):
            self.x("xdotool", "mousemove", "--window", self.win, *map(str, START_BUTTON), "click", "1")
            if wait_until(lambda: "monitor:start" in self.app.steps(), timeout=20):
                break
        self.app.wait_step("monitor:start", timeout=1)
        # On a loaded machine the listener may read the click on Start after the session it started
        # began, and count it. So the session measured is started from the keyboard: Space, on the
        # Start button that kept the focus, stops this one (too short to be saved) and starts anew.
        self.press_start_button("monitor:stop")
        start_pressed, started = self.press_start_button("monitor:start", 2)

        self.focus_game()
        keys_before, clicks_before = self.xev_count("KeyPress"), self.xev_count("ButtonPress")
        # A switch (A pressed while D is held), then the click at once, 140 and 380 ms later: each
        # well inside its class (early below 65 ms, ideal up to 220), which the server's times of
        # the press and the click confirm before the program's class is read.
        self.shots, want = [], []
        for delay, result in [("0", "early"), ("0.14", "ideal"), ("0.38", "late")]:
            base_y = self.play_shot(delay, result, lambda: xev_events(read(self.xev_out)), want, result)
        played_to_xev = len(self.shots)
        # A click without a switch, and 300 ms later (past the 80 ms that make a click a panic
        # click) two clicks 30 ms apart: no bar, and one panic click.
        self.play("click", "1", "sleep", "0.3", "mousedown", "1", "mouseup", "1", "sleep", "0.03", "mousedown", "1",
                  "mouseup", "1")
        # xev, the focused window, got every key and click.
        self.assertTrue(
            wait_until(lambda: self.xev_count("ButtonPress") - clicks_before == played_to_xev + 3, timeout=120))
        self.assertEqual(self.xev_count("KeyPress") - keys_before, 2 * played_to_xev)
        time.sleep(1.5)  # past the next snapshot of the ticker
        self.assertEqual(timeline(self.shot("no-switch"))[0], want)

        # A full-screen client grabs keyboard and pointer, as a game does: the shot still counts.
        grab_out = os.path.join(self.scratch, "grab.txt")
        with open(grab_out, "wb") as f:
            grab = subprocess.Popen([X_CLIENT, "grab"], env=self.display.env(), stdout=f, stderr=subprocess.DEVNULL)
        self.addCleanup(end_process, grab)
        self.assertTrue(wait_until(lambda: "grabbed" in read(grab_out), timeout=120))
        self.play_shot("0.14", "ideal", lambda: grab_events(read(grab_out)), want)
        self.assertEqual(read(grab_out).count("button 1"), len(self.shots) - played_to_xev)
        end_process(grab)
        base_y = self.wait_bars(want, "grab")
        # Nothing warn-coloured below the timeline yet: the history holds no session.
        self.assertFalse(has_colour(self.shot("before-stop"), WARN, base_y + 40, 960))

        # Stop once the session is past 30 s. The Start button kept the focus: Space presses it,
        # so no click of the stop itself is counted.
        wait_until(lambda: time.monotonic() - started > 31, timeout=60, step=0.5)
        self.x("xdotool", "windowactivate", "--sync", self.win)
        stop_pressed, stopped = self.press_start_button("monitor:stop", 2)
        self.assertTrue(wait_until(lambda: "strafeSessions" in self.settings(), timeout=120), self.app.steps())
        summary = self.settings()["strafeSessions"][0]
        # One panic click among every click of the session: 14 % when no shot was played again.
        clicks = len(self.shots) + 3
        self.assertEqual({k: summary[k] for k in ("switches", "tracked", "idealClicks", "panicPct")}, {
            "switches": len(self.shots),
            "tracked": sum(1 for s in self.shots if s),
            "idealClicks": self.shots.count("ideal"),
            "panicPct": math.floor(100 / clicks + 0.5)
        }, summary)
        # The length in whole minutes, rounded, of a session that ran at least from the log of its
        # start to the press of its stop, and at most from the press of its start to the log of its
        # stop (a loaded machine may take past 90 s to play it all).
        minutes = {math.floor(s / 60 + 0.5) for s in (stop_pressed - started, stopped - start_pressed)}
        self.assertIn(summary["durationMin"], set(range(min(minutes), max(minutes) + 1)), summary)
        self.assertIsInstance(summary["avgDelta"], int)
        # The history shows the row: its Accuracy (50 %) and Panic (14 %, or a little less after a
        # shot played again) are warn-coloured.
        self.assertTrue(wait_until(lambda: has_colour(self.shot("history"), WARN, base_y + 40, 960), timeout=120))

        self.app.close_main()
        self.assertEqual(self.app.wait_exit(), 0)

    def settings(self):
        try:
            with open(os.path.join(self.app.app_dir, "settings.json"), encoding="utf-8") as f:
                return json.load(f)
        except (FileNotFoundError, json.JSONDecodeError):
            return {}


if __name__ == "__main__":
    # The program ends processes by name at exit: only those of a PID namespace of its own.
    if not os.environ.get("TSD_E2E_PIDNS") and subprocess.run(
            ["unshare", "--pid", "--fork", "--mount-proc", "true"], capture_output=True).returncode == 0:
        os.environ["TSD_E2E_PIDNS"] = "1"
        os.execvp("unshare", ["unshare", "--pid", "--fork", "--mount-proc", sys.executable] + sys.argv)
    EXE, X_CLIENT, SEED = (os.path.abspath(a) for a in sys.argv[1:4])
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2)

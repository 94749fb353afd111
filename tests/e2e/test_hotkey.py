"""The spike hotkey on a desktop of its own: Xvfb without a window manager, keys pressed through
XTEST by xdotool, xev as the focused window that gets every key no grab takes, and another X
client holding a key.

The driver runs the program's hotkey code on the real shortcut facility and prints every press
and release it is told of; its log and settings are in a folder of the test.
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import Display, end_process, wait_until  # noqa: E402

TOOLS = None


class Lines:
    """A helper's output file, read as it grows."""

    def __init__(self, path):
        self.path = path
        self.seen = 0

    def all(self):
        try:
            with open(self.path, encoding="utf-8", errors="replace") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def new(self):
        lines = self.all()
        out, self.seen = lines[self.seen:], len(lines)
        return out


class HotkeyTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tsd-hotkey-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.display = Display(window_manager=False).__enter__()
        self.addCleanup(self.display.__exit__, None, None, None)
        self.xev, xev_window, xev_out = self.display.start_xev(self.dir, None, ["keyboard"], name="tsd-xev")
        self.addCleanup(end_process, self.xev)
        self.xev_out = Lines(xev_out)
        self.display.run("xdotool", "windowfocus", "--sync", xev_window)
        self.out = Lines(os.path.join(self.dir, "driver.txt"))
        with open(self.out.path, "wb") as out:
            self.driver = subprocess.Popen([TOOLS.driver, os.path.join(self.dir, "app")], env=self.display.env(),
                                           stdin=subprocess.PIPE, stdout=out, stderr=subprocess.STDOUT)
        self.addCleanup(end_process, self.driver)

    def ask(self, line):
        self.out.new()
        self.driver.stdin.write((line + "\n").encode())
        self.driver.stdin.flush()
        got = wait_until(lambda: [l for l in self.out.all()[self.out.seen:] if not l.startswith(("pressed", "released"))],
                         timeout=120)
        self.assertTrue(got, f"no answer to {line!r}")
        return got[0]

    def key(self, *args):
        self.display.run("xdotool", *args)

    def assert_presses(self, keys, expected):
        """The driver reports `expected` for `keys` pressed one after another."""
        self.assert_events(lambda: [self.key("key", k) for k in keys], expected)

    def assert_events(self, action, expected, settle="F12", from_mark=False):
        """The driver reports `expected` while `action` runs (with `from_mark`, since the caller's
        own `self.out.new()`, so that reports made before `action` count too).

        A press of `settle` (a key no grab takes) ends each batch: once xev shows it, every event
        before it has been delivered to the X clients. The driver reads its own connection apart
        from xev, so its reports are awaited until as many as expected have come, then a moment
        longer for any extra one."""
        if not from_mark:
            self.out.new()
        self.xev_out.new()
        action()
        self.key("key", settle)
        self.assertTrue(wait_until(lambda: any(f", {settle})" in l for l in self.xev_out.all()[self.xev_out.seen:])),
                        "xev never saw the closing key")
        events = lambda: [l for l in self.out.all()[self.out.seen:] if l.startswith(("pressed", "released"))]
        wait_until(lambda: len(events()) >= len(expected), timeout=60)
        time.sleep(0.2)
        self.assertEqual(events(), expected)
        self.out.new()

    def xev_keys(self):
        """Keysym names of the key presses xev saw since the last look, modifiers left out."""
        names, press = [], False
        for line in self.xev_out.new():
            if "event, serial" in line:
                press = line.startswith("KeyPress")
            elif press and "keysym 0x" in line:
                names.append(line.split("(keysym ")[1].split(")")[0].split(", ")[1])
        return [n for n in names if not n.endswith(("_L", "_R"))]

    def records(self):
        path = os.path.join(self.dir, "app", "logs", "app.log")
        with open(path, encoding="utf-8") as f:
            return [json.loads(l) for l in f if '"hotkey:register"' in l]

    def test_f9_fires_once_per_press_whatever_locks_are_on(self):
        self.assertEqual(self.ask("start"), "started")
        self.assert_presses(["F9"], ["pressed F9", "released F9"])
        for locks in (["Num_Lock"], ["Caps_Lock"], ["Num_Lock", "Caps_Lock"]):
            with self.subTest(locks=locks):
                for k in locks:
                    self.key("key", k)
                self.assert_presses(["F9", "F9"], ["pressed F9", "released F9"] * 2)
                for k in locks:
                    self.key("key", k)  # off again
        # Xvfb repeats a held key: still one press.
        def hold():
            self.key("keydown", "F9")
            time.sleep(2)
            self.key("keyup", "F9")
        self.assert_events(hold, ["pressed F9", "released F9"])
        self.assertNotIn("F9", self.xev_keys())

    def test_a_key_another_client_holds_fails_and_f9_comes_back(self):
        grabber = subprocess.Popen([TOOLS.grabber, "k", "shift", "control"], env=self.display.env(),
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(end_process, grabber)
        self.assertEqual(grabber.stdout.readline().strip(), "grabbed")
        self.ask("start")
        self.assertEqual(json.loads(self.ask("set CommandOrControl+Shift+K")), {"hotkey": "F9", "ok": False})
        self.assertEqual([(r["hotkey"], r["ok"]) for r in self.records()],
                         [("F9", True), ("CommandOrControl+Shift+K", False), ("F9", True)])
        self.assert_presses(["F9"], ["pressed F9", "released F9"])
        self.assert_presses(["ctrl+shift+k"], [])

    def test_a_key_the_keyboard_lacks_fails_and_takes_nothing(self):
        self.ask("start")
        self.assertEqual(json.loads(self.ask("set F13")), {"hotkey": "F9", "ok": False})
        self.assertEqual([(r["hotkey"], r["ok"]) for r in self.records()], [("F9", True), ("F13", False), ("F9", True)])
        self.assert_presses(["a", "Escape"], [])
        self.assertEqual(self.xev_keys(), ["a", "Escape", "F12"])
        self.assert_presses(["F9"], ["pressed F9", "released F9"])

    def test_after_a_change_f9_reaches_the_focused_window_again(self):
        self.ask("start")
        self.assertEqual(json.loads(self.ask("set CommandOrControl+Shift+K")),
                         {"hotkey": "CommandOrControl+Shift+K", "ok": True})
        self.assert_presses(["F9", "ctrl+shift+k"], ["pressed KeyK", "released KeyK"])
        self.assertEqual(self.xev_keys(), ["F9", "F12"])
        with open(os.path.join(self.dir, "app", "settings.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f)["spikeHotkey"], "CommandOrControl+Shift+K")
        self.assertEqual(self.ask("unregister"), "unregistered")
        self.assert_presses(["ctrl+shift+k"], [])


    def xev_key_events(self):
        """(press or release, keysym name) of every key event xev saw since the last look, in order;
        a held key's auto-repeat (a release and a press of one key at one time) is left out."""
        events, kind, stamp = [], None, None
        for line in self.xev_out.new():
            if "event, serial" in line:
                kind = {"KeyPress": "press", "KeyRelease": "release"}.get(line.split(" ")[0])
            elif kind and "time " in line:
                stamp = line.split("time ")[1].split(",")[0]
            elif kind and "keysym 0x" in line:
                name = line.split("(keysym ")[1].split(")")[0].split(", ")[1]
                if kind == "press" and events and events[-1] == ("release", name, stamp):
                    events.pop()
                else:
                    events.append((kind, name, stamp))
                kind = None
        return [(k, n) for k, n, _ in events]

    def test_keys_pressed_while_the_hotkey_is_held_reach_the_focused_window(self):
        self.ask("start")
        self.assert_events(lambda: self.key("keydown", "w", "keydown", "F9", "keydown", "a", "keyup", "w", "keyup", "a",
                                            "keyup", "F9"),
                           ["pressed F9", "released F9"])
        # The hotkey's own press is taken; its release may reach the window, as elsewhere.
        seen = [e for e in self.xev_key_events() if e != ("release", "F9")]
        self.assertEqual(seen, [("press", "w"), ("press", "a"), ("release", "w"), ("release", "a"),
                                ("press", "F12"), ("release", "F12")])

        # Held for 2 s (the server repeats it) with a key typed meanwhile: one press, and the next
        # press of the hotkey is a new one.
        def hold():
            self.key("keydown", "F9")
            time.sleep(2)
            self.key("key", "d")
            self.key("keyup", "F9")
            self.key("key", "F9")
        self.assert_events(hold, ["pressed F9", "released F9"] * 2)
        seen = [e for e in self.xev_key_events() if e != ("release", "F9")]
        self.assertEqual(seen, [("press", "d"), ("release", "d"), ("press", "F12"), ("release", "F12")])

    def test_a_stopped_program_does_not_freeze_the_keyboard(self):
        # Stopped as by Ctrl-Z or a debugger, the program answers nothing: the desktop's keys must
        # still reach the focused window, the one typed after the hotkey too. The limit is only
        # how long the program stays stopped: a frozen keyboard gives the key to no one until then.
        self.ask("start")
        self.xev_out.new()
        os.kill(self.driver.pid, signal.SIGSTOP)
        try:
            self.key("key", "F9")
            self.key("key", "q")
            arrived = wait_until(lambda: "q" in self.xev_keys(), timeout=10)
        finally:
            # Marked while it cannot report: what it reports once it runs again is counted.
            self.out.new()
            os.kill(self.driver.pid, signal.SIGCONT)
        self.assertTrue(arrived, "a key typed after the hotkey never reached the focused window")
        # Once it runs again, the press it missed still counts once, and the hotkey works as before.
        self.assert_events(lambda: None, ["pressed F9", "released F9"], from_mark=True)
        self.assert_presses(["F9"], ["pressed F9", "released F9"])


def main():
    global TOOLS
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--grabber", required=True)
    TOOLS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()

"""SnapKey with the real program: a copy of it with a `snapkey` folder beside it that holds the
fake SnapKey.exe, which records every start, or a shell script of that name, as Linux users often
have it. Start-up brings SnapKey back when it was on, the Setup view's switch stops and starts it,
and closing the program ends its SnapKey with what that started, and every SnapKey.exe of the user.

The program ends SnapKey.exe processes by name, so the test runs in a PID namespace of its own
where the system allows it.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import App, Display, pixels, wait_until  # noqa: E402
from harness import SNAPKEY_SCRIPT, process_ended as ended  # noqa: E402
import services  # noqa: E402

TOOLS = None
# Where the Setup view's controls are in the 1180 x 820 main window.
SETUP_NAV = (69, 386)
SNAPKEY_SWITCH = (279, 716)  # with the view scrolled to its end
SWITCH_ON = (0x18, 0xE0, 0xC8)


class SnapkeyTest(unittest.TestCase):
    def setUp(self):
        self.display = Display().__enter__()
        self.addCleanup(self.display.__exit__, None, None, None)
        # A stored session the unreachable service cannot check: the page opens offline.
        keyring = services.Keyring().__enter__()
        self.addCleanup(keyring.__exit__, None, None, None)
        services.set_secret(TOOLS.seed, "token", "e2e-session")
        self.folder = tempfile.mkdtemp(prefix="tsd-bin-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        exe = os.path.join(self.folder, "tovrik-sightdeck")
        shutil.copy2(TOOLS.app, exe)
        os.makedirs(os.path.join(self.folder, "snapkey"))
        shutil.copy2(TOOLS.fake, os.path.join(self.folder, "snapkey", "SnapKey.exe"))
        self.starts_file = os.path.join(self.folder, "starts.jsonl")
        self.pids_file = os.path.join(self.folder, "script-pids.txt")
        self.app = App(self.display, exe, extra_env={"FAKE_SNAPKEY_RECORD": self.starts_file,
                                                     "SNAPKEY_PIDS": self.pids_file})
        self.addCleanup(self.app.cleanup)

    def starts(self):
        try:
            with open(self.starts_file) as f:
                return [json.loads(l) for l in f if l.strip()]
        except FileNotFoundError:
            return []

    def toggles(self):
        return [(r["ok"], r["running"], r["error"]) for r in self.app.records() if r["step"] == "snapkey:toggle"]

    def story(self, win):
        """What a failed switch leaves to read: every snapkey record, the fake's starts, and the
        switch as the page draws it."""
        records = [r for r in self.app.records() if r["step"].startswith("snapkey:")]
        self.display.screenshot(win, os.path.join(TOOLS.shots, "snapkey-story.png"))
        starts = [dict(s, ended=ended(s["pid"])) for s in self.starts()]
        return (f"\nrecords: {records}\nstarts: {starts}\n"
                f"switch drawn on: {self.switch_on(win)}\noutput: {self.app.output()}")

    def assert_last_toggle(self, win, want):
        got = self.toggles()[-1]
        if got != want:
            self.fail(f"{got} != {want}{self.story(win)}")

    def click(self, win, x, y):
        self.display.run("xdotool", "windowactivate", "--sync", win)
        self.display.run("xdotool", "mousemove", "--window", win, str(x), str(y), "click", "1")

    def settle(self, win):
        """Waits until two screenshots of the window a moment apart are the same: the page has
        drawn what it was last asked to (a view switch, a scroll), so a click lands where meant."""
        shots = [os.path.join(self.folder, f"settle-{i}.png") for i in (0, 1)]

        def still():
            for shot in shots:
                self.display.screenshot(win, shot)
                time.sleep(0.3)
            with open(shots[0], "rb") as a, open(shots[1], "rb") as b:
                return a.read() == b.read()
        wait_until(still, timeout=30)

    def switch_on(self, win):
        """Whether the SnapKey switch is drawn on (its track in the accent colour)."""
        width, height, raw = pixels(self.display, win, os.path.join(self.folder, "switch.png"))
        x, y = SNAPKEY_SWITCH
        return any(tuple(raw[(row * width + col) * 3:(row * width + col) * 3 + 3]) == SWITCH_ON
                   for row in range(y - 12, y + 12) for col in range(x - 17, x + 33))

    def flip_switch(self, win, toggles_before, shown_on):
        """Opens the Setup view at its end and clicks the SnapKey switch once it shows `shown_on`
        (the view draws it from the SnapKey status it asks for after its settings); the page
        counts down 3 s before it asks the program."""
        self.click(win, *SETUP_NAV)
        self.settle(win)
        for _ in range(20):
            self.display.run("xdotool", "mousemove", "--window", win, "700", "500", "click", "5")
        self.settle(win)
        self.assertTrue(wait_until(lambda: self.switch_on(win) == shown_on, timeout=60, step=0.3),
                        f"the switch is not drawn {'on' if shown_on else 'off'}")
        self.click(win, *SNAPKEY_SWITCH)
        if not wait_until(lambda: len(self.toggles()) == toggles_before + 1, timeout=30):
            self.display.screenshot(win, os.path.join(TOOLS.shots, "snapkey-failed.png"))
            self.fail(f"no snapkey:toggle; log: {self.app.records()}{self.story(win)}")

    def script_pids(self):
        try:
            with open(self.pids_file) as f:
                return [int(p) for p in f.read().split()]
        except FileNotFoundError:
            return []

    def test_a_script_restored_at_start_ends_with_its_helpers_at_close(self):
        with open(os.path.join(self.folder, "snapkey", "SnapKey.exe"), "w") as f:
            f.write(SNAPKEY_SCRIPT)
        services.write_settings(self.app.app_dir, {"snapkeyEnabled": True})
        self.app.start()
        self.assertEqual(self.app.wait_step("snapkey:restore")["ok"], True)
        self.assertTrue(wait_until(lambda: len(self.script_pids()) == 3))
        pids = self.script_pids()
        self.assertEqual([ended(pid) for pid in pids], [False] * 3)
        self.assertIsNotNone(self.app.window())
        self.app.close_main()
        self.assertEqual(self.app.wait_exit(), 0)
        self.assertEqual([ended(pid) for pid in pids], [True] * 3)

    def test_restored_at_start_switched_in_setup_and_ended_at_close(self):
        services.write_settings(self.app.app_dir, {"snapkeyEnabled": True})
        self.app.start()
        self.assertEqual(self.app.wait_step("snapkey:restore")["ok"], True)
        self.assertTrue(wait_until(lambda: len(self.starts()) == 1))
        work = os.path.join(self.app.app_dir, "snapkey")
        first = self.starts()[0]
        self.assertEqual(first["argv"], [os.path.join(work, "SnapKey.exe")])
        self.assertEqual(first["cwd"], work)
        self.assertEqual(first["streams"], ["/dev/null"] * 3)
        with open(os.path.join(work, "config.cfg"), "rb") as f:
            self.assertEqual(len(f.read()), 49)
        self.assertFalse(ended(first["pid"]))

        # The application screen is open once its first analyze has answered.
        self.app.wait_step("riot:analyze", timeout=90)
        win = self.app.window()
        self.assertIsNotNone(win)
        # The switch shows it running: a click stops it.
        self.flip_switch(win, 0, True)
        self.assert_last_toggle(win, (True, False, ""))
        self.assertTrue(ended(first["pid"]))
        self.assertEqual(services.read_settings(self.app.app_dir)["snapkeyEnabled"], False)
        # And the next one starts it again.
        self.flip_switch(win, 1, False)
        self.assert_last_toggle(win, (True, True, ""))
        self.assertTrue(wait_until(lambda: len(self.starts()) == 2))
        second = self.starts()[1]
        self.assertEqual(second["cwd"], work)
        self.assertEqual(services.read_settings(self.app.app_dir)["snapkeyEnabled"], True)

        # Closing the program ends its SnapKey and any other SnapKey.exe of the user.
        elsewhere = os.path.join(self.folder, "elsewhere")
        os.makedirs(elsewhere)
        shutil.copy2(TOOLS.fake, os.path.join(elsewhere, "SnapKey.exe"))
        other = subprocess.Popen([os.path.join(elsewhere, "SnapKey.exe")], cwd=elsewhere,
                                 env=dict(os.environ, FAKE_SNAPKEY_RECORD=self.starts_file),
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(other.kill)
        self.assertTrue(wait_until(lambda: len(self.starts()) == 3))
        self.app.close_main()
        self.assertEqual(self.app.wait_exit(), 0)
        self.assertTrue(ended(second["pid"]))
        self.assertTrue(ended(other.pid))
        self.assertEqual(services.read_settings(self.app.app_dir)["snapkeyEnabled"], True)


def in_own_pid_namespace():
    """Runs this script again in a PID namespace of its own when the system allows it; a shell is
    that namespace's first process, so what ends there is reaped."""
    if os.environ.get("TSD_IN_PID_NAMESPACE"):
        return
    probe = subprocess.run(["unshare", "--pid", "--fork", "--mount-proc", "true"], capture_output=True)
    if probe.returncode != 0:
        return
    os.environ["TSD_IN_PID_NAMESPACE"] = "1"
    os.execvp("unshare", ["unshare", "--pid", "--fork", "--mount-proc", "sh", "-c", '"$@"; exit $?', "sh",
                          sys.executable, os.path.abspath(__file__)] + sys.argv[1:])


def main():
    global TOOLS
    in_own_pid_namespace()
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--fake", required=True)
    parser.add_argument("--seed", required=True)
    parser.add_argument("--shots", default=tempfile.gettempdir())
    TOOLS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()

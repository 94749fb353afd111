"""Start-up and shutdown of the real program under a virtual display."""
import json
import os
import shutil
import socket
import stat
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import App, Display, wait_until  # noqa: E402

EXE = None


def app_with_fake_mender(display, home=None):
    """A copy of the program beside a fake repair tool that records how it was started."""
    folder = tempfile.mkdtemp(prefix="tsd-bin-")
    exe = os.path.join(folder, "tovrik-sightdeck")
    shutil.copy2(EXE, exe)
    calls = os.path.join(folder, "mender-calls.txt")
    mender = os.path.join(folder, "tovrik-mender")
    with open(mender, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$#" "$@" >> "{calls}"\n')
    os.chmod(mender, os.stat(mender).st_mode | stat.S_IEXEC)
    return App(display, exe, home=home), calls


class StartupTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = Display().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.display.__exit__(None, None, None)

    def setUp(self):
        self.apps = []

    def tearDown(self):
        for app in self.apps:
            app.cleanup()

    def start(self, app):
        self.apps.append(app)
        return app.start()

    def test_first_start_records_and_clean_exit(self):
        app, calls = app_with_fake_mender(self.display)
        self.start(app)
        start = app.wait_step("app:start")
        self.assertEqual(start["version"], "0.2.4")
        self.assertEqual(start["pid"], app.proc.pid)
        self.assertEqual(start["settings"], 0)
        self.assertIsInstance(start["os"], str)
        self.assertTrue(start["os"])
        self.assertRegex(start["webview"], r"^\d+\.\d+\.\d+$")
        for folder in ("logs", "matches"):
            self.assertTrue(os.path.isdir(os.path.join(app.app_dir, folder)), folder)

        state = wait_until(app.run_state)
        self.assertEqual(list(state.keys()), ["at", "phase", "pid", "version"])
        self.assertIn(state["phase"], ("starting", "ready"))
        self.assertEqual(state["pid"], app.proc.pid)
        self.assertEqual(state["version"], "0.2.4")

        # The repair tool was started hidden with exactly "--watch <pid>".
        self.assertTrue(wait_until(lambda: os.path.exists(calls)))
        with open(calls) as f:
            self.assertEqual(f.read().split("\n")[:3], ["2", "--watch", str(app.proc.pid)])

        # Only main is shown; the overlay exists but stays hidden.
        self.assertIsNotNone(app.window())
        visible = self.display.run("xdotool", "search", "--onlyvisible", "--pid", str(app.proc.pid)).stdout.split()
        all_windows = self.display.run("xdotool", "search", "--pid", str(app.proc.pid)).stdout.split()
        self.assertGreater(len(all_windows), len(visible))

        app.close_main()
        self.assertEqual(app.wait_exit(), 0)
        steps = app.steps()
        self.assertEqual(steps[-1], "app:exit")
        self.assertIsInstance(app.records()[-1]["ms"], int)
        self.assertEqual(app.run_state()["phase"], "exiting")
        self.assertNotIn("app:previous", steps)

    def test_second_start_hands_over_to_the_first(self):
        first, calls = app_with_fake_mender(self.display)
        self.start(first)
        first.wait_step("app:start")
        first.wait_step("app:ready")
        self.assertTrue(wait_until(lambda: os.path.exists(calls)))
        win = first.window()
        self.display.run("xdotool", "windowminimize", "--sync", win)
        self.assertTrue(wait_until(lambda: first.window(timeout=0.2) is None, timeout=10))
        state_before = first.run_state()

        second = App(self.display, first.exe, home=first.home)
        second.start()
        self.assertEqual(second.wait_exit(), 0)
        # The first one shows its main window again; the second wrote no run state, started no
        # repair tool and logged no start.
        self.assertIsNotNone(first.window())
        self.assertEqual(first.run_state(), state_before)
        self.assertEqual(first.steps().count("app:start"), 1)
        time.sleep(0.5)
        with open(calls) as f:
            self.assertEqual(f.read().count("--watch"), 1)
        self.assertIsNone(first.proc.poll())

    def test_a_stalled_hand_over_does_not_hold_up_the_program(self):
        first = self.start(App(self.display, EXE))
        first.wait_step("app:start")
        win = first.window()
        # A peer of the same user that connects to the hand-over slot and then only trickles bytes.
        peer = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        peer.connect(f"\0net.tovrik.sightdeck.instance.{os.getuid()}")
        stop = threading.Event()

        def trickle():
            while not stop.is_set():
                try:
                    peer.send(b" ")
                except OSError:
                    return
                stop.wait(0.3)

        trickler = threading.Thread(target=trickle)
        trickler.start()
        try:
            self.display.run("xdotool", "windowminimize", "--sync", win)
            self.assertTrue(wait_until(lambda: first.window(timeout=0.2) is None, timeout=10))
            second = App(self.display, EXE, home=first.home)
            second.start()
            self.assertEqual(second.wait_exit(), 0)
            self.assertIsNotNone(first.window(), "the second start was not handled while the peer trickled")
        finally:
            stop.set()
            trickler.join()
            peer.close()
        first.close_main()
        self.assertEqual(first.wait_exit(), 0)

    def test_bad_settings_and_previous_run(self):
        cases = [
            # (settings.json content or a directory, previous run-state text, expected records)
            ("[1, 2]", '{"phase":"starting","pid":1,"version":"0.2.3","at":5}',
             {"store:load": {"ok": False, "why": "parse", "backup": True},
              "app:previous": {"phase": "starting", "version": "0.2.3"}}),
            (None, '{"phase":"ready","pid":1}',
             {"store:load": {"ok": False, "why": "read"}, "app:previous": {"phase": "ready", "version": None}}),
            ('{"a": 1}', '{"phase":"exiting","version":"0.2.4"}', {}),
            ('{"a": 1}', 'not json', {}),
        ]
        for settings, previous, expected in cases:
            with self.subTest(settings=settings, previous=previous):
                home = tempfile.mkdtemp(prefix="tsd-home-")
                app_dir = os.path.join(home, ".config", "net.tovrik.sightdeck")
                os.makedirs(app_dir)
                if settings is None:
                    os.mkdir(os.path.join(app_dir, "settings.json"))
                else:
                    with open(os.path.join(app_dir, "settings.json"), "w") as f:
                        f.write(settings)
                with open(os.path.join(app_dir, "run-state.json"), "w") as f:
                    f.write(previous)
                app = self.start(App(self.display, EXE, home=home))
                app.wait_step("app:ready")  # the page's report comes after every setup record
                records = {r["step"]: r for r in app.records()}
                for step in ("store:load", "app:previous"):
                    if step in expected:
                        got = {k: v for k, v in records[step].items() if k not in ("at", "step")}
                        self.assertEqual(got, expected[step])
                    else:
                        self.assertNotIn(step, records)
                if settings == "[1, 2]":
                    with open(os.path.join(app_dir, f"settings.corrupt-{app.proc.pid}.json")) as f:
                        self.assertEqual(f.read(), settings)
                    self.assertEqual(records["app:start"]["settings"], 0)
                elif settings is not None:
                    self.assertEqual(records["app:start"]["settings"], 1)
                app.close_main()
                self.assertEqual(app.wait_exit(), 0)


if __name__ == "__main__":
    EXE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)

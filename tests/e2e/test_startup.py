"""Start-up and shutdown of the real program under a virtual display."""
import json
import os
import secrets
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import App, Display, PrivateBus, UnlockedKeyring, wait_until  # noqa: E402
import services  # noqa: E402

EXE = None
SEED = None


def app_with_fake_mender(display, home=None):
    """A copy of the program beside a fake repair tool that records how it was started; the
    copy's folder goes with the App's cleanup."""
    folder = tempfile.mkdtemp(prefix="tsd-bin-")
    exe = os.path.join(folder, "tovrik-sightdeck")
    try:
        os.link(EXE, exe)
    except OSError:
        shutil.copy2(EXE, exe)
    calls = os.path.join(folder, "mender-calls.txt")
    mender = os.path.join(folder, "tovrik-mender")
    with open(mender, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$#" "$@" >> "{calls}"\n')
    os.chmod(mender, os.stat(mender).st_mode | stat.S_IEXEC)
    app = App(display, exe, home=home)
    app.extra_dirs = [folder]
    return app, calls


def fields(record):
    return {k: v for k, v in record.items() if k not in ("at", "step")}


def slot_name(index=0):
    """An abstract name of the single-instance slot of this user ("@" for the leading zero byte)."""
    return f"@net.tovrik.sightdeck.instance.{os.getuid()}" + (f".{index}" if index else "")


# Run as another user: "listen NAME" holds an abstract socket name until its input closes;
# "send NAME" connects there and sends a hand-over message of its own.
STRANGER = r"""
import socket, sys
what, name = sys.argv[1], sys.argv[2].replace("@", "\0", 1)
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
if what == "listen":
    s.bind(name)
    s.listen(8)
else:
    s.connect(name)
    try:
        s.sendall(b'{"args": [], "cwd": "/"}')
    except OSError:
        pass  # the program may close the connection first, which is the refusal itself
    s.close()
print("done", flush=True)
sys.stdin.read()
"""

CAN_SWITCH_USER = os.getuid() == 0 and shutil.which("setpriv") is not None


class Stranger:
    """A process of the user nobody running STRANGER, in this test's network namespace."""

    def __init__(self, what, name):
        self.proc = subprocess.Popen(
            ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "/usr/bin/python3", "-c", STRANGER,
             what, name], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if self.proc.stdout.readline().strip() != "done":
            self.close()
            raise AssertionError(f"the other user's process could not {what} on {name}")

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(60)
        self.proc.stdout.close()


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
            for folder in getattr(app, "extra_dirs", []):
                shutil.rmtree(folder, ignore_errors=True)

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
        # The main page reports that it has loaded: phase "ready", "app:ready" once.
        self.assertIsInstance(app.wait_step("app:ready")["ms"], int)
        self.assertTrue(wait_until(lambda: (app.run_state() or {}).get("phase") == "ready"))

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
        # The setup step registers the spike hotkey; the page's own work (an analysis of saved
        # matches, reports of page errors) comes between. The update check, six seconds after the
        # start, may come before the page's ready on a slow machine.
        ordered = [s for s in steps if s != "update:check"]
        self.assertEqual(ordered[:3], ["app:start", "hotkey:register", "app:ready"])
        self.assertEqual({k: app.records()[1][k] for k in ("hotkey", "ok")}, {"hotkey": "F9", "ok": True})
        self.assertEqual(steps.count("app:ready"), 1)
        # Tasks still in flight at the close (the page's first analysis) may write after the exit
        # steps, which end SnapKey and let go of the hotkey before the process ends.
        self.assertEqual(steps.count("app:exit"), 1)
        self.assertNotIn("app:previous", steps)
        self.assertIsInstance(next(r for r in app.records() if r["step"] == "app:exit")["ms"], int)
        self.assertEqual(app.run_state()["phase"], "exiting")
        # Folders the program made and the files it wrote are the user's own.
        self.assertEqual(services.loose_modes(app.app_dir), {})

    def test_start_up_goes_on_without_a_reachable_secret_service(self):
        # The migration reads the old credentials first; with no Secret Service to answer them,
        # the program still starts and ends normally.
        cases = [
            ("no session bus", None),
            ("a bus without the service", {}),
            ("a service that never answers", {"org.freedesktop.secrets": "/bin/sleep 20"}),
        ]
        for name, services in cases:
            with self.subTest(name):
                bus = PrivateBus(services).__enter__() if services is not None else None
                try:
                    env = {"DBUS_SESSION_BUS_ADDRESS": bus.address if bus else None, "XDG_RUNTIME_DIR": None}
                    app = self.start(App(self.display, EXE, extra_env=env))
                    app.wait_step("app:start")
                    app.wait_step("app:ready")
                    self.assertTrue(wait_until(lambda: (app.run_state() or {}).get("phase") == "ready"))
                    app.close_main()
                    self.assertEqual(app.wait_exit(), 0)
                    # A task still in flight may write after it.
                    self.assertIn("app:exit", app.steps())
                finally:
                    if bus:
                        bus.__exit__(None, None, None)

    def test_old_credentials_move_at_start_and_no_secret_is_written_anywhere(self):
        values = {"token": "tok-" + secrets.token_hex(16), "riotKey": "RGAPI-" + secrets.token_hex(16)}
        with PrivateBus() as bus, UnlockedKeyring(bus, SEED) as keyring:
            for user, value in values.items():
                keyring.set_secret("net.tovrik.sightmate", user, value)
            app = App(self.display, EXE, extra_env={"DBUS_SESSION_BUS_ADDRESS": bus.address, "XDG_RUNTIME_DIR": None})
            old_dir = os.path.join(app.home, ".config", "net.tovrik.sightmate")
            os.makedirs(old_dir)
            with open(os.path.join(old_dir, "settings.json"), "w") as f:
                f.write('{"riotId": "Old Name#EUW"}')
            self.start(app)
            app.wait_step("app:ready")
            app.close_main()
            self.assertEqual(app.wait_exit(), 0)

            migrate = [r for r in app.records() if r["step"] == "store:migrate"]
            self.assertEqual([fields(r) for r in migrate], [{"secrets": 2, "settings": True, "removed": True}])
            self.assertEqual(app.records()[1]["step"], "app:start")
            self.assertEqual(app.records()[1]["settings"], 1)
            for user, value in values.items():
                self.assertEqual(keyring.get_secret("net.tovrik.sightdeck", user), value)
                self.assertIsNone(keyring.get_secret("net.tovrik.sightmate", user))
            self.assertFalse(os.path.exists(old_dir))

        # Neither secret is in any file the program wrote (log, settings, run state, web data)
        # nor in its output.
        for root, _, files in os.walk(app.home):
            for name in files:
                with open(os.path.join(root, name), "rb") as f:
                    data = f.read()
                for value in values.values():
                    self.assertNotIn(value.encode(), data, os.path.join(root, name))

    def test_start_up_failures_end_with_101_and_write_no_run_state(self):
        # Without a display the application cannot be built: "app:panic" is written first.
        app = App(self.display, EXE, extra_env={"DISPLAY": None})
        self.apps.append(app)
        os.makedirs(app.app_dir)
        previous = '{"at":1,"phase":"exiting","pid":1,"version":"0.2.3"}'
        with open(os.path.join(app.app_dir, "run-state.json"), "w") as f:
            f.write(previous)
        app.start()
        self.assertEqual(app.wait_exit(), 101)
        records = app.records()
        self.assertEqual([r["step"] for r in records], ["app:panic"])
        self.assertEqual(records[0]["msg"], "error while building Tovrik Sightdeck: cannot open the display")
        self.assertRegex(records[0]["where"], r"^startup\.cpp:\d+$")
        with open(os.path.join(app.app_dir, "run-state.json")) as f:
            self.assertEqual(f.read(), previous)

        # Without a usable home there is no application data folder: nothing is written anywhere.
        app = App(self.display, EXE, extra_env={"HOME": "relative-home", "XDG_CONFIG_HOME": "also/relative"})
        self.apps.append(app)
        app.start()
        self.assertEqual(app.wait_exit(), 101)
        self.assertIn("no config dir", app.output())
        self.assertEqual(sorted(os.listdir(app.home)), ["stdout.txt"])
        self.assertFalse(os.path.exists("relative-home"))

    def test_a_full_log_is_rotated_at_start(self):
        app = App(self.display, EXE)
        logs = os.path.join(app.app_dir, "logs")
        os.makedirs(logs)
        line = json.dumps({"at": "2024-01-01T00:00:00.000Z", "step": "old:record", "pad": "x" * 100}) + "\n"
        old = line * (524288 // len(line) + 1)
        with open(os.path.join(logs, "app.log"), "w") as f:
            f.write(old)
        self.start(app)
        app.wait_step("app:ready")
        with open(os.path.join(logs, "app.log.1")) as f:
            self.assertEqual(f.read(), old)
        steps = app.steps()
        self.assertEqual(steps[0], "app:start")
        self.assertNotIn("old:record", steps)
        app.close_main()
        self.assertEqual(app.wait_exit(), 0)

    def test_second_start_hands_over_to_the_first(self):
        first, calls = app_with_fake_mender(self.display)
        self.start(first)
        first.wait_step("app:start")
        first.wait_step("app:ready")
        self.assertTrue(wait_until(lambda: os.path.exists(calls)))
        win = first.window()
        self.display.run("xdotool", "windowminimize", "--sync", win)
        self.assertTrue(wait_until(lambda: first.window(timeout=0.2) is None, timeout=60))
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

    def test_a_second_start_hands_over_without_asking_the_secret_service(self):
        # The second start's bus would start a Secret Service that never answers and notes that it
        # was asked for: the hand-over must neither wait for it nor start it at all.
        first = self.start(App(self.display, EXE))
        first.wait_step("app:ready")
        asked = os.path.join(first.home, "secret-service-asked")
        service = f"/bin/sh -c 'touch {asked}; exec sleep 30'"
        with PrivateBus({"org.freedesktop.secrets": service}) as bus:
            second = App(self.display, EXE, home=first.home, extra_env={"DBUS_SESSION_BUS_ADDRESS": bus.address})
            second.start()
            self.assertEqual(second.wait_exit(), 0)
            self.assertFalse(os.path.exists(asked), "the second start asked the Secret Service")
        self.assertEqual(first.steps().count("app:start"), 1)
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
            self.assertTrue(wait_until(lambda: first.window(timeout=0.2) is None, timeout=60))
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

    def test_termination_signals_end_the_program_like_closing_it(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                app = self.start(App(self.display, EXE))
                app.wait_step("app:ready")
                self.assertTrue(wait_until(lambda: (app.run_state() or {}).get("phase") == "ready"))
                app.proc.send_signal(sig)
                self.assertEqual(app.wait_exit(), 0, app.output())
                self.assertIn("app:exit", app.steps())  # a task still in flight may write after it
                self.assertEqual(app.run_state()["phase"], "exiting")

    @unittest.skipUnless(CAN_SWITCH_USER, "needs root and setpriv to run a process as another user")
    def test_another_users_abstract_listener_does_not_take_the_start(self):
        # Without a runtime folder the slot is an abstract name, which any user can bind.
        listener = Stranger("listen", slot_name())
        try:
            first = self.start(App(self.display, EXE))
            first.wait_step("app:ready")
            win = first.window()
            self.assertIsNotNone(win, first.output())
            self.display.run("xdotool", "windowminimize", "--sync", win)
            self.assertTrue(wait_until(lambda: first.window(timeout=0.2) is None, timeout=60))
            # The other user's hand-over to the running program is refused: main stays hidden.
            Stranger("send", slot_name(1)).close()
            time.sleep(1)
            self.assertIsNone(first.window(timeout=0.2))
            # A second start of this user still reaches the first one.
            second = App(self.display, EXE, home=first.home)
            second.start()
            self.assertEqual(second.wait_exit(), 0)
            self.assertIsNotNone(first.window())
            self.assertEqual(first.steps().count("app:start"), 1)
            first.close_main()
            self.assertEqual(first.wait_exit(), 0)
        finally:
            listener.close()

    def test_the_slot_lives_in_the_runtime_folder(self):
        run = tempfile.mkdtemp(prefix="tsd-run-")  # mode 0700, as a runtime folder is
        self.addCleanup(shutil.rmtree, run, True)
        # With a runtime folder a listener on the abstract name, another user's or this one's, is
        # not asked.
        stranger = Stranger("listen", slot_name()) if CAN_SWITCH_USER else None
        peer = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        peer.bind(slot_name(1 if stranger else 0).replace("@", "\0", 1))
        peer.listen(8)
        try:
            env = {"XDG_RUNTIME_DIR": run}
            first = self.start(App(self.display, EXE, extra_env=env))
            first.wait_step("app:ready")
            slot = os.path.join(run, "net.tovrik.sightdeck.instance")
            self.assertTrue(stat.S_ISSOCK(os.stat(slot).st_mode))
            win = first.window()
            self.display.run("xdotool", "windowminimize", "--sync", win)
            self.assertTrue(wait_until(lambda: first.window(timeout=0.2) is None, timeout=60))
            second = App(self.display, EXE, home=first.home, extra_env=env)
            second.start()
            self.assertEqual(second.wait_exit(), 0)
            self.assertIsNotNone(first.window())
            self.assertEqual(first.steps().count("app:start"), 1)
            first.close_main()
            self.assertEqual(first.wait_exit(), 0)
            self.assertFalse(os.path.exists(slot))
        finally:
            peer.close()
            if stranger:
                stranger.close()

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
                        self.assertEqual(fields(records[step]), expected[step])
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



class LostDisplayTest(unittest.TestCase):
    def test_a_lost_display_is_a_session_end(self):
        # At logout the X server ends without signalling its clients: the program must still end
        # as at a session end, so the next start finds no crash to report.
        display = Display().__enter__()
        app = App(display, EXE)
        try:
            app.start()
            app.wait_step("app:ready")
            self.assertTrue(wait_until(lambda: (app.run_state() or {}).get("phase") == "ready"))
            display.xvfb.terminate()
            display.xvfb.wait(60)
            gone = time.monotonic()
            self.assertEqual(app.wait_exit(), 0, app.output())
            # The exit steps must not wait for an answer from the server that has gone: the hotkey's
            # grabs went with it, and asking for their release waited out its 3 s limit. Without
            # that wait the steps are a few file writes (a SIGTERM's end takes well under 0.1 s
            # here): 2 s tells whether that wait was taken, with a wide margin either way.
            self.assertLess(time.monotonic() - gone, 2.0)
            self.assertIn("app:exit", app.steps(), app.output())
            self.assertEqual(app.run_state()["phase"], "exiting")
        finally:
            app.cleanup()
            display.__exit__(None, None, None)

if __name__ == "__main__":
    EXE = os.path.abspath(sys.argv.pop(1))
    SEED = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)

"""The repair tool under a virtual display: watching the real main program and a stand-in that never
gets ready, its dialogs (each one photographed), its repairs, and the manual mode."""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import Display, end_process, wait_until  # noqa: E402

ARGS = None
TITLE = "Tovrik Sightdeck"


def exe_name(pid):
    try:
        return os.path.basename(os.readlink(f"/proc/{pid}/exe"))
    except OSError:
        return ""


def pids_named(name):
    return [int(p) for p in os.listdir("/proc") if p.isdigit() and exe_name(p) == name]


class Install:
    """A program folder (the tool beside the main program or the stand-in) and a HOME of its own."""

    def __init__(self, display, main=None):
        self.display = display
        self.folder = tempfile.mkdtemp(prefix="tsd-mender-bin-")
        self.home = tempfile.mkdtemp(prefix="tsd-mender-home-")
        shutil.copy2(ARGS.mender, os.path.join(self.folder, "tovrik-mender"))
        if main:
            shutil.copy2(main, os.path.join(self.folder, "tovrik-sightdeck"))
        self.standin_log = os.path.join(self.home, "standin-pids.txt")
        self.opened = os.path.join(self.home, "opened.txt")
        self._default_browser()
        self.procs = []

    def _default_browser(self):
        """A recording handler of https links, as the desktop's default browser."""
        apps = os.path.join(self.home, ".local", "share", "applications")
        os.makedirs(apps)
        script = os.path.join(self.home, "browser.sh")
        with open(script, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{self.opened}"\n')
        os.chmod(script, 0o755)
        with open(os.path.join(apps, "recorder.desktop"), "w") as f:
            f.write(f"[Desktop Entry]\nType=Application\nName=Recorder\nExec={script} %u\n"
                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
        os.makedirs(os.path.join(self.home, ".config"), exist_ok=True)
        with open(os.path.join(self.home, ".config", "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/https=recorder.desktop\n"
                    "x-scheme-handler/http=recorder.desktop\n")

    @property
    def app_dir(self):
        return os.path.join(self.home, ".config", "net.tovrik.sightdeck")

    def env(self, **extra):
        env = self.display.env()
        env.update({"HOME": self.home, "NO_AT_BRIDGE": "1", "GSETTINGS_BACKEND": "memory",
                    "TSD_STANDIN_LOG": self.standin_log})
        if "DBUS_SESSION_BUS_ADDRESS" in os.environ:
            env["DBUS_SESSION_BUS_ADDRESS"] = os.environ["DBUS_SESSION_BUS_ADDRESS"]
        env.update(extra)
        return env

    def start(self, program, *args, **extra):
        with open(os.path.join(self.home, f"{program}.out"), "ab") as out:
            proc = subprocess.Popen([os.path.join(self.folder, program), *args], env=self.env(**extra), stdout=out,
                                    stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, start_new_session=True)
        self.procs.append(proc)
        return proc

    def records(self, step=None, by_repair=None):
        try:
            with open(os.path.join(self.app_dir, "logs", "app.log"), encoding="utf-8") as f:
                rows = [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []
        if step:
            rows = [r for r in rows if r["step"] == step]
        if by_repair is not None:
            rows = [r for r in rows if (r.get("by") == "repair") == by_repair]
        return rows

    def actions(self):
        return [(r["action"], r["ok"]) for r in self.records("repair:action")]

    def run_state(self):
        try:
            with open(os.path.join(self.app_dir, "run-state.json")) as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def dialog(self, timeout=90.0, other_than=None):
        """The window id of the tool's dialog once it is shown (another one than `other_than`)."""
        def find():
            r = self.display.run("xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$")
            for win in r.stdout.split():
                if win == other_than:
                    continue
                pid = self.display.run("xdotool", "getwindowpid", win).stdout.strip()
                if pid.isdigit() and exe_name(pid) == "tovrik-mender":
                    return win
            return None
        win = wait_until(find, timeout=timeout, step=0.2)
        if not win:
            raise AssertionError(f"no dialog; log: {self.records()}")
        return win

    def photograph(self, win, name):
        wait_until(lambda: False, timeout=0.5)  # let it draw
        self.display.screenshot(win, os.path.join(ARGS.screens, f"mender-{name}.png"))

    def press(self, win, *keys):
        self.display.run("xdotool", "windowactivate", "--sync", win)
        for key in keys:
            self.display.run("xdotool", "key", "--clearmodifiers", key)

    def cleanup(self):
        for name in ("tovrik-sightdeck", "tovrik-mender"):
            for pid in pids_named(name):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        for proc in self.procs:
            end_process(proc, grace=1)
        shutil.rmtree(self.folder, ignore_errors=True)
        shutil.rmtree(self.home, ignore_errors=True)


class MenderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = Display().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.display.__exit__(None, None, None)

    def install(self, main=None):
        inst = Install(self.display, main)
        self.addCleanup(inst.cleanup)
        return inst

    def test_a_crash_after_ready_is_repaired_and_the_program_runs_again(self):
        inst = self.install(ARGS.app)
        app = inst.start("tovrik-sightdeck")
        self.assertTrue(wait_until(lambda: (inst.run_state() or {}).get("phase") == "ready", timeout=120),
                        inst.records())
        first = inst.run_state()["pid"]
        self.assertTrue(wait_until(lambda: pids_named("tovrik-mender"), timeout=30))
        marker = os.path.join(self.home_cache(inst), "marker")
        open(marker, "w").close()
        os.kill(app.pid, signal.SIGKILL)

        win = inst.dialog()
        detected = inst.records("repair:detected")
        self.assertEqual([{k: r[k] for k in ("code", "phase", "reason", "by")} for r in detected],
                         [{"code": 0, "phase": "ready", "reason": "crashed", "by": "repair"}])
        inst.photograph(win, "crashed")
        inst.press(win, "Return")  # the first button: Repair and restart

        self.assertTrue(wait_until(lambda: ("relaunch", True) in inst.actions(), timeout=30), inst.records())
        self.assertEqual(inst.actions(), [("close", True), ("cache", True), ("webview2", True), ("relaunch", True)])
        choice = inst.records("repair:choice")[0]
        self.assertEqual((choice["choice"], choice["level"], choice["reason"]), ("repair", 1, "crashed"))
        self.assertFalse(os.path.exists(marker), "the display cache was cleared")
        webview = inst.records("repair:action")[2]
        self.assertRegex(webview["version"], r"^\d+\.\d+\.\d+$")
        with open(os.path.join(inst.app_dir, "repair-state.json")) as f:
            self.assertEqual(json.load(f)["level"], 1)
        # The relaunched program gets ready under a new pid, watched by a new tool.
        self.assertTrue(wait_until(lambda: (inst.run_state() or {}).get("pid") not in (None, first)
                                   and inst.run_state()["phase"] == "ready", timeout=120), inst.run_state())

    def home_cache(self, inst):
        return os.path.join(inst.home, ".local", "share", "net.tovrik.sightdeck", "EBWebView")

    def test_a_start_that_hangs_is_offered_repair_after_45_seconds(self):
        inst = self.install(ARGS.standin)
        standin = inst.start("tovrik-sightdeck", TSD_STANDIN="hang")
        win = inst.dialog(timeout=120)
        detected = inst.records("repair:detected")[0]
        self.assertEqual((detected["phase"], detected["reason"]), ("starting", "not-responding"))
        self.assertGreater(detected["ms"], 45000)
        self.assertLess(detected["ms"], 60000)
        inst.photograph(win, "not-responding")
        inst.press(win, "Return")  # Repair and restart: ends the stand-in, not the tool
        self.assertTrue(wait_until(lambda: ("relaunch", True) in inst.actions(), timeout=30), inst.records())
        self.assertEqual(standin.wait(10), -signal.SIGKILL)
        self.assertEqual(inst.actions(), [("close", True), ("cache", True), ("webview2", True), ("relaunch", True)])
        def starts():
            with open(inst.standin_log) as f:
                return len(f.read().split())
        self.assertTrue(wait_until(lambda: starts() == 2, timeout=30), "the stand-in was started again")

    def test_an_update_or_an_orderly_exit_ends_the_watch_quietly(self):
        for phase in ("updating", "exiting"):
            inst = self.install(ARGS.standin)
            inst.start("tovrik-sightdeck", TSD_STANDIN=f"exit:{phase}")
            self.assertTrue(wait_until(lambda: pids_named("tovrik-mender"), timeout=20))
            self.assertTrue(wait_until(lambda: not [p for p in pids_named("tovrik-mender")], timeout=20),
                            f"the tool ends by itself after {phase}")
            self.assertEqual(inst.records("repair:detected"), [], phase)

    def test_manual_reset_moves_the_settings_aside_and_starts_with_defaults(self):
        inst = self.install(ARGS.app)
        os.makedirs(inst.app_dir)
        with open(os.path.join(inst.app_dir, "settings.json"), "w") as f:
            json.dump({"riotRegion": "eu", "spikeHotkey": "F8"}, f)
        inst.start("tovrik-mender")
        win = inst.dialog()
        self.assertEqual([r.get("version") for r in inst.records("repair:manual")], ["0.2.4"])
        inst.photograph(win, "manual")
        inst.press(win, "Tab", "Return")  # the second button: Reset settings and restart
        self.assertTrue(wait_until(lambda: ("relaunch", True) in inst.actions(), timeout=30), inst.records())
        self.assertEqual(inst.actions(), [("close", True), ("cache", True), ("webview2", True), ("settings", True),
                                          ("relaunch", True)])
        choice = inst.records("repair:choice")[0]
        self.assertEqual((choice["choice"], choice["level"], choice["reason"]), ("reset", 0, "manual"))
        backups = [n for n in os.listdir(inst.app_dir) if n.startswith("settings.backup-")]
        self.assertEqual(len(backups), 1)
        with open(os.path.join(inst.app_dir, backups[0])) as f:
            self.assertEqual(json.load(f)["riotRegion"], "eu")
        self.assertFalse(os.path.exists(os.path.join(inst.app_dir, "repair-state.json")))
        self.assertTrue(wait_until(lambda: (inst.run_state() or {}).get("phase") == "ready", timeout=120))
        start = [r for r in inst.records("app:start")]
        self.assertEqual(start[-1]["settings"], 0, "the program started with default settings")

    def test_a_missing_program_shows_its_dialog_then_opens_the_download_page(self):
        inst = self.install(None)
        inst.start("tovrik-mender")
        win = inst.dialog()
        inst.press(win, "Return")  # Repair and restart
        self.assertTrue(wait_until(lambda: ("relaunch", False) in inst.actions(), timeout=30), inst.records())
        missing = inst.dialog(timeout=30, other_than=win)
        inst.photograph(missing, "missing-program")
        inst.press(missing, "Escape")
        self.assertTrue(wait_until(lambda: ("reinstall", True) in inst.actions(), timeout=20), inst.records())
        self.assertTrue(wait_until(lambda: os.path.exists(inst.opened), timeout=20), "the browser was asked")
        with open(inst.opened) as f:
            self.assertEqual(f.read().split(), ["https://tovrik.net/valorant/download"])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("--mender", "--app", "--standin", "--screens"):
        parser.add_argument(name, required=True)
    ARGS, rest = parser.parse_known_args()
    if os.environ.get("TSD_E2E_PIDNS") != "1":
        # The tool ends every process of the user named like the program: only in a PID namespace
        # of its own, where it can never touch another copy.
        if subprocess.run(["unshare", "--pid", "--fork", "--mount-proc", "true"]).returncode != 0:
            print("no PID namespace here: the repair tool's desktop test does not run")
            return 0
        os.environ["TSD_E2E_PIDNS"] = "1"
        return subprocess.run(["unshare", "--pid", "--fork", "--mount-proc", sys.executable, *sys.argv]).returncode
    result = unittest.main(argv=[sys.argv[0], *rest], exit=False)
    return 0 if result.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())

"""The repair tool under a virtual display: watching the real main program and a stand-in that never
gets ready, its dialogs (each one photographed), its repairs, the manual mode, the log upload to the
fake Tovrik service (the token in the session's gnome-keyring), and a system that shuts down (a
private dbus-daemon as the system bus, with fake_logind's Manager on it)."""
import argparse
import hashlib
import hmac
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
import uuid

sys.path.insert(0, os.path.dirname(__file__))
from harness import Display, end_process, wait_until  # noqa: E402
from harness import SNAPKEY_SCRIPT, process_ended as ended  # noqa: E402
import services  # noqa: E402

ARGS = None
TITLE = "Tovrik Sightdeck"
TOKEN = "mender-e2e-session-token"
DEVICE_APP_ID = "89ff4469b84daadf4c536f2fcbf5e7a1"


def exe_name(pid):
    try:
        return os.path.basename(os.readlink(f"/proc/{pid}/exe"))
    except OSError:
        return ""


def pids_named(name):
    return [int(p) for p in os.listdir("/proc") if p.isdigit() and exe_name(p) == name]


def watching():
    """Whether a tool holds the process descriptor of the program it watches: before that, a
    program that ends cannot be watched and the tool ends silently."""
    def holds_pidfd(pid):
        try:
            fds = os.listdir(f"/proc/{pid}/fd")
            return any(os.readlink(f"/proc/{pid}/fd/{fd}") == "anon_inode:[pidfd]" for fd in fds)
        except OSError:
            return False
    return any(holds_pidfd(pid) for pid in pids_named("tovrik-mender"))


def derived_device_id():
    """What the service must see as the device: the machine id's identifier for this application
    (HMAC-SHA256 keyed with the machine id over the application's id, as a version-4 UUID)."""
    try:
        with open("/etc/machine-id", encoding="ascii") as f:
            text = f.read(64).removesuffix("\n")
        machine = bytes.fromhex(text) if len(text) == 32 else None
    except (OSError, ValueError):
        machine = None
    if not machine:
        return None
    mac = bytearray(hmac.new(machine, bytes.fromhex(DEVICE_APP_ID), hashlib.sha256).digest()[:16])
    mac[6] = mac[6] & 0x0F | 0x40
    mac[8] = mac[8] & 0x3F | 0x80
    return str(uuid.UUID(bytes=bytes(mac)))


class Helper:
    """A helper program of the test with a folder of its own, ready once it wrote its ready file."""

    def __init__(self, prefix):
        self.dir = tempfile.mkdtemp(prefix=prefix)
        self.procs = []

    def path(self, name):
        return os.path.join(self.dir, name)

    def spawn(self, args, ready=None, env=None):
        output = self.path(f"output-{len(self.procs)}.txt")
        with open(output, "wb") as out:
            proc = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env)
        self.procs.append(proc)
        if ready and not (wait_until(lambda: os.path.exists(ready) or proc.poll() is not None, timeout=60)
                          and os.path.exists(ready)):
            why = services.read_text(output)
            self.cleanup()
            raise RuntimeError(f"{args[0]} did not start: {why}")
        return proc

    def lines(self, name):
        return [line for line in services.read_text(self.path(name)).splitlines() if line.strip()]

    def cleanup(self):
        for proc in reversed(self.procs):
            end_process(proc, grace=10)
        shutil.rmtree(self.dir, ignore_errors=True)


class FakeService(Helper):
    """fake_tovrik on the port the routed tool sends the service's host to: TOKEN is a live session
    with a live support grant; it logs each request and each accepted report."""

    def __init__(self):
        super().__init__("tsd-mender-service-")
        self.spawn([ARGS.fake, "--port", str(ARGS.port), "--pki", ARGS.pki, "--host", ARGS.host,
                    "--grant-until", "2031-05-01T12:00:00Z", "--token", TOKEN, "--ready-file", self.path("ready.json"),
                    "--report-log", self.path("reports.jsonl"), "--request-log", self.path("requests.jsonl")],
                   ready=self.path("ready.json"))

    def requests(self, path):
        return [r for r in map(json.loads, self.lines("requests.jsonl")) if r["path"] == path]

    def reports(self):
        return [json.loads(line) for line in self.lines("reports.jsonl")]


class SystemBus(Helper):
    """A private dbus-daemon standing in for the system bus, with fake_logind's Manager on it."""

    def __init__(self):
        super().__init__("tsd-system-bus-")
        self.address = "unix:path=" + self.path("bus")
        self.spawn(["dbus-daemon", "--session", "--nofork", "--address=" + self.address], ready=self.path("bus"))
        self.spawn([ARGS.logind, "--ready-file", self.path("ready"), "--call-log", self.path("calls.txt")],
                   ready=self.path("ready"), env=dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.address))

    def calls(self):
        return self.lines("calls.txt")

    def shut_down(self):
        """Starts a shutdown as logind does: PreparingForShutdown true, then PrepareForShutdown(true)."""
        self.procs[1].send_signal(signal.SIGUSR1)
        if not wait_until(lambda: "signal PrepareForShutdown true" in self.calls(), timeout=30):
            raise RuntimeError("fake_logind did not start the shutdown")


class Install:
    """A program folder (the tool beside the main program or the stand-in) and a HOME of its own."""

    def __init__(self, display, main=None, mender=None):
        self.display = display
        self.folder = tempfile.mkdtemp(prefix="tsd-mender-bin-")
        self.home = tempfile.mkdtemp(prefix="tsd-mender-home-")
        shutil.copy2(mender or ARGS.mender, os.path.join(self.folder, "tovrik-mender"))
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
        # Before any program asks for the Secret Service, which the bus would start locked.
        cls.keyring = services.Keyring().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.keyring.__exit__(None, None, None)
        cls.display.__exit__(None, None, None)

    def install(self, main=None, mender=None):
        inst = Install(self.display, main, mender)
        self.addCleanup(inst.cleanup)
        return inst

    def helper(self, kind):
        helper = kind()
        self.addCleanup(helper.cleanup)
        return helper

    def test_a_crash_after_ready_is_repaired_and_the_program_runs_again(self):
        inst = self.install(ARGS.app)
        # SnapKey, on, is a script: the crash leaves it running, and the repair ends it.
        os.makedirs(os.path.join(inst.folder, "snapkey"))
        with open(os.path.join(inst.folder, "snapkey", "SnapKey.exe"), "w") as f:
            f.write(SNAPKEY_SCRIPT)
        os.chmod(os.path.join(inst.folder, "snapkey", "SnapKey.exe"), 0o755)
        services.write_settings(inst.app_dir, {"snapkeyEnabled": True})
        snapkey_pids = os.path.join(inst.home, "snapkey-pids.txt")
        def snapkeys():
            with open(snapkey_pids) as f:
                return [int(p) for p in f.read().split()]
        app = inst.start("tovrik-sightdeck", SNAPKEY_PIDS=snapkey_pids)
        self.assertTrue(wait_until(lambda: (inst.run_state() or {}).get("phase") == "ready", timeout=120),
                        inst.records())
        first = inst.run_state()["pid"]
        self.assertTrue(wait_until(lambda: os.path.exists(snapkey_pids) and len(snapkeys()) == 3, timeout=30))
        leftovers = snapkeys()
        self.addCleanup(lambda: [os.kill(p, signal.SIGKILL) for p in snapkeys() if not ended(p)])
        self.assertTrue(wait_until(lambda: pids_named("tovrik-mender"), timeout=30))
        marker = os.path.join(self.home_cache(inst), "marker")
        open(marker, "w").close()
        os.kill(app.pid, signal.SIGKILL)

        win = inst.dialog()
        detected = inst.records("repair:detected")
        self.assertEqual([{k: r[k] for k in ("code", "phase", "reason", "by")} for r in detected],
                         [{"code": 0, "phase": "ready", "reason": "crashed", "by": "repair"}])
        self.assertEqual([ended(p) for p in leftovers], [False] * 3)
        inst.photograph(win, "crashed")
        inst.press(win, "Return")  # the first button: Repair and restart

        self.assertTrue(wait_until(lambda: ("relaunch", True) in inst.actions(), timeout=30), inst.records())
        self.assertEqual(inst.actions(), [("close", True), ("cache", True), ("webview2", True), ("relaunch", True)])
        self.assertEqual([ended(p) for p in leftovers], [True] * 3, "the crash's SnapKey with its helpers")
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
        # What both programs and the web view wrote, the repair tool's state and log included; the
        # work copy of SnapKey keeps the mode of the program file it copies.
        loose = services.loose_data_modes(inst.home)
        loose.pop(os.path.join(inst.app_dir, "snapkey", "SnapKey.exe"), None)
        self.assertEqual(loose, {})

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

    def test_manual_mode_with_a_live_grant_sends_the_log_to_support(self):
        service = self.helper(FakeService)
        services.set_secret(ARGS.seed, "token", TOKEN)
        self.addCleanup(subprocess.run, [ARGS.seed, "secret-delete", "token"], check=True, timeout=120)
        inst = self.install(None, mender=ARGS.routed_mender)
        os.makedirs(os.path.join(inst.app_dir, "logs"))
        with open(os.path.join(inst.app_dir, "logs", "app.log"), "w") as f:
            f.write('{"at":"2026-12-16T10:00:00.000Z","step":"app:start","version":"0.2.4"}\n')
        inst.start("tovrik-mender")
        win = inst.dialog()
        checks = service.requests("/api/account/support-access")
        self.assertEqual([(r["method"], r["status"], r["auth"]) for r in checks], [("GET", 200, True)])
        inst.photograph(win, "manual-support")
        inst.press(win, "Tab", "Tab", "Return")  # the third button, there only with a live grant: Send logs

        sent = inst.dialog(timeout=60, other_than=win)
        inst.photograph(sent, "logs-sent")
        choice = inst.records("repair:choice")[0]
        self.assertEqual((choice["choice"], choice["level"], choice["reason"]), ("send", 0, "manual"))
        reports = service.reports()
        self.assertEqual(len(reports), 1, service.lines("output-0.txt"))
        report = reports[0]
        self.assertEqual((report["from"], report["os"], report["version"]), ("repair", "", "0.2.4"))
        self.assertNotIn("settings", report)
        self.assertRegex(report["webview"], r"^\d+\.\d+\.\d+$")
        self.assertEqual([(e["step"], e.get("by")) for e in report["entries"]],
                         [("app:start", None), ("repair:manual", "repair"), ("repair:choice", "repair"),
                          ("support:send", "repair")])
        self.assertNotIn(TOKEN, json.dumps(report))
        upload = service.requests("/api/sight/report")
        self.assertEqual([(r["method"], r["status"], r["auth"], r["device"]) for r in upload],
                         [("POST", 200, True, derived_device_id())])
        self.assertEqual([(r["entries"], r["ok"]) for r in inst.records("support:sent")], [(4, True)])

        inst.press(sent, "Return")
        self.assertTrue(wait_until(lambda: not pids_named("tovrik-mender"), timeout=30), "the tool ends")

    def test_a_program_that_ends_while_the_system_shuts_down_gets_no_dialog(self):
        bus = self.helper(SystemBus)
        inst = self.install(ARGS.standin)
        standin = inst.start("tovrik-sightdeck", TSD_STANDIN="hang", DBUS_SYSTEM_BUS_ADDRESS=bus.address)
        self.assertTrue(wait_until(watching, timeout=30))
        bus.shut_down()
        standin.kill()
        standin.wait(10)
        self.assertTrue(wait_until(lambda: not pids_named("tovrik-mender"), timeout=30), "the tool ends quietly")
        self.assertEqual(inst.records(by_repair=True), [])
        # Asked once, when the end had to be told apart from a failed start.
        self.assertEqual(bus.calls(), ["signal PrepareForShutdown true",
                                       "get org.freedesktop.login1.Manager PreparingForShutdown"])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("--mender", "--app", "--standin", "--screens", "--routed-mender", "--fake", "--seed", "--pki",
                 "--host", "--logind"):
        parser.add_argument(name, required=True)
    parser.add_argument("--port", type=int, required=True)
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

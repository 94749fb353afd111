"""Installed, started from the menu, updated and removed, as a player meets it.

A fresh HOME. The setup program of the running version installs the test program (the main
program with every host routed to fake_update on this build's loopback port, trusting the CA and
the update key made here); the desktop's menu finds its entry and icon, and GIO starts it through
the entry, which starts the repair tool from the installed folder. fake_update offers the next
version's setup program, signed by the release script with a throw-away key; the program
downloads and checks it, starts it and ends; the installer replaces the files and starts the
program again, which says the new version. The player's settings, keyring entries and match cache
are kept and the update folder is gone. Then the setup program removes the installation and
leaves the player's data.
"""
import argparse
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(__file__))
import a11y  # noqa: E402
import services  # noqa: E402
from harness import Display, wait_until  # noqa: E402
import test_update  # noqa: E402
from test_update import FakeUpdate, minisign  # noqa: E402

TOOLS = None
IDENTIFIER = "net.tovrik.sightdeck"
DESKTOP = IDENTIFIER + ".desktop"
DOWNLOAD_URL = "https://downloads.tovrik.net/download/tovrik-sightdeck-setup"

# Run with the system's Python, in the player's environment: the menu's look-up of the entry and
# of its icon in the theme.
MENU_PROBE = """
import sys, gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gio, Gtk
info = Gio.DesktopAppInfo.new(sys.argv[1])
icon = Gtk.IconTheme.get_default().lookup_by_gicon(info.get_icon(), 128, 0) if info and info.get_icon() else None
print(info.get_executable() if info else "")
print(icon.get_filename() if icon else "")
"""


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid, encoding="utf-8") as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in "ZX"
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False


def processes():
    """(pid, executable, arguments) of every process that can be read."""
    out = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            exe = os.readlink("/proc/%s/exe" % name)
            with open("/proc/%s/cmdline" % name, "rb") as f:
                args = [a.decode("utf-8", "replace") for a in f.read().split(b"\0")[:-1]]
        except OSError:
            continue
        out.append((int(name), exe, args))
    return out


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = Display().__enter__()
        cls.keyring = services.Keyring().__enter__()
        cls.work = tempfile.mkdtemp(prefix="tsd-e2e-install-")
        os.makedirs(TOOLS.pki, exist_ok=True)
        cls.secret = os.path.join(cls.work, "release.key")
        minisign("-G", "-W", "-f", "-p", os.path.join(TOOLS.pki, "update.pub"), "-s", cls.secret)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)
        cls.keyring.__exit__(None, None, None)
        cls.display.__exit__(None, None, None)

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="tsd-install-home-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.config = os.path.join(self.home, ".config", IDENTIFIER)
        self.share = os.path.join(self.home, ".local", "share")
        self.program_dir = os.path.join(self.home, ".local", "lib", "tovrik-sightdeck")
        self.entry = os.path.join(self.share, "applications", IDENTIFIER + ".desktop")

    def env(self):
        env = self.display.env()
        env.update({"HOME": self.home, "NO_AT_BRIDGE": "1", "GSETTINGS_BACKEND": "memory"})
        for key in ("DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "PATH"):
            if key in os.environ:
                env[key] = os.environ[key]
        return env

    def run_tool(self, *args, timeout=120):
        return subprocess.run(list(args), env=self.env(), capture_output=True, text=True, timeout=timeout,
                              stdin=subprocess.DEVNULL)

    def records(self):
        try:
            with open(os.path.join(self.config, "logs", "app.log"), encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def wait_record(self, match, timeout=180):
        found = wait_until(lambda: [r for r in self.records() if match(r)], timeout=timeout)
        self.assertTrue(found, [r["step"] for r in self.records()])
        return found[0]

    def program(self, version):
        """The pid of the run that wrote app:start with `version`, once its run state names it."""
        self.wait_record(lambda r: r["step"] == "app:start" and r.get("version") == version)

        def running():
            try:
                with open(os.path.join(self.config, "run-state.json"), encoding="utf-8") as f:
                    state = json.load(f)
            except (FileNotFoundError, json.JSONDecodeError):
                return None
            return state["pid"] if state.get("version") == version and alive(state["pid"]) else None
        pid = wait_until(running, timeout=120)
        self.assertTrue(pid, "no run of %s" % version)
        self.addCleanup(lambda: alive(pid) and os.kill(pid, 9))
        return pid

    def player_data(self):
        """What the player has: settings, a cached match, the sign-in and the Riot key."""
        with open(os.path.join(self.config, "settings.json"), encoding="utf-8") as f:
            settings = json.load(f)
        with open(os.path.join(self.config, "matches", "e2e-kept.json"), encoding="utf-8") as f:
            cached = f.read()
        return (settings.get("riotRegion"), cached, services.get_secret(TOOLS.seed, "token"),
                services.get_secret(TOOLS.seed, "riotKey"))

    def test_install_start_from_the_menu_update_and_remove(self):
        os.makedirs(os.path.join(self.config, "matches"))
        with open(os.path.join(self.config, "settings.json"), "w", encoding="utf-8") as f:
            json.dump({"riotRegion": "eu"}, f)
        with open(os.path.join(self.config, "matches", "e2e-kept.json"), "w", encoding="utf-8") as f:
            f.write('{"kept": true}')
        # A stored session that the fake cannot check opens the pages offline.
        services.set_secret(TOOLS.seed, "token", "e2e-session")
        services.set_secret(TOOLS.seed, "riotKey", "RGAPI-e2e-kept")

        # The next version, signed as a release is; served in pieces, so this run is seen first.
        release = os.path.join(self.work, "release")
        subprocess.run(["bash", TOOLS.sign, TOOLS.next_setup, TOOLS.next_version, self.secret, DOWNLOAD_URL, release],
                       check=True, capture_output=True, timeout=120, stdin=subprocess.DEVNULL)
        with open(os.path.join(release, "latest.json"), encoding="utf-8") as f:
            manifest = json.load(f)
        self.assertEqual(manifest["version"], TOOLS.next_version)
        size = os.path.getsize(TOOLS.next_setup)
        fake = FakeUpdate(manifest, os.path.join(release, "tovrik-sightdeck-setup"), pieces=[size // 8 + 1] * 8,
                          delay_ms=500).start()
        self.addCleanup(fake.cleanup)

        # Installed quietly into the player's own folders.
        r = self.run_tool(TOOLS.setup, "/S")
        self.assertEqual(r.returncode, 0, r.stderr)
        launcher = os.path.join(self.home, ".local", "bin", "tovrik-sightdeck")
        self.assertEqual(os.readlink(launcher), os.path.join(self.program_dir, "tovrik-sightdeck"))
        self.assertEqual(sorted(os.listdir(self.program_dir)), ["icons", "tovrik-mender", "tovrik-sightdeck"])
        r = self.run_tool("desktop-file-validate", self.entry)
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))
        r = self.run_tool(TOOLS.python, "-c", MENU_PROBE, IDENTIFIER + ".desktop")
        self.assertEqual(r.stdout.splitlines(), [
            launcher, os.path.join(self.share, "icons", "hicolor", "128x128", "apps", IDENTIFIER + ".png")], r.stderr)

        # Started from the menu's entry; the repair tool watches it from the installed folder.
        # The program's output goes to a file: it outlives gio.
        with open(os.path.join(self.work, "program-output.txt"), "ab") as out:
            self.assertEqual(subprocess.run(["gio", "launch", self.entry], env=self.env(), stdout=out, stderr=out,
                                            stdin=subprocess.DEVNULL, timeout=120).returncode, 0)
        first = self.program(TOOLS.version)
        mender = os.path.join(self.program_dir, "tovrik-mender")
        self.assertTrue(wait_until(lambda: [p for p, exe, args in processes()
                                            if exe == mender and args[1:] == ["--watch", str(first)]]),
                        [p for p in processes() if "tovrik" in p[1]])
        self.assertEqual(os.readlink("/proc/%d/exe" % first), os.path.join(self.program_dir, "tovrik-sightdeck"))

        # The update: downloaded, checked and started; this run ends in "updating".
        install = self.wait_record(lambda r: r["step"] == "update:install", timeout=120)
        self.assertEqual(install["version"], TOOLS.next_version)
        # The download is complete: from now on the host offers a tampered later version (its
        # signature is that of the bytes before the change), which the next run must refuse.
        fake.cleanup()
        tampered = os.path.join(self.work, "tampered")
        major, minor, patch = TOOLS.next_version.split(".")
        later = "%s.%s.%d" % (major, minor, int(patch) + 1)
        subprocess.run(["bash", TOOLS.sign, TOOLS.next_setup, later, self.secret, DOWNLOAD_URL, tampered],
                       check=True, capture_output=True, timeout=120, stdin=subprocess.DEVNULL)
        with open(os.path.join(tampered, "tovrik-sightdeck-setup"), "r+b") as f:
            f.seek(size // 2)
            byte = f.read(1)
            f.seek(size // 2)
            f.write(bytes([byte[0] ^ 1]))
        with open(os.path.join(tampered, "latest.json"), encoding="utf-8") as f:
            fake = FakeUpdate(json.load(f), os.path.join(tampered, "tovrik-sightdeck-setup")).start()
        self.addCleanup(fake.cleanup)

        self.assertTrue(wait_until(lambda: not alive(first), timeout=120))
        second = self.program(TOOLS.next_version)
        program = os.path.join(self.program_dir, "tovrik-sightdeck")
        self.assertEqual(os.readlink("/proc/%d/exe" % second), program)
        self.assertEqual(self.player_data(), ("eu", '{"kept": true}', "e2e-session", "RGAPI-e2e-kept"))
        with open(program, "rb") as f:
            installed = f.read()
        error = self.wait_record(lambda r: r["step"] == "update:error")
        self.assertEqual(error["error"], "the signature does not match the downloaded update")
        local = os.path.join(self.share, IDENTIFIER)
        self.assertEqual([n for n in os.listdir(local) if n.startswith("update-")], [])
        with open(program, "rb") as f:
            self.assertEqual(f.read(), installed, "the tampered update installed nothing")
        self.assertTrue(alive(second))
        self.display.run("wmctrl", "-c", "Tovrik Sightdeck")
        self.assertTrue(wait_until(lambda: not alive(second), timeout=120))

        # Removed: files, entry, icons and launcher; the player's data stay.
        r = self.run_tool(TOOLS.setup, "/S", "/REMOVE")
        self.assertEqual(r.returncode, 0, r.stderr)
        for path in (self.program_dir, launcher, self.entry,
                     os.path.join(self.share, "icons", "hicolor", "32x32", "apps", IDENTIFIER + ".png")):
            self.assertFalse(os.path.lexists(path), path)
        self.assertEqual(self.player_data(), ("eu", '{"kept": true}', "e2e-session", "RGAPI-e2e-kept"))

    def repacked(self, label, write, damage=None):
        """The setup program with its archive made again by write(original, out), both zip files,
        then changed by damage(bytes) -> bytes."""
        with open(TOOLS.setup, "rb") as f:
            data = f.read()
        size = int(data[-28:-8])
        original = zipfile.ZipFile(io.BytesIO(data[-28 - size:-28]))
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as out:
            write(original, out)
        archive = damage(buf.getvalue()) if damage else buf.getvalue()
        path = os.path.join(self.work, "setup-" + label)
        with open(path, "wb") as f:
            f.write(data[:-28 - size] + archive + b"%020dTSDSETUP" % len(archive))
        os.chmod(path, 0o755)
        return path

    def test_a_damaged_or_oversized_payload_installs_nothing_and_says_why(self):
        def copy(original, out, skip=()):
            for info in original.infolist():
                if info.filename not in skip:
                    out.writestr(info, original.read(info))

        def stored_entry(original, out):
            copy(original, out, skip=(DESKTOP,))
            out.writestr(DESKTOP, original.read(DESKTOP), compress_type=zipfile.ZIP_STORED)

        def folders(original, out):
            copy(original, out, skip=("tovrik-sightdeck", "tovrik-mender"))
            for name in ("tovrik-sightdeck/", "tovrik-mender/"):
                info = zipfile.ZipInfo(name)
                info.external_attr = (0o40755 << 16) | 0x10
                out.writestr(info, b"")

        def padded_entry(original, out):
            copy(original, out, skip=(DESKTOP,))
            out.writestr(DESKTOP, original.read(DESKTOP) + b"#" * (100 << 10))

        def zeros(*sizes):
            def write(original, out):
                copy(original, out)
                for i, mib in enumerate(sizes):
                    with out.open("icons/big%d" % i, "w") as f:
                        block = bytes(1 << 20)
                        for _ in range(mib):
                            f.write(block)
            return write

        def one_letter(archive):
            # The entry is stored: one changed letter of its text fails its check.
            return archive.replace(b"Name=Tovrik Sightdeck", b"Name=Tovrik Sightdecj")

        cases = [
            ("crc", stored_entry, one_letter, "this installer is damaged: %s cannot be read (CRC error)" % DESKTOP),
            ("folders", folders, None, "this installer is damaged: it holds no program file tovrik-sightdeck"),
            ("padded-entry", padded_entry, None, "%s is too large (100 KiB, at most 64 KiB)" % DESKTOP),
            ("big-file", zeros(129), None, "icons/big0 is too large (129 MiB, at most 128 MiB)"),
            ("too-much", zeros(100, 100, 100), None, "its files are too large together (more than 256 MiB)"),
        ]
        r = self.run_tool(TOOLS.setup, "/S")
        self.assertEqual(r.returncode, 0, r.stderr)
        lib = os.path.dirname(self.program_dir)

        def state():
            with open(os.path.join(self.program_dir, "tovrik-sightdeck"), "rb") as f, \
                    open(self.entry, "rb") as e:
                return f.read(), e.read(), sorted(os.listdir(lib)), sorted(os.listdir(self.program_dir))
        installed = state()
        for label, write, damage, why in cases:
            with self.subTest(label):
                r = self.run_tool(self.repacked(label, write, damage), "/S")
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn("%s could not be installed: " % TOOLS.version, r.stderr)
                self.assertIn(why, r.stderr)
                self.assertTrue(state() == installed, "the installed version is as it was")

    def test_what_an_install_could_not_set_up_is_shown(self):
        # The menu's folder is a file: the program is installed, its menu entry is not.
        os.makedirs(self.share)
        applications = os.path.join(self.share, "applications")
        open(applications, "w").close()
        env = self.env()
        env.pop("NO_AT_BRIDGE")
        setup = subprocess.Popen([TOOLS.setup, "/P"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: setup.poll() is None and setup.kill())
        instruction = "Tovrik Sightdeck %s was installed, but not completely" % TOOLS.version

        def shown():
            app = a11y.application(setup.pid, timeout=0.5)
            names = [n for n in a11y.nodes(app) if n.name] if app else []
            return names if any(n.name == instruction for n in names) else None
        nodes = wait_until(lambda: shown() or setup.poll() is not None, timeout=120, step=0.2)
        if nodes is True:
            self.fail("no dialog; the setup program ended with %d: %s" % (setup.returncode, setup.communicate()[1]))
        self.assertTrue(nodes, "no dialog")
        self.assertTrue([n for n in nodes if n.role == "label" and "cannot create %s" % applications in n.name],
                        nodes)
        close = [n for n in nodes if n.role == "push button" and n.name == "Close"]
        self.assertTrue(close, nodes)
        close[0].obj.do_action(0)
        out, err = setup.communicate(timeout=60)
        self.assertEqual(setup.returncode, 0, err)
        self.assertIn(instruction, err)
        self.assertTrue(os.path.isfile(os.path.join(self.program_dir, "tovrik-sightdeck")))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for name in ("setup", "next_setup", "version", "next_version", "fake", "seed", "sign", "pki"):
        parser.add_argument("--" + name.replace("_", "-"), dest=name, required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--python", default="/usr/bin/python3")
    TOOLS, rest = parser.parse_known_args(sys.argv[1:])
    test_update.TOOLS = TOOLS  # its fake update host runs on this test's port and CA
    unittest.main(argv=[sys.argv[0]] + rest)

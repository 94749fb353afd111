"""Self-update of the real program against the fake update host.

The program under test is the main program with a test build's routes: the manifest address and
the download host reach fake_update on this build's loopback port, whose fresh CA the program
trusts; the update key is a minisign key made here. The installer is the test installer, which
records how it was started. A stored session that the fake cannot check opens the pages offline,
so the sidebar with its update bar is on screen.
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
import services  # noqa: E402
from harness import App, Display, wait_until  # noqa: E402

TOOLS = None
DOWNLOAD_URL = "https://downloads.tovrik.net/download/tovrik-sightdeck-setup"


def minisign(*args):
    subprocess.run(["minisign", *args], check=True, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)


class FakeUpdate:
    """One run of fake_update with a manifest and an installer, served slowly in pieces."""

    def __init__(self, manifest, installer, pieces=None, delay_ms=0):
        self.dir = tempfile.mkdtemp(prefix="tsd-fake-update-")
        self.manifest = os.path.join(self.dir, "latest.json")
        with open(self.manifest, "w", encoding="utf-8") as f:
            json.dump(manifest, f)
        self.args = [TOOLS.fake, "--manifest", self.manifest, "--installer", installer, "--port", str(TOOLS.port),
                     "--pki", TOOLS.pki, "--hosts", "tovrik.net,downloads.tovrik.net"]
        if pieces:
            self.args += ["--pieces", ",".join(str(p) for p in pieces), "--piece-delay-ms", str(delay_ms)]
        self.proc = None

    def start(self):
        ready = os.path.join(self.dir, "ready.json")
        self.args += ["--ready-file", ready]
        with open(os.path.join(self.dir, "output.txt"), "wb") as out:
            self.proc = subprocess.Popen(self.args, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        if not wait_until(lambda: os.path.exists(ready) or self.proc.poll() is not None, timeout=30) \
                or not os.path.exists(ready):
            raise RuntimeError("fake_update did not start")
        return self

    def cleanup(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)
        shutil.rmtree(self.dir, ignore_errors=True)


class UpdateTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = Display().__enter__()
        cls.keyring = services.Keyring().__enter__()
        cls.work = tempfile.mkdtemp(prefix="tsd-e2e-update-")
        os.makedirs(TOOLS.pki, exist_ok=True)
        # The key the test program trusts, and one it does not.
        cls.secret = os.path.join(cls.work, "update.key")
        minisign("-G", "-W", "-f", "-p", os.path.join(TOOLS.pki, "update.pub"), "-s", cls.secret)
        cls.other = os.path.join(cls.work, "other.key")
        minisign("-G", "-W", "-f", "-p", os.path.join(cls.work, "other.pub"), "-s", cls.other)
        cls.installer = os.path.join(cls.work, "tovrik-sightdeck-setup")
        shutil.copy(TOOLS.installer, cls.installer)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)
        cls.keyring.__exit__(None, None, None)
        cls.display.__exit__(None, None, None)

    def signature(self, secret, version):
        sig = self.installer + ".minisig"
        # As a release is signed: minisign's own fields and the version the installer is.
        comment = "timestamp:%d\tfile:tovrik-sightdeck-setup\tversion:%s" % (int(time.time()), version)
        minisign("-S", "-s", secret, "-m", self.installer, "-x", sig, "-t", comment)
        with open(sig, encoding="utf-8") as f:
            return f.read()

    def start(self, secret, pieces=None, delay_ms=0, signed_version="0.2.5", before_start=None):
        manifest = {"version": "0.2.5", "url": DOWNLOAD_URL, "signature": self.signature(secret, signed_version)}
        fake = self.fake = FakeUpdate(manifest, self.installer, pieces, delay_ms).start()
        self.addCleanup(fake.cleanup)
        self.record = os.path.join(self.work, "installer-record.json")
        if os.path.exists(self.record):
            os.remove(self.record)
        app = App(self.display, TOOLS.app, extra_env={"TSD_TEST_INSTALLER_RECORD": self.record, "GDK_RENDERING": None,
                                                      "WEBKIT_SKIA_ENABLE_CPU_RENDERING": "0"})
        self.addCleanup(app.cleanup)
        services.set_secret(TOOLS.seed, "token", "e2e-session")
        if before_start:
            before_start(app.home)
        return app.start()

    @staticmethod
    def downloaded(app):
        """Bytes of the update downloaded so far (0 before its private folder exists)."""
        share = os.path.join(app.home, ".local", "share", "net.tovrik.sightdeck")
        try:
            names = [n for n in os.listdir(share) if n.startswith("update-")]
            return max((os.path.getsize(os.path.join(share, n, "download")) for n in names), default=0)
        except OSError:
            return 0

    def test_the_start_up_check_installs_a_newer_version_and_ends(self):
        size = os.path.getsize(self.installer)
        now = time.time()
        # The folders of earlier updates, a day, an hour and a second before this start, go at
        # start-up; one changed after it (an installer started since) and other entries stay.
        ages = {"update-day": now - 86400, "update-hour": now - 3600, "update-second": now - 1,
                "update-later": now + 3600, "EBWebView-old": now - 86400}

        def earlier_updates(home):
            share = os.path.join(home, ".local", "share", "net.tovrik.sightdeck")
            for name, at in ages.items():
                os.makedirs(os.path.join(share, name), mode=0o700)
                with open(os.path.join(share, name, "download"), "wb") as f:
                    f.write(b"\0" * 16)
                os.utime(os.path.join(share, name), (at, at))

        # About eight seconds of download in twenty pieces, so the bar is seen moving.
        app = self.start(self.secret, pieces=[size // 20 + 1] * 20, delay_ms=400, before_start=earlier_updates)
        app.wait_step("app:ready")
        share = os.path.join(app.home, ".local", "share", "net.tovrik.sightdeck")
        self.assertTrue(wait_until(lambda: not os.path.exists(os.path.join(share, "update-second"))),
                        os.listdir(share))
        left = set(os.listdir(share))
        self.assertFalse(left & {"update-day", "update-hour"}, left)
        self.assertTrue({"update-later", "EBWebView-old"} <= left, left)
        self.assertEqual(app.wait_step("update:check", timeout=60)["state"], "available")
        window = app.window()
        self.assertIsNotNone(window)
        # A quarter in, the bar shows the download partway (a picture only).
        self.assertTrue(wait_until(lambda: self.downloaded(app) >= size // 4, timeout=60))
        os.makedirs(TOOLS.shots, exist_ok=True)
        self.display.screenshot(window, os.path.join(TOOLS.shots, "update-bar-downloading.png"))

        self.assertEqual(app.wait_exit(timeout=120), 0, app.output())
        steps = app.steps()
        self.assertEqual([s for s in steps if s.startswith("update:")], ["update:check", "update:install"])
        self.assertNotIn("app:exit", steps)
        self.assertEqual(app.run_state()["phase"], "updating")

        self.assertTrue(wait_until(lambda: os.path.exists(self.record), timeout=30))
        with open(self.record, encoding="utf-8") as f:
            record = json.load(f)
        self.assertEqual(record["args"], ["/P", "/R", "/UPDATE", "/ARGS"])
        folder = os.path.dirname(record["path"])
        self.assertEqual(os.path.dirname(folder), os.path.join(app.home, ".local", "share", "net.tovrik.sightdeck"))
        self.assertTrue(os.path.basename(folder).startswith("update-"))
        self.assertEqual((record["dirMode"], record["fileMode"]), ("700", "700"))
        # The user's environment: the rendering variable the user set, and not those the
        # program set for itself (its toolkit's backend among them).
        self.assertEqual(record["env"], {"GDK_BACKEND": None, "GDK_RENDERING": None,
                                         "WEBKIT_SKIA_ENABLE_CPU_RENDERING": "0"})

    def test_a_refused_installer_keeps_the_program_running_and_ready(self):
        cases = [
            ("another key's signature", self.other, "0.2.5", "another key"),
            # An older installer signed with our key, offered as 0.2.5.
            ("an older release replayed", self.secret, "0.2.3", "the signed version 0.2.3 is not the offered version"),
        ]
        for name, secret, signed_version, error_text in cases:
            with self.subTest(name):
                app = self.start(secret, signed_version=signed_version)
                app.wait_step("app:ready")
                error = app.wait_step("update:error", timeout=60)
                self.assertIn(error_text, error["error"])
                self.assertEqual([s for s in app.steps() if s.startswith("update:")],
                                 ["update:check", "update:install", "update:error"])
                self.assertTrue(wait_until(lambda: (app.run_state() or {}).get("phase") == "ready"))
                self.assertIsNone(app.wait_exit(timeout=2))
                self.assertFalse(os.path.exists(self.record))
                share = os.path.join(app.home, ".local", "share", "net.tovrik.sightdeck")
                self.assertEqual([n for n in os.listdir(share) if n.startswith("update-")], [])
                app.close_main()
                self.assertEqual(app.wait_exit(), 0)
                self.assertEqual(app.run_state()["phase"], "exiting")
                self.fake.cleanup()  # its port is the next case's


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for name in ("app", "fake", "installer", "pki", "seed", "shots"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--port", type=int, required=True)
    TOOLS, rest = parser.parse_known_args(sys.argv[1:])
    unittest.main(argv=[sys.argv[0]] + rest)

"""The live road of the real program: with the live view on and no key, an analyze downloads the
player's matches through the Riot Client beside it and Riot's game services.

The Riot Client fake writes its lockfile into the local data folder of the program's HOME and
answers on the loopback address; the game services fake and fake_riot (the content API) are
reached through the test program's routes, with a CA the Riot Client fake's program makes.
"""
import argparse
import json
import os
import shutil
import sys
import tempfile
import unittest
import uuid

sys.path.insert(0, os.path.dirname(__file__))
from harness import App, Display, wait_until  # noqa: E402
import services  # noqa: E402

TOOLS = None
MATCHES = 5
VERSION = "release-09.00-shipping-1-0000001"  # what fake_riot's content API names


class LiveTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = Display().__enter__()
        cls.keyring = services.Keyring().__enter__()
        cls.data = tempfile.mkdtemp(prefix="tsd-e2e-live-matches-")
        cls.puuid = str(uuid.uuid4())
        services.subprocess.run([TOOLS.gen, "--out", cls.data, "--count", str(MATCHES), "--name", "Live Player",
                                 "--tag", "EUW", "--puuid", cls.puuid, "--dialect", "services"],
                                check=True, capture_output=True, timeout=120)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.data, ignore_errors=True)
        cls.keyring.__exit__(None, None, None)
        cls.display.__exit__(None, None, None)

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="tsd-home-")
        data_home = os.path.join(self.home, ".local", "share")
        self.live = services.FakeLive(TOOLS.client_fake, data_home, TOOLS.services_port, TOOLS.pki, self.data,
                                      self.puuid, region="eu", client_version=VERSION).start()
        self.addCleanup(self.live.cleanup)
        self.riot = services.FakeRiot(TOOLS.fake, self.data, TOOLS.port, TOOLS.pki,
                                      extra_args=["--reuse-pki", "1"]).start()
        self.addCleanup(self.riot.cleanup)
        self.app = App(self.display, TOOLS.app, home=self.home)
        self.addCleanup(self.app.cleanup)
        services.write_settings(self.app.app_dir, {"liveEnabled": True, "riotRegion": "eu"})
        # A stored session the unreachable service cannot check: the page opens offline.
        services.set_secret(TOOLS.seed, "token", "e2e-session")

    def analyze_records(self):
        return [r for r in self.app.records() if r["step"] == "riot:analyze"]

    def click_analyze(self):
        """Presses the Overview's Analyze button (the window opens at its fixed 1180 x 820 size)."""
        win = self.app.window()
        self.assertIsNotNone(win)
        self.display.run("xdotool", "windowactivate", "--sync", win)
        self.display.run("xdotool", "mousemove", "--window", win, "400", "131", "click", "1")

    def test_an_analyze_without_a_key_reports_the_live_matches(self):
        self.app.start()
        first = self.app.wait_step("riot:analyze", timeout=90)
        self.assertEqual((first["ok"], first["source"], first["hasKey"], first["live"]), (True, "none", False, True))

        self.click_analyze()
        self.assertTrue(wait_until(lambda: len(self.analyze_records()) >= 2, timeout=90), self.app.steps())
        record = self.analyze_records()[1]
        self.assertEqual({k: record[k] for k in ("ok", "source", "hasKey", "live", "region")},
                         {"ok": True, "source": "live", "hasKey": False, "live": True, "region": "eu"}, record)
        wanted = min(record["count"] or 10, MATCHES)
        self.assertEqual(record["matches"], wanted)

        calls = [r for r in self.app.records() if r["step"] == "client:call"]
        self.assertEqual([c["kind"] for c in calls], ["history", "details"], calls)
        self.assertEqual((calls[0]["status"], calls[0]["version"], calls[0]["region"]), (200, True, "eu"))
        self.assertEqual((calls[1]["count"], calls[1]["matches"], calls[1]["status"]), (wanted, wanted, 200))
        self.assertNotIn("riot:call", [r["step"] for r in self.app.records() if r.get("kind") != "content"])

        matches = os.path.join(self.app.app_dir, "matches")
        index = json.loads(services.read_text(os.path.join(matches, "index.json")))
        self.assertEqual(index["owner"], self.puuid)
        self.assertEqual(len(index["matches"]), wanted)
        for entry in index["matches"]:
            self.assertTrue(os.path.exists(os.path.join(matches, entry["id"] + ".json")))

        # Every service request carried the session the Riot Client issued.
        served = self.live.requests("services")
        self.assertEqual([r["status"] for r in served], [200] * len(served), served)
        self.assertEqual(sum(1 for r in served if "/match-details/" in r["path"]), wanted)
        self.assertTrue(all(r["host"].startswith("pd.eu.") for r in served), served)
        self.assertTrue(self.live.requests("client"))

        self.app.close_main()
        self.assertEqual(self.app.wait_exit(), 0)
        self.live.stop()
        secrets = [self.live.ready[k] for k in ("password", "accessToken", "entitlementsToken")]
        for folder, _, files in os.walk(self.home):
            for name in files:
                path = os.path.join(folder, name)
                text = services.read_text(path)
                for secret in secrets:
                    self.assertNotIn(secret, text, path)
        for secret in secrets:
            self.assertNotIn(secret, self.app.output())


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for name in ("app", "fake", "gen", "seed", "pki", "client-fake"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--services-port", type=int, required=True)
    TOOLS, rest = parser.parse_known_args(sys.argv[1:])
    for name in ("app", "fake", "gen", "seed", "pki", "client_fake"):
        setattr(TOOLS, name, os.path.abspath(getattr(TOOLS, name)))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)

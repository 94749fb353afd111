"""The analyze road of the real program against the fake Riot services.

The program under test is the main program with a test build's routes: every outside host
(api.riotgames.com's, valorant-api.com) reaches fake_riot on this build's loopback port, whose
fresh CA the program trusts. The user's set-up is in the real places: the Riot key in the
session's Secret Service, the Riot ID and region in settings.json.

The main page's first analyze after the application screen opens asks for saved matches only,
so these runs download no match; they fetch the content tables, and report what the cache holds.
"""
import os
import secrets
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import App, Display  # noqa: E402
import services  # noqa: E402

TOOLS = None
RIOT_ID = "Demo Player#EUW"
MATCHES = 12


class AnalyzeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = Display().__enter__()
        cls.keyring = services.Keyring().__enter__()
        cls.data = tempfile.mkdtemp(prefix="tsd-e2e-matches-")
        name, tag = RIOT_ID.split("#")
        cls.account = services.generate_matches(TOOLS.gen, cls.data, count=MATCHES, name=name, tag=tag)
        cls.content = services.content_lists(cls.data)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.data, ignore_errors=True)
        cls.keyring.__exit__(None, None, None)
        cls.display.__exit__(None, None, None)

    def setUp(self):
        # A key no other text of the run can hold by chance.
        self.key = "RGAPI-e2e-" + secrets.token_hex(8)
        self.fake = services.FakeRiot(TOOLS.fake, self.data, TOOLS.port, TOOLS.pki, key=self.key).start()
        self.addCleanup(self.fake.cleanup)
        self.app = App(self.display, TOOLS.app)
        self.addCleanup(self.app.cleanup)
        services.write_settings(self.app.app_dir, {"riotId": RIOT_ID, "riotRegion": "eu"})
        services.set_secret(TOOLS.seed, "riotKey", self.key)

    def first_analyze(self):
        self.app.start()
        return self.app.wait_step("riot:analyze", timeout=90)

    def assert_content_from_the_fake(self):
        calls = [r for r in self.app.records() if r["step"] == "riot:call"]
        self.assertEqual([c["kind"] for c in calls], ["content"] * 3, calls)
        self.assertEqual([c["count"] for c in calls],
                         [len(self.content[n]) for n in ("agents", "maps", "weapons")])
        self.assertTrue(all(c["ok"] for c in calls), calls)
        # Asked of the production host; only the test routes brought it to the fake.
        requests = self.fake.requests()
        self.assertEqual([(r["method"], r["host"], r["target"].split("?")[0], r["status"]) for r in requests],
                         [("GET", "valorant-api.com", "/v1/" + n, 200) for n in ("agents", "maps", "weapons")])
        self.assertFalse(any(r["token"] for r in requests))
        stored = services.read_settings(self.app.app_dir)["valContent"]["data"]
        jett = next(a for a in self.content["agents"] if a["displayName"] == "Jett")
        self.assertEqual(stored["agents"][jett["uuid"].lower()], "Jett")

    def finish(self):
        """Closes the program and checks where the key went: the store only."""
        self.app.close_main()
        self.assertEqual(self.app.wait_exit(), 0)
        settings = services.read_settings(self.app.app_dir)
        self.assertEqual((settings["riotId"], settings["riotRegion"]), (RIOT_ID, "eu"))
        for folder, _, files in os.walk(self.app.app_dir):
            for name in files:
                path = os.path.join(folder, name)
                self.assertNotIn(self.key, services.read_text(path), path)
        self.assertNotIn(self.key, self.app.output())
        self.assertEqual(services.get_secret(TOOLS.seed, "riotKey"), self.key)

    def test_first_analyze_without_saved_matches(self):
        record = self.first_analyze()
        self.assertEqual({k: record[k] for k in ("ok", "matches", "source", "hasKey", "live", "region")},
                         {"ok": True, "matches": None, "source": "none", "hasKey": True, "live": False,
                          "region": "eu"})
        self.assert_content_from_the_fake()
        self.assertEqual(os.listdir(os.path.join(self.app.app_dir, "matches")), [])
        self.finish()

    def test_first_analyze_reports_the_saved_matches(self):
        self.assertEqual(services.seed_cache(TOOLS.seed, self.data, self.app.app_dir), MATCHES)
        index = os.path.join(self.app.app_dir, "matches", "index.json")
        index_before = services.read_text(index)

        record = self.first_analyze()
        self.assertEqual({k: record[k] for k in ("ok", "source", "hasKey", "region")},
                         {"ok": True, "source": "saved", "hasKey": True, "region": "eu"})
        self.assertEqual(record["matches"], min(record["count"], MATCHES) if record["count"] else MATCHES)
        self.assert_content_from_the_fake()
        # Saved matches only: nothing downloaded, the cache untouched.
        self.assertEqual(services.read_text(index), index_before)
        self.finish()


if __name__ == "__main__":
    TOOLS, rest = services.parse_tools(sys.argv[1:])
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)

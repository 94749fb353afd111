"""The analyze road of the real program against the fake Riot services.

The program under test is the main program with a test build's routes: every outside host
(api.riotgames.com's, valorant-api.com) reaches fake_riot on this build's loopback port, whose
fresh CA the program trusts. The user's set-up is in the real places: the Riot key in the
session's Secret Service, the Riot ID and region in settings.json.

The main page's first analyze after the application screen opens asks for saved matches only,
so these runs download no match; they fetch the content tables, and report what the cache holds.
"""
import json
import os
import secrets
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import App, Display, wait_until  # noqa: E402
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
        # A stored session the unreachable service cannot check: the page opens offline.
        services.set_secret(TOOLS.seed, "token", "e2e-session")

    def first_analyze(self):
        self.app.start()
        return self.app.wait_step("riot:analyze", timeout=300)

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
        # Settings, log, run state, match cache and the web view's data are the user's own.
        self.assertEqual(services.loose_data_modes(self.app.home), {})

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

    def test_a_saved_match_nested_too_deeply_is_dropped_at_the_first_analyze(self):
        self.assertEqual(services.seed_cache(TOOLS.seed, self.data, self.app.app_dir), MATCHES)
        matches = os.path.join(self.app.app_dir, "matches")
        newest = json.loads(services.read_text(os.path.join(matches, "index.json")))["matches"][0]["id"]
        path = os.path.join(matches, newest + ".json")
        with open(path, "w", encoding="utf-8") as f:
            f.write('{"matchInfo":{"matchId":"%s"},"x":%s%s}' % (newest, "[" * 50000, "]" * 50000))

        record = self.first_analyze()
        self.assertEqual({k: record[k] for k in ("ok", "source")}, {"ok": True, "source": "saved"}, record)
        count = record["count"] or MATCHES
        self.assertEqual(record["matches"], min(count, MATCHES - 1))
        # Read as damaged: removed, so the next analysis downloads the match again.
        self.assertFalse(os.path.exists(path))
        self.finish()

    def click_analyze(self):
        """Presses the Overview's Analyze button (the window opens at its fixed 1180 x 820 size)."""
        win = self.app.window()
        self.assertIsNotNone(win)
        self.display.run("xdotool", "windowactivate", "--sync", win)
        self.display.run("xdotool", "mousemove", "--window", win, "400", "131", "click", "1")

    def analyze_records(self):
        return [r for r in self.app.records() if r["step"] == "riot:analyze"]

    def wait_analyze(self, n):
        found = wait_until(lambda: len(self.analyze_records()) >= n, timeout=300)
        self.assertTrue(found, self.app.steps())
        return self.analyze_records()[n - 1]

    def test_analyze_downloads_then_answers_from_the_cache_offline(self):
        self.first_analyze()
        self.click_analyze()
        record = self.wait_analyze(2)
        self.assertEqual({k: record[k] for k in ("ok", "source", "hasKey", "region")},
                         {"ok": True, "source": "api", "hasKey": True, "region": "eu"}, record)
        self.assertEqual(record["matches"], min(record["count"] or 10, MATCHES))
        kinds = [r["kind"] for r in self.app.records() if r["step"] == "riot:call" and r["kind"] != "content"]
        self.assertEqual(kinds[:2], ["account", "matchlist"])
        self.assertEqual(kinds[2:], ["match"] * record["matches"])
        matches = os.path.join(self.app.app_dir, "matches")
        index = json.loads(services.read_text(os.path.join(matches, "index.json")))
        self.assertEqual(len(index["matches"]), record["matches"])
        self.assertEqual(index["riotId"], RIOT_ID)
        for entry in index["matches"]:
            self.assertTrue(os.path.exists(os.path.join(matches, entry["id"] + ".json")))
        screens = os.path.join(os.getcwd(), "screens")
        time.sleep(2)  # the record is written before the page has drawn the report
        self.display.screenshot(self.app.window(), os.path.join(screens, "overview-after-analyze.png"))

        # With the service gone, the next analyze is answered from the cache.
        self.fake.stop()
        self.click_analyze()
        offline = self.wait_analyze(3)
        self.assertEqual({k: offline[k] for k in ("ok", "source")}, {"ok": True, "source": "saved"}, offline)
        self.assertEqual(offline["matches"], record["matches"])
        time.sleep(2)
        self.display.screenshot(self.app.window(), os.path.join(screens, "overview-offline.png"))
        self.assertNotIn("app:js-error", [r["step"] for r in self.app.records()[-3:]])
        self.finish()


if __name__ == "__main__":
    TOOLS, rest = services.parse_tools(sys.argv[1:])
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)

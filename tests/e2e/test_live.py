"""The live road of the real program: with the live view on and no key, an analyze downloads the
player's matches through the Riot Client beside it and Riot's game services.

With the live view on, the Live pill follows the game: a match opens the overlay, whose feed asks
the game services for the roster every pass; the end of the match closes it, and an analysis
follows 8 s later. Start Valorant asks the Riot Client to launch the game, or, with no client
answering, starts the executable its install record names.

The Riot Client fake writes its lockfile into the local data folder of the program's HOME and
answers on the loopback address; the game services fake and fake_riot (the content API) are
reached through the test program's routes, with a CA the Riot Client fake's program makes.
"""
import argparse
import datetime
import json
import os
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import uuid

sys.path.insert(0, os.path.dirname(__file__))
from harness import App, Display, wait_until  # noqa: E402
import services  # noqa: E402

TOOLS = None
MATCHES = 5
VERSION = "release-09.00-shipping-1-0000001"  # what fake_riot's content API names
IN_MATCH = {"sessionLoopState": "INGAME", "matchMap": "/Game/Maps/Ascent/Ascent", "queueId": "competitive",
            "partyOwnerMatchScoreAllyTeam": 5, "partyOwnerMatchScoreEnemyTeam": 3}
IN_MENUS = {"sessionLoopState": "MENUS", "queueId": "competitive"}
# The Start Valorant button beside the Live pill, in the main window's fixed layout.
START_BUTTON = (452, 34)
LAUNCH_PATH = "/product-launcher/v1/products/valorant/patchlines/live"
# From SIGTERM to the end of the process.
SIGTERM_EXIT_LIMIT = 2.0


class TerminalApp(App):
    """The program started from a terminal: its standard input is a pseudo-terminal (util-linux
    script) that stays open and on which nobody types."""

    def start(self):
        env = dict(self.env(), SHELL="/bin/sh")
        with open(self.out, "wb") as out:
            # script's own input is a pipe held open, so it never passes an end of input on.
            self.proc = subprocess.Popen(["script", "-qfec", "exec " + shlex.quote(self.exe), "/dev/null"],
                                         env=env, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.PIPE,
                                         start_new_session=True)
        return self

    def program_pid(self):
        """The program's own process id (script's child), or None."""
        try:
            with open(f"/proc/{self.proc.pid}/task/{self.proc.pid}/children", encoding="ascii") as f:
                children = f.read().split()
        except FileNotFoundError:
            return None
        return int(children[0]) if children else None

    def stop(self):
        pid = self.program_pid() if self.proc else None
        if pid:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        super().stop()
        if self.proc and self.proc.stdin:
            self.proc.stdin.close()


def record_time(record):
    return datetime.datetime.strptime(record["at"], "%Y-%m-%dT%H:%M:%S.%fZ")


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

    def toggles(self):
        return [r["visible"] for r in self.app.records() if r["step"] == "overlay:toggle"]

    def overlay_window(self):
        """The shown overlay: the program's visible 320 x 580 window."""
        main = self.app.window()
        for w in self.app.windows(visible=True):
            if w != main and "Geometry: 320x580" in self.display.run("xdotool", "getwindowgeometry", w).stdout:
                return w
        return None

    def screenshot(self, window, name):
        self.display.screenshot(window, os.path.join(os.getcwd(), "screens", name))

    def press_start(self):
        """Clicks Start VALORANT until the program records a launch: a loaded machine may draw the
        button after the first click."""
        win = self.app.window()
        for _ in range(8):
            self.display.run("xdotool", "windowactivate", "--sync", win)
            self.display.run("xdotool", "mousemove", "--window", win, *map(str, START_BUTTON), "click", "1")
            if wait_until(lambda: "client:launch" in self.app.steps(), timeout=15):
                return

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

    def test_a_match_opens_the_fed_overlay_and_its_end_closes_it_and_analyses_again(self):
        self.app.start()
        self.app.wait_step("riot:analyze", timeout=90)
        enemy = str(uuid.uuid4())
        match = {"MatchID": str(uuid.uuid4()), "MapID": "/Game/Maps/Ascent/Ascent", "Players": [
            {"Subject": self.puuid, "TeamID": "Blue", "PlayerIdentity": {"AccountLevel": 120}},
            {"Subject": enemy, "TeamID": "Red", "PlayerIdentity": {"Incognito": True, "AccountLevel": 7}}]}
        self.live.set_game(IN_MATCH, match)

        # The pill's next poll sees the match and opens the overlay; its feed asks for the roster
        # on every pass.
        self.assertTrue(wait_until(lambda: self.toggles() == [True], timeout=60), self.app.steps())
        overlay = wait_until(self.overlay_window, timeout=30)
        self.assertIsNotNone(overlay, "the overlay did not appear")

        def rosters():
            return [r for r in self.live.requests("services") if r["path"] == "/core-game/v1/matches/" + match["MatchID"]]
        self.assertTrue(wait_until(lambda: len(rosters()) >= 2, timeout=90), self.live.requests("services"))
        self.assertEqual({r["status"] for r in rosters()}, {200})
        self.screenshot(self.app.window(), "live-main-in-match.png")
        self.screenshot(overlay, "live-overlay-in-match.png")

        # The end of the match closes what the pill opened; 8 s later the matches are analysed again.
        analyses = len(self.analyze_records())
        self.live.set_game(IN_MENUS)
        self.assertTrue(wait_until(lambda: self.toggles() == [True, False], timeout=60), self.toggles())
        self.assertTrue(wait_until(lambda: self.overlay_window() is None, timeout=30))
        closed = [r for r in self.app.records() if r["step"] == "overlay:toggle"][-1]
        self.assertTrue(wait_until(lambda: len(self.analyze_records()) > analyses, timeout=90), self.app.steps())
        after = self.analyze_records()[analyses]
        self.assertEqual((after["ok"], after["source"]), (True, "live"), after)
        self.assertGreaterEqual((record_time(after) - record_time(closed)).total_seconds(), 7.5)

        self.app.close_main()
        self.assertEqual(self.app.wait_exit(), 0)

    def test_start_valorant_asks_the_riot_client(self):
        # Signed in, but the game is not running: the pill offers Start Valorant.
        self.live.set_game(presences={"presences": []})
        self.app.start()
        self.app.wait_step("riot:analyze", timeout=90)
        self.assertTrue(wait_until(lambda: [r for r in self.app.records() if r["step"] == "client:status"]
                                   and self.live.requests("client"), timeout=60))
        self.screenshot(self.app.window(), "live-main-not-running.png")
        self.press_start()
        launched = wait_until(lambda: [r for r in self.live.requests("client")
                                       if r["method"] == "POST" and r["path"] == LAUNCH_PATH], timeout=60)
        self.assertTrue(launched, self.live.requests("client"))
        self.assertEqual(self.app.wait_step("client:launch")["ok"], True)
        self.screenshot(self.app.window(), "live-main-starting.png")

    def test_from_a_terminal_start_valorant_launches_and_a_sigterm_ends_the_program(self):
        self.live.set_game(presences={"presences": []})
        self.app = TerminalApp(self.display, TOOLS.app, home=self.home)
        self.addCleanup(self.app.cleanup)
        self.app.start()
        self.app.wait_step("riot:analyze", timeout=90)
        pid = self.app.program_pid()
        self.assertIsNotNone(pid, self.app.output())
        self.assertTrue(os.readlink(f"/proc/{pid}/fd/0").startswith("/dev/pts/"))
        self.press_start()
        self.assertTrue(wait_until(lambda: [r for r in self.live.requests("client")
                                            if r["method"] == "POST" and r["path"] == LAUNCH_PATH], timeout=60),
                        self.live.requests("client"))
        launch = self.app.wait_step("client:launch")
        self.assertEqual((launch["ok"], launch["why"]), (True, ""))
        signalled = time.monotonic()
        os.kill(pid, signal.SIGTERM)
        self.assertEqual(self.app.wait_exit(timeout=60), 0, self.app.output())
        took = time.monotonic() - signalled
        self.assertLess(took, SIGTERM_EXIT_LIMIT, f"the program ended {took:.1f} s after SIGTERM")
        self.assertIn("app:exit", self.app.steps())

    def test_start_valorant_without_a_riot_client_starts_the_installed_one(self):
        self.live.stop()
        shared = os.path.join(self.home, "shared")
        os.makedirs(os.path.join(shared, "Riot Games"))
        got = os.path.join(self.home, "launched-with.txt")
        exe = os.path.join(self.home, "RiotClientServices.exe")
        with open(exe, "w", encoding="utf-8") as f:
            f.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" " + json.dumps(got) + "\n")
        os.chmod(exe, stat.S_IRWXU)
        with open(os.path.join(shared, "Riot Games", "RiotClientInstalls.json"), "w", encoding="utf-8") as f:
            json.dump({"rc_default": exe}, f)
        self.app.extra_env = dict(self.app.extra_env, XDG_DATA_DIRS=shared)
        self.app.start()
        self.app.wait_step("riot:analyze", timeout=90)
        self.press_start()
        self.assertTrue(wait_until(lambda: os.path.exists(got), timeout=60), self.app.steps())
        self.assertEqual(services.read_text(got).split("\n")[:2],
                         ["--launch-product=valorant", "--launch-patchline=live"])
        self.assertEqual(self.app.wait_step("client:launch")["ok"], True)


    def test_a_failed_start_shows_the_programs_own_alert_over_the_main_window(self):
        self.live.stop()
        self.app.start()
        self.app.wait_step("riot:analyze", timeout=90)
        self.press_start()
        self.assertEqual(self.app.wait_step("client:launch")["why"], "not-installed")
        main = self.app.window()
        alerts = wait_until(lambda: [w for w in self.display.search("--onlyvisible", "--name", "^Tovrik Sightdeck$")
                                     if w != main], timeout=60)
        self.assertEqual(len(alerts), 1, self.app.output())
        transient = self.display.run("xprop", "-id", alerts[0], "WM_TRANSIENT_FOR").stdout
        self.assertEqual(int(transient.split("#")[-1], 16), int(main), transient)
        self.screenshot(alerts[0], "live-start-failed-alert.png")
        # Its OK button closes it and gives the page back.
        self.display.run("xdotool", "windowactivate", "--sync", alerts[0])
        self.display.run("xdotool", "key", "Return")
        self.assertTrue(wait_until(lambda: self.display.run("xdotool", "search", "--onlyvisible", "--name",
                                                            "^Tovrik Sightdeck$").stdout.split() == [main]))
        self.app.close_main()
        self.assertEqual(self.app.wait_exit(), 0)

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

"""The account road of the real program against the fake Tovrik service.

The program under test routes the service's host to fake_tovrik on this build's loopback port
and trusts its fresh CA. The desktop's default https handler is a test browser (a .desktop file
and mimeapps.list in the run's HOME) that drives Debian's Chromium through the fake's sign-in
form, so the program's own URL opening starts the sign-in. The token lives in the session's
Secret Service.
"""
import argparse
import json
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import App, Display, wait_until  # noqa: E402
import services  # noqa: E402

TOOLS = None
EMAIL = "ana@example.test"
UNTIL = "2031-05-01T12:00:00Z"
# Where the page's controls are in the 1180 x 820 window (the Setup view's support panel below
# the fold is reached in a taller window).
LOGIN = (590, 366)
NAV_SETUP = (110, 389)
SIGN_OUT = (43, 788)
SEND_LOGS = (351, 946)


def parse_tools(argv):
    parser = argparse.ArgumentParser()
    for name in ("app", "fake", "seed", "pki", "host", "node"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--port", type=int, required=True)
    return parser.parse_known_args(argv)


class FakeTovrik(services.FakeProgram):
    """One run of fake_tovrik on 127.0.0.1:port with a live support grant."""

    def __init__(self):
        super().__init__("fake-tovrik", [])
        self.args = [TOOLS.fake, "--port", str(TOOLS.port), "--pki", TOOLS.pki, "--host", TOOLS.host, "--email", EMAIL,
                     "--grant-until", UNTIL, "--report-log", self.path("reports.jsonl")]


class AccountTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = Display().__enter__()
        cls.keyring = services.Keyring().__enter__()
        cls.screens = os.path.join(os.getcwd(), "screens")
        os.makedirs(cls.screens, exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        cls.keyring.__exit__(None, None, None)
        cls.display.__exit__(None, None, None)

    def setUp(self):
        self.fake = FakeTovrik().start()
        self.addCleanup(self.fake.cleanup)
        self.home = tempfile.mkdtemp(prefix="tsd-home-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.browser = os.path.join(self.home, "browser")
        services.install_test_browser(self.home, self.browser, self.screens, node=TOOLS.node, host=TOOLS.host,
                                      port=TOOLS.port, spki=self.fake.ready["spki"])

    def run_app(self):
        app = App(self.display, TOOLS.app, home=self.home)
        app.since = len(app.records())  # the log of earlier runs in this HOME
        app.start()
        self.addCleanup(app.stop)
        return app

    def records(self, app, step):
        return [{k: v for k, v in r.items() if k not in ("at", "step", "ms")} for r in app.records()[app.since:]
                if r["step"] == step]

    def wait_records(self, app, step, n=1, timeout=60):
        found = wait_until(lambda: len(self.records(app, step)) >= n, timeout=timeout)
        errors = [r for r in app.records() if r["step"] == "app:js-error"]
        self.assertTrue(found, f"no {step}; log: {app.steps()}; page errors: {errors}; output: {app.output()}; "
                               f"browser: {services.read_text(os.path.join(self.browser, 'browser-output.txt'))}")
        return self.records(app, step)

    def click(self, app, xy):
        win = app.window()
        self.assertIsNotNone(win)
        self.display.run("xdotool", "windowactivate", "--sync", win)
        self.display.run("xdotool", "mousemove", "--window", win, str(xy[0]), str(xy[1]), "click", "1")

    def shot(self, app, name, settle=1.5):
        time.sleep(settle)  # the record comes before the page has drawn the answer
        self.display.screenshot(app.window(), os.path.join(self.screens, name + ".png"))

    def stop_app(self, app):
        app.close_main()
        self.assertEqual(app.wait_exit(), 0)
        # The web view's data of the sign-in and the support status are the user's own.
        self.assertEqual(services.loose_data_modes(app.home), {})

    def test_sign_in_restore_support_and_sign_out(self):
        # A first start has no session: the sign-in screen.
        app = self.run_app()
        self.assertEqual(self.wait_records(app, "auth:restore"), [{"ok": False, "why": "no-token"}])
        self.shot(app, "account-first-start")

        # Login goes through the desktop's browser to the application screen.
        self.click(app, LOGIN)
        self.assertEqual(self.wait_records(app, "auth:signed-in", timeout=120), [{"stored": True}],
                         services.read_text(os.path.join(self.browser, "browser-output.txt")))
        self.assertTrue(wait_until(lambda: os.path.exists(os.path.join(self.browser, "result.json")), timeout=60))
        with open(os.path.join(self.browser, "result.json"), encoding="utf-8") as f:
            browser = json.load(f)
        self.assertEqual(browser.get("status"), 200, browser)
        self.assertIn("Signed in to Tovrik", browser["body"])
        self.assertTrue(browser["url"].startswith(f"https://{TOOLS.host}/account/ext-auth?redirect="), browser["url"])
        self.assertTrue(browser["url"].endswith("&code_challenge_method=S256"), browser["url"])
        token = services.get_secret(TOOLS.seed, "token")
        self.assertTrue(token)
        self.shot(app, "account-signed-in", settle=3)
        self.stop_app(app)

        # A restart restores the session; the support panel finds the grant and sends the log.
        app = self.run_app()
        self.assertEqual(self.wait_records(app, "auth:restore"), [{"ok": True}])
        win = app.window()
        self.display.run("xdotool", "windowsize", "--sync", win, "1180", "1100")
        self.click(app, NAV_SETUP)
        self.assertEqual(self.wait_records(app, "support:check"), [{"live": True, "status": None}])
        self.shot(app, "account-support-panel")
        self.click(app, SEND_LOGS)
        sent = self.wait_records(app, "support:sent")
        self.assertEqual(sent[0]["ok"], True, sent)
        # The fake may write its record of the upload after it has answered.
        reports = wait_until(lambda: self.fake.lines("reports.jsonl"), timeout=60)
        self.assertEqual(len(reports), 1)
        steps = [e["step"] for e in reports[0]["entries"]]
        self.assertEqual(sent[0]["entries"], len(steps))
        for step in ("app:start", "auth:signed-in", "auth:restore", "support:send"):
            self.assertIn(step, steps)
        self.assertEqual(reports[0]["version"], "0.2.4")
        self.assertNotIn(token, json.dumps(reports[0]))
        self.shot(app, "account-support-sent")

        # Sign out: the sign-in screen again, the token gone here and on the service.
        self.display.run("xdotool", "windowsize", "--sync", win, "1180", "820")
        time.sleep(1)
        self.click(app, SIGN_OUT)
        self.assertEqual(self.wait_records(app, "auth:signout"), [{}])
        self.assertIsNone(services.get_secret(TOOLS.seed, "token"))
        self.shot(app, "account-signed-out")
        logouts = [r for r in self.fake.lines("requests.jsonl") if r["path"] == "/api/account/logout"]
        self.assertEqual([(r["status"], r["auth"]) for r in logouts], [(200, True)])
        self.stop_app(app)

        # No secret of the session in any file of the program or its output.
        for folder, _, files in os.walk(os.path.join(self.home, ".config", "net.tovrik.sightdeck")):
            for name in files:
                self.assertNotIn(token, services.read_text(os.path.join(folder, name)), name)
        self.assertNotIn(token, app.output())


if __name__ == "__main__":
    TOOLS, rest = parse_tools(sys.argv[1:])
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)

"""Where the program's secrets go: nowhere but the credential store and the services they are for.

Three secrets, each fresh and random: a Riot key typed into Setup and sent with an analysis to
fake_riot (which accepts only that key), the service token fake_tovrik issues at the browser
sign-in (then sent by the profile and support calls), and the Riot Client fake's lockfile password
(sent as a Basic header by the live pill's polling). The fakes' request records show each one
arrived with a 200 answer; then every file under the run's HOME (both log generations among them:
the log is padded between the two runs, so the second rotates it), the log records, all the
program printed and every command answer and event the shell handed a page (the test program's
page tap) are scanned for each secret in every encoding the scanner knows.

The test program routes the service's host to fake_tovrik and every other host to fake_riot, and
trusts a bundle of both fakes' CAs written here; the Riot Client fake is reached on the loopback
address. The test browser is the one of the account test.
"""
import argparse
import base64
import hashlib
import json
import os
import re
import secrets
import shutil
import sys
import tempfile
import unittest
import urllib.parse
import uuid

sys.path.insert(0, os.path.dirname(__file__))
from harness import App, Display, wait_until  # noqa: E402
import services  # noqa: E402

TOOLS = None
RIOT_ID = "Demo Player#EUW"
# Where the main page's controls are in the 1180 x 820 window (the support panel below the fold
# of Setup is reached in a taller window).
LOGIN = (590, 366)
NAV_OVERVIEW = (110, 74)
NAV_SETUP = (110, 389)
ANALYZE = (400, 131)
SETUP_KEY = (690, 390)
SETUP_SAVE = (293, 516)
SEND_LOGS = (351, 946)


# --- the scanner -----------------------------------------------------------------------------------

def encodings(secret):
    """The byte strings a leak of `secret` would show, by encoding name.

    base64 is looked for at each of the three byte offsets the secret can start at in a longer
    encoded text ("Basic " + base64("riot:" + password) puts it at offset 5): only the characters
    that come from the secret's bytes alone, so what comes before or after cannot change them."""
    raw = secret.encode("utf-8")
    percent = urllib.parse.quote(secret, safe="")
    forms = {
        "clear": raw,
        "percent": percent.encode(),
        "percent-lower": re.sub("%[0-9A-F]{2}", lambda m: m.group(0).lower(), percent).encode(),
        "form": urllib.parse.quote_plus(secret, safe="").encode(),
        "utf-16-le": secret.encode("utf-16-le"),
        "utf-16-be": secret.encode("utf-16-be"),
    }
    for offset in range(3):
        text = base64.b64encode(b"\0" * offset + raw)
        start, end = -(-8 * offset // 6), 8 * (offset + len(raw)) // 6
        forms[f"base64@{offset}"] = text[start:end]
        forms[f"base64url@{offset}"] = text[start:end].translate(bytes.maketrans(b"+/", b"-_"))
    return forms


def forms_found(blob, secret):
    """The encodings of `secret` found in `blob` (bytes)."""
    return {form for form, needle in encodings(secret).items() if needle in blob}


def scan(blob, named_secrets):
    """(secret name, encoding) for every secret found in `blob` (bytes); an encoding that gives
    the same bytes as an earlier one is not named again."""
    found = []
    for name, secret in named_secrets.items():
        hits = forms_found(blob, secret)
        needles = set()
        for form, needle in encodings(secret).items():
            if form in hits and needle not in needles:
                found.append((name, form))
            needles.add(needle)
    return found


class ScannerTest(unittest.TestCase):
    """The scanner finds a secret in each encoding it claims, wherever the leak starts."""

    SECRET = "Kx+/7=q &p?é~" + secrets.token_urlsafe(6)

    def found(self, blob):
        found = forms_found(b"<<" + blob + b">>", self.SECRET)
        self.assertEqual(bool(found), bool(scan(b"<<" + blob + b">>", {"s": self.SECRET})))
        return found

    def test_each_encoding_of_a_leak_is_found(self):
        s = self.SECRET
        leaks = {
            "clear": s.encode(),
            "percent": urllib.parse.quote(s, safe="").encode(),
            "percent-lower": "".join(c if c.isascii() and (c.isalnum() or c in "-_.~") else "".join(f"%{b:02x}" for b in c.encode())
                                     for c in s).encode(),
            "form": urllib.parse.urlencode({"k": s}).encode(),
            "utf-16-le": s.encode("utf-16-le"),
            "utf-16-be": s.encode("utf-16-be"),
        }
        for form, leak in leaks.items():
            with self.subTest(form=form):
                self.assertIn(form, self.found(leak))
        # Inside a longer encoded text, at every position.
        for before in range(6):
            for after in range(3):
                data = b"p" * before + s.encode() + b"q" * after
                offset = before % 3
                with self.subTest(before=before, after=after):
                    self.assertIn(f"base64@{offset}", self.found(base64.b64encode(data)))
                    self.assertIn(f"base64url@{offset}", self.found(base64.urlsafe_b64encode(data)))

    def test_text_without_the_secret_is_clean(self):
        other = "Kx+/7=q &p?é~" + secrets.token_urlsafe(6)
        blob = b"".join(encodings(other).values()) + base64.b64encode(other.encode() * 3)
        self.assertEqual(scan(blob, {"s": self.SECRET}), [])


# --- the fakes ------------------------------------------------------------------------------------

def s256(text):
    """How the fakes' request logs name a credential: BASE64URL(SHA-256(text)), unpadded."""
    return base64.urlsafe_b64encode(hashlib.sha256(text.encode()).digest()).rstrip(b"=").decode()


# --- the test -------------------------------------------------------------------------------------

class SecretsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = Display().__enter__()
        cls.keyring = services.Keyring().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.keyring.__exit__(None, None, None)
        cls.display.__exit__(None, None, None)

    def setUp(self):
        self.key = "RGAPI-" + str(uuid.uuid4())
        # Characters that change under every text encoding, as a service's token may hold.
        self.token = base64.b64encode(secrets.token_bytes(25)).decode()
        self.password = secrets.token_urlsafe(18)
        self.secrets = {"Riot key": self.key, "service token": self.token, "lockfile password": self.password}
        self.basic = "Basic " + base64.b64encode(("riot:" + self.password).encode()).decode()

        self.work = tempfile.mkdtemp(prefix="tsd-e2e-secrets-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.home = tempfile.mkdtemp(prefix="tsd-home-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.tap = os.path.join(self.work, "page-tap.jsonl")
        self.outputs = []
        self.runs = []

        data = os.path.join(self.work, "matches")
        services.generate_matches(TOOLS.gen, data, count=6, name=RIOT_ID.split("#")[0], tag=RIOT_ID.split("#")[1])
        shutil.rmtree(TOOLS.pki, ignore_errors=True)
        self.riot = services.FakeProgram("fake-riot", [TOOLS.riot_fake, "--matches", data, "--port", str(TOOLS.riot_port),
                                              "--pki", os.path.join(TOOLS.pki, "riot"), "--key", self.key]).start()
        self.addCleanup(self.riot.cleanup)
        self.tovrik = services.FakeProgram("fake-tovrik", [
            TOOLS.tovrik_fake, "--port", str(TOOLS.service_port), "--pki", os.path.join(TOOLS.pki, "tovrik"),
            "--host", TOOLS.host, "--email", "ana@example.test", "--grant-until", "2031-05-01T12:00:00Z",
            "--issue-token", self.token, "--report-log", os.path.join(self.work, "reports.jsonl")]).start()
        self.addCleanup(self.tovrik.cleanup)
        with open(os.path.join(TOOLS.pki, "bundle.pem"), "w", encoding="utf-8") as bundle:
            for fake in ("riot", "tovrik"):
                bundle.write(services.read_text(os.path.join(TOOLS.pki, fake, "ca.pem")))
        self.client = services.FakeProgram("fake-riot-client", [
            TOOLS.client_fake, "--data-home", os.path.join(self.home, ".local", "share"), "--region", "eu",
            "--password", self.password])
        self.addCleanup(self.client.cleanup)

        browser_out = os.path.join(self.home, "browser")
        self.browser_output = os.path.join(browser_out, "browser-output.txt")
        services.install_test_browser(self.home, browser_out, os.path.join(self.work, "shots"), node=TOOLS.node,
                                      host=TOOLS.host, port=TOOLS.service_port, spki=self.tovrik.ready["spki"])
        services.write_settings(os.path.join(self.home, ".config", "net.tovrik.sightdeck"),
                                {"riotId": RIOT_ID, "riotRegion": "eu"})

    # The program and its page.

    def run_app(self):
        app = App(self.display, TOOLS.app, home=self.home, extra_env={"TSD_E2E_PAGE_TAP": self.tap})
        app.out = os.path.join(self.home, f"stdout-{len(self.outputs) + 1}.txt")
        app.tap_start = len(self.page_deliveries())  # this run's deliveries follow
        self.runs.append(app)
        self.outputs.append(app.out)
        app.start()
        self.addCleanup(app.stop)
        return app

    def wait_record(self, app, step, where=lambda r: True, timeout=180):
        found = wait_until(lambda: [r for r in app.records() if r["step"] == step and where(r)], timeout=timeout)
        self.assertTrue(found, f"no {step}; log: {app.steps()}; output: {app.output()}; "
                               f"browser: {services.read_text(self.browser_output)}")
        return found[-1]

    def click(self, app, xy):
        win = app.window()
        self.assertIsNotNone(win)
        self.display.run("xdotool", "windowactivate", "--sync", win)
        self.display.run("xdotool", "mousemove", "--window", win, str(xy[0]), str(xy[1]), "click", "1")

    def click_until(self, app, xy, step):
        """Clicks until a new `step` record shows the click was taken: a record can come before
        the page has drawn what answers it, so a first click may find no control there yet."""
        before = len([r for r in app.records() if r["step"] == step])
        for _ in range(3):
            self.click(app, xy)
            if wait_until(lambda: len([r for r in app.records() if r["step"] == step]) > before, timeout=60):
                return
        self.fail(f"no {step} after clicks at {xy}; log: {app.steps()}")

    def open_setup(self, app):
        """Shows Setup. The view asks for the support status as the application screen starts and
        each time it is shown, so a click was taken once a further such answer comes; one made
        before the page listened is made again."""
        def support_answers():
            values = [json.loads(d["text"]).get("value") for d in self.page_deliveries()[app.tap_start:]
                      if d["kind"] == "answer"]
            return sum(1 for v in values if isinstance(v, dict) and "live" in v)
        self.assertTrue(wait_until(support_answers, timeout=120), f"no support status; log: {app.steps()}")
        before = support_answers()
        for _ in range(5):
            self.click(app, NAV_SETUP)
            if wait_until(lambda: support_answers() > before, timeout=30):
                return
        self.fail(f"Setup did not open; log: {app.steps()}")

    def type_key(self, app):
        """Types the key into Setup and saves it. The view asks for its settings once, as the page
        starts, and empties the field when they arrive, so typing waits for that answer, and is
        tried again if a late one still won."""
        def config_answer():
            return any(d["kind"] == "answer" and '"hasKey":' in d["text"]
                       for d in self.page_deliveries()[app.tap_start:])
        shots = os.path.join(os.getcwd(), "screens")
        for attempt in range(3):
            self.open_setup(app)
            self.assertTrue(wait_until(config_answer, timeout=120), f"Setup got no settings; log: {app.steps()}")
            self.click(app, SETUP_KEY)
            self.display.run("xdotool", "key", "ctrl+a", "BackSpace")
            self.display.run("xdotool", "type", "--delay", "20", self.key)
            self.display.screenshot(app.window(), os.path.join(shots, f"secrets-setup-key-{attempt}.png"))
            self.click(app, SETUP_SAVE)
            if wait_until(lambda: services.get_secret(TOOLS.seed, "riotKey") == self.key, timeout=60):
                return
        self.fail(f"the typed key was not saved; log: {app.steps()}")

    def stop_app(self, app):
        """Closes the run once its page has been handed an event as well as answers, so the scan
        covers both in every run. The run's one sure event is the update check's status, which
        starts 6 s after the program: a quick run would end before it."""
        def kinds():
            return {d["kind"] for d in self.page_deliveries()[app.tap_start:]}
        self.assertTrue(wait_until(lambda: kinds() >= {"answer", "event"}, timeout=120), kinds())
        app.close_main()
        self.assertEqual(app.wait_exit(), 0, app.output())

    def page_deliveries(self):
        """The deliveries the tap holds; a last line still being written (a large answer takes
        several writes) is left for the next look."""
        lines = services.read_text(self.tap).split("\n")[:-1]
        return [json.loads(line) for line in lines if line.strip()]

    def pad_log(self, app):
        """Grows app.log past the rotation size, so the next start's first record rotates it."""
        path = os.path.join(app.app_dir, "logs", "app.log")
        line = json.dumps({"at": "2026-01-01T00:00:00.000Z", "step": "e2e:pad", "text": "x" * 180},
                          sort_keys=True, separators=(",", ":")) + "\n"
        with open(path, "a", encoding="utf-8") as f:
            f.write(line * (524288 // len(line) + 1))

    def test_no_secret_leaves_the_store_but_for_its_service(self):
        # The first run: the browser sign-in stores the issued token; the key typed into Setup
        # goes with an analysis to Riot's web API.
        app = self.run_app()
        self.wait_record(app, "auth:restore")
        self.click_until(app, LOGIN, "auth:start")
        self.wait_record(app, "auth:signed-in", timeout=180)
        self.assertEqual(services.get_secret(TOOLS.seed, "token"), self.token)
        self.type_key(app)
        self.wait_record(app, "riot:analyze")  # the one of the page's opening, from saved matches only
        self.click(app, NAV_OVERVIEW)
        self.click_until(app, ANALYZE, "riot:analyze")
        analysis = self.wait_record(app, "riot:analyze", lambda r: r.get("source") == "api", timeout=300)
        self.assertEqual((analysis["ok"], analysis["hasKey"]), (True, True), analysis)
        self.stop_app(app)

        # The second run rotates the log, restores the session, polls the Riot Client with the
        # live view on, and checks and sends the support log.
        self.pad_log(app)
        settings = services.read_settings(app.app_dir)
        services.write_settings(app.app_dir, dict(settings, liveEnabled=True))
        self.client.start()
        app = self.run_app()
        # Its first record rotates the log; from then on app.log holds this run's records only.
        self.assertTrue(wait_until(lambda: os.path.exists(os.path.join(app.app_dir, "logs", "app.log.1")), timeout=120),
                        app.output())
        self.assertTrue(self.wait_record(app, "auth:restore")["ok"])
        self.assertTrue(wait_until(lambda: [r for r in self.client.requests() if r["status"] == 200], timeout=120),
                        self.client.requests())
        win = app.window()
        self.display.run("xdotool", "windowsize", "--sync", win, "1180", "1100")
        self.open_setup(app)
        self.wait_record(app, "support:check")
        self.click_until(app, SEND_LOGS, "support:sent")
        self.assertTrue(self.wait_record(app, "support:sent")["ok"])
        self.stop_app(app)
        self.client.stop()  # its lockfile goes with it
        self.riot.stop()
        self.tovrik.stop()

        # Each secret reached its service, and was what the service accepted.
        riot = [r for r in self.riot.requests() if r["host"] != "valorant-api.com"]
        self.assertTrue(riot)
        self.assertEqual({(r["tokenSha256"], r["status"]) for r in riot}, {(s256(self.key), 200)}, riot)
        tovrik = {(r["path"], r["status"]) for r in self.tovrik.requests() if r["authSha256"] == s256("Bearer " + self.token)}
        for path in ("/api/account/me", "/api/account/support-access", "/api/sight/report"):
            self.assertIn((path, 200), tovrik, self.tovrik.requests())
        client = self.client.requests()
        self.assertTrue(client)
        self.assertEqual({(r["authSha256"], r["status"]) for r in client}, {(s256(self.basic), 200)}, client)
        # The scanner would see the Basic header's form of the password.
        self.assertIn(("lockfile password", "base64@2"), scan(self.basic.encode(), self.secrets))

        # Nothing of them anywhere the program wrote, printed or showed.
        logs = os.path.join(app.app_dir, "logs")
        leaks = []
        files = 0
        for folder, _, names in os.walk(self.home):
            for name in names:
                path = os.path.join(folder, name)
                if os.path.islink(path) or not os.path.isfile(path):
                    continue
                with open(path, "rb") as f:
                    leaks += [(path, found) for found in scan(f.read(), self.secrets)]
                files += 1
        records = 0
        for name in ("app.log", "app.log.1"):
            for line in services.read_text(os.path.join(logs, name)).splitlines():
                if line.strip():
                    text = json.dumps(json.loads(line), ensure_ascii=False).encode()
                    leaks += [(f"{name} record", found) for found in scan(text, self.secrets)]
                    records += 1
        for out in self.outputs:
            with open(out, "rb") as f:
                leaks += [("output", found) for found in scan(f.read(), self.secrets)]
        deliveries = self.page_deliveries()
        for d in deliveries:
            text = d["text"].encode() + json.dumps(json.loads(d["text"]), ensure_ascii=False).encode()
            where = f"{d['kind']} {d['name']}".strip() + f" to {d['window']}"
            leaks += [(where, found) for found in scan(text, self.secrets)]
        self.assertEqual(leaks, [])

        # The scan saw the traffic it claims to: both runs' logs, answers and events to the page.
        self.assertGreater(records, 1000)
        self.assertGreater(files, 3)
        ends = [run.tap_start for run in self.runs[1:]] + [len(deliveries)]
        for n, (run, end) in enumerate(zip(self.runs, ends), 1):
            kinds = {d["kind"] for d in deliveries[run.tap_start:end]}
            self.assertEqual(kinds, {"answer", "event"}, f"run {n}: {deliveries[run.tap_start:end][:5]}")
        self.assertTrue(any('"hasKey":true' in d["text"] for d in deliveries if d["kind"] == "answer"))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for name in ("app", "riot-fake", "tovrik-fake", "client-fake", "gen", "seed", "pki", "host", "node"):
        parser.add_argument("--" + name, required=True)
    for name in ("riot-port", "service-port"):
        parser.add_argument("--" + name, type=int, required=True)
    TOOLS, rest = parser.parse_known_args(sys.argv[1:])
    for name in ("app", "riot_fake", "tovrik_fake", "client_fake", "gen", "seed", "pki"):
        setattr(TOOLS, name, os.path.abspath(getattr(TOOLS, name)))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)

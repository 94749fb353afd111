"""Outside services and user set-up for end-to-end runs of the analyze road.

- generate_matches: a gen_matches folder (matches/, account.json, content/) for one Riot ID.
- Keyring: gnome-keyring as the Secret Service of the test's own session bus (run.sh gives each
  test one), unlocked with a throw-away password.
- FakeRiot: the fake_riot program (Riot's web API and the content API) on the port the test
  program routes every host to, with a fresh CA where the test program looks for it; it logs
  every request it answers.
- FakeProgram: a fake program in a folder of its own, with its ready file and request log.
- set_secret / get_secret: the program's credentials in the real store, through e2e_seed.
- write_settings, seed_cache: settings.json and the match cache of an App's HOME before start.
- loose_modes, loose_data_modes: what under a folder (or the programs' folders) others than the
  user could reach.
- install_test_browser: the desktop's web browser of a HOME drives Chromium through the fake
  Tovrik service's sign-in form (signin_browser.mjs).

The paths of the programs and the port and CA folder of the test build come from the test's
command line (see parse_tools).
"""
import argparse
import json
import os
import signal
import shutil
import subprocess
import tempfile

from harness import UnlockedKeyring, end_process, wait_until


def parse_tools(argv):
    """The test's own options: --app, --fake, --gen, --seed, --port, --pki."""
    parser = argparse.ArgumentParser()
    for name in ("app", "fake", "gen", "seed", "pki"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--port", type=int, required=True)
    tools, rest = parser.parse_known_args(argv)
    for name in ("app", "fake", "gen", "seed", "pki"):
        setattr(tools, name, os.path.abspath(getattr(tools, name)))
    return tools, rest


def generate_matches(gen, out, count=12, name="Demo Player", tag="EUW", seed=1):
    """Writes `count` matches of name#tag into `out`; returns account.json ({"puuid", ...})."""
    subprocess.run([gen, "--out", out, "--count", str(count), "--name", name, "--tag", tag,
                    "--seed", str(seed)], check=True, capture_output=True, timeout=120)
    with open(os.path.join(out, "account.json"), encoding="utf-8") as f:
        return json.load(f)


def content_lists(data):
    """The generated content lists by name ("agents", "maps", "weapons"): their "data" arrays."""
    out = {}
    for name in ("agents", "maps", "weapons"):
        with open(os.path.join(data, "content", name + ".json"), encoding="utf-8") as f:
            out[name] = json.load(f)["data"]
    return out


class SessionBus:
    """The session bus the test runs in (run.sh starts one for each test)."""

    def __init__(self):
        if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
            raise RuntimeError("Keyring needs a session bus (run the test through run.sh)")
        self.address = os.environ["DBUS_SESSION_BUS_ADDRESS"]


class Keyring(UnlockedKeyring):
    """gnome-keyring serving org.freedesktop.secrets on the current session bus."""

    def __init__(self):
        super().__init__(SessionBus())


class FakeRiot:
    """One run of fake_riot serving a gen_matches folder on 127.0.0.1:port.

    key: the only key it accepts (None: any non-empty key). Its CA is made fresh in `pki`, the
    folder whose ca.pem the test program trusts.
    """

    def __init__(self, exe, data, port, pki, key=None, riot_id=None, extra_args=()):
        self.exe = exe
        self.extra_args = list(extra_args)
        self.data = data
        self.port = port
        self.pki = pki
        self.key = key
        self.riot_id = riot_id
        self.dir = None
        self.proc = None
        self.ready = None

    @property
    def request_log(self):
        return os.path.join(self.dir, "requests.jsonl")

    def start(self, timeout=120.0):
        self.dir = tempfile.mkdtemp(prefix="tsd-fake-riot-")
        ready_file = os.path.join(self.dir, "ready.json")
        args = [self.exe, "--matches", self.data, "--port", str(self.port), "--pki", self.pki,
                "--ready-file", ready_file, "--request-log", self.request_log]
        if self.key is not None:
            args += ["--key", self.key]
        if self.riot_id is not None:
            args += ["--riot-id", self.riot_id]
        args += self.extra_args
        with open(os.path.join(self.dir, "output.txt"), "wb") as out:
            self.proc = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        if not wait_until(lambda: os.path.exists(ready_file) or self.proc.poll() is not None, timeout=timeout) \
                or not os.path.exists(ready_file):
            output = self.output()
            self.stop()
            raise RuntimeError(f"fake_riot did not start on port {self.port}: {output}")
        with open(ready_file, encoding="utf-8") as f:
            self.ready = json.load(f)
        return self

    def requests(self):
        """Every request answered so far: {"method", "host", "target", "status", "token"}."""
        try:
            with open(self.request_log, encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def output(self):
        try:
            with open(os.path.join(self.dir, "output.txt"), encoding="utf-8", errors="replace") as f:
                return f.read()[-2000:]
        except (FileNotFoundError, TypeError):
            return ""

    def stop(self):
        end_process(self.proc, grace=10)

    def cleanup(self):
        self.stop()
        if self.dir:
            shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.cleanup()


class FakeLive:
    """One run of fake_riot_client: the Riot Client fake (its lockfile under `data_home`) and the
    game services fake on `services_port`, with a fresh CA in `pki` whose certificate also names
    fake_riot's hosts (start fake_riot after it, with --reuse-pki 1)."""

    def __init__(self, exe, data_home, services_port, pki, matches, puuid, region="eu", game_name="Live Player",
                 client_version=None):
        self.args = [exe, "--data-home", data_home, "--services-port", str(services_port), "--pki", pki,
                     "--matches", matches, "--puuid", puuid, "--region", region, "--game-name", game_name]
        if client_version:
            self.args += ["--client-version", client_version]
        self.dir = None
        self.proc = None
        self.ready = None

    @property
    def request_log(self):
        return os.path.join(self.dir, "requests.jsonl")

    @property
    def state_file(self):
        return os.path.join(self.dir, "state.json")

    def start(self, timeout=30.0):
        self.dir = tempfile.mkdtemp(prefix="tsd-fake-live-")
        ready_file = os.path.join(self.dir, "ready.json")
        with open(os.path.join(self.dir, "output.txt"), "wb") as out:
            self.proc = subprocess.Popen(self.args + ["--ready-file", ready_file, "--request-log", self.request_log,
                                                      "--state-file", self.state_file],
                                         stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        if not wait_until(lambda: os.path.exists(ready_file) or self.proc.poll() is not None, timeout=timeout) \
                or not os.path.exists(ready_file):
            self.stop()
            raise RuntimeError("fake_riot_client did not start")
        with open(ready_file, encoding="utf-8") as f:
            self.ready = json.load(f)
        return self

    def set_game(self, private=None, live_match=None, presences=None):
        """Moves the game: the own presence's private object, the match in progress (None: no
        match), or a whole presences reply. The fake reads the state at once (SIGHUP); the next
        request sees it."""
        state = {"private": private, "liveMatch": live_match}
        if presences is not None:
            state = {"presences": presences, "liveMatch": live_match}
        tmp = self.state_file + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(state, f)
        os.replace(tmp, self.state_file)
        self.proc.send_signal(signal.SIGHUP)

    def requests(self, fake=None):
        """Requests answered so far: {"fake", "method", "host", "path", "status"}."""
        try:
            with open(self.request_log, encoding="utf-8") as f:
                lines = [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []
        return [r for r in lines if fake is None or r["fake"] == fake]

    def stop(self):
        end_process(self.proc, grace=10)

    def cleanup(self):
        self.stop()
        if self.dir:
            shutil.rmtree(self.dir, ignore_errors=True)


class FakeProgram:
    """One fake program in a folder of its own, with a ready file and a request log."""

    def __init__(self, name, args):
        self.name = name
        self.dir = tempfile.mkdtemp(prefix=f"tsd-{name}-")
        self.args = args
        self.proc = None
        self.ready = None

    def path(self, name):
        return os.path.join(self.dir, name)

    def start(self):
        ready = self.path("ready.json")
        with open(self.path("output.txt"), "wb") as out:
            self.proc = subprocess.Popen(self.args + ["--ready-file", ready, "--request-log", self.path("requests.jsonl")],
                                         stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        if not wait_until(lambda: os.path.exists(ready) or self.proc.poll() is not None, timeout=120) \
                or not os.path.exists(ready):
            self.cleanup()
            raise RuntimeError(f"{self.name} did not start: " + read_text(self.path("output.txt")))
        with open(ready, encoding="utf-8") as f:
            self.ready = json.load(f)
        return self

    def lines(self, name):
        """The JSON lines of a file in its folder."""
        return [json.loads(line) for line in read_text(self.path(name)).splitlines() if line.strip()]

    def requests(self):
        return self.lines("requests.jsonl")

    def stop(self):
        end_process(self.proc, grace=10)

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


def set_secret(seed, user, value):
    """Stores a credential of the program in the session's Secret Service."""
    subprocess.run([seed, "secret-set", user], input=value + "\n", text=True, check=True,
                   capture_output=True, timeout=120)


def get_secret(seed, user):
    """The stored credential, or None."""
    r = subprocess.run([seed, "secret-get", user], text=True, capture_output=True, timeout=120)
    return r.stdout.rstrip("\n") if r.returncode == 0 else None


def write_settings(app_dir, values):
    """settings.json of an App before its start, as the program writes it (private folder and file)."""
    os.makedirs(app_dir, mode=0o700, exist_ok=True)
    path = os.path.join(app_dir, "settings.json")
    with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w", encoding="utf-8") as f:
        json.dump(values, f, indent=2, sort_keys=True)


def read_settings(app_dir):
    with open(os.path.join(app_dir, "settings.json"), encoding="utf-8") as f:
        return json.load(f)


def seed_cache(seed, data, app_dir):
    """Merges the generated matches into the App's match cache with the program's own merge;
    returns the number of cached matches."""
    r = subprocess.run([seed, "cache", data, os.path.join(app_dir, "matches")], text=True,
                       capture_output=True, check=True, timeout=180)
    return int(r.stdout.strip())


def loose_modes(folder):
    """Every folder (the given one included) that is not 0700 and every file that is not 0600,
    as {path: mode}."""
    loose = {}
    for parent, dirs, files in os.walk(folder):
        for path, want in [(parent, 0o700)] + [(os.path.join(parent, f), 0o600) for f in files]:
            try:
                mode = os.lstat(path).st_mode & 0o7777
            except FileNotFoundError:
                continue  # a running program's temporary file, gone already
            if mode != want:
                loose[path] = oct(mode)
    return loose


def loose_data_modes(home):
    """loose_modes of both folders the programs keep in `home`: the roaming one (settings, log, run
    state, match cache, the repair tool's state) and the local one (the web view's data and cache)."""
    loose = {}
    for folder in (os.path.join(home, ".config", "net.tovrik.sightdeck"),
                   os.path.join(home, ".local", "share", "net.tovrik.sightdeck")):
        loose.update(loose_modes(folder))
    return loose


def install_test_browser(home, out, shots, node, host, port, spki):
    """Makes the test browser the default http and https handler of the run's HOME: the program's
    own URL opening then sends it to the sign-in page of the fake Tovrik service on `port`
    (reached as `host`, its key pinned as `spki`); it writes what it saw into `out`."""
    script = os.path.join(home, "test-browser.sh")
    os.makedirs(out, exist_ok=True)
    with open(script, "w", encoding="utf-8") as f:
        f.write("#!/bin/sh\nexec %s %s --out %s --shots %s --spki '%s' --map 'MAP %s:443 127.0.0.1:%d' \"$1\" >>%s 2>&1\n" % (
            node, os.path.join(os.path.dirname(os.path.abspath(__file__)), "signin_browser.mjs"), out, shots,
            spki, host, port, os.path.join(out, "browser-output.txt")))
    os.chmod(script, 0o755)
    apps = os.path.join(home, ".local", "share", "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "tsd-test-browser.desktop"), "w", encoding="utf-8") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Test browser\nExec=%s %%u\nNoDisplay=true\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n" % script)
    os.makedirs(os.path.join(home, ".config"), exist_ok=True)
    with open(os.path.join(home, ".config", "mimeapps.list"), "w", encoding="utf-8") as f:
        f.write("[Default Applications]\nx-scheme-handler/https=tsd-test-browser.desktop\n"
                "x-scheme-handler/http=tsd-test-browser.desktop\n")


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


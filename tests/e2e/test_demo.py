"""`make demo` without a display, as the README's demo section tells it: scripts/demo.sh with this
build's demo program and stand-ins walks the steps itself, and each screen shows what it should.

Sign-in through the Tovrik stand-in and the demo browser, the update check up to date, the Overview
analysed with the demo's 20 matches, a played match with the live view and the overlay, the match
counted afterwards, sign-out and sign-in again; then Ctrl-C ends the program and every stand-in,
and nothing outside the demo's folder was written.
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import read_png, wait_until  # noqa: E402

TOOLS = None
MATCHES = 20
# Where the page's controls are in the 1180 x 820 main window.
LOGIN = (590, 366)
SIGN_OUT = (43, 788)
# The demo's virtual screen.
SCREEN = (1600, 1000)


def parse_tools(argv):
    parser = argparse.ArgumentParser()
    for name in ("script", "bin", "root"):
        parser.add_argument("--" + name, required=True)
    return parser.parse_known_args(argv)


def share_at(small, big, x0):
    """How much of the image `small` shows unchanged in `big` with its top left corner at (x0, 0)."""
    (sw, sh, sraw), (bw, _, braw) = small, big
    same = 0
    for y in range(sh):
        row = sraw[y * sw * 3:(y + 1) * sw * 3]
        start = (y * bw + x0) * 3
        there = braw[start:start + sw * 3]
        same += sum(row[i:i + 3] == there[i:i + 3] for i in range(0, len(row), 3))
    return same / (sw * sh)


def session_processes(sid):
    """Pids of the processes still in the session `sid` (the demo's, started with a session of its own)."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat", encoding="utf-8", errors="replace") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[3]) == sid and fields[0] not in "ZX":  # the session id, after state, ppid and pgrp
            found.append(int(name))
    return found


class DemoTest(unittest.TestCase):
    def setUp(self):
        self.root = TOOLS.root
        # A newcomer's first demo: no HOME of an earlier run.
        shutil.rmtree(os.path.join(self.root, "home"), ignore_errors=True)
        for name in os.listdir(self.root) if os.path.isdir(self.root) else []:
            if name.startswith("demo-") and name.endswith(".png"):
                os.remove(os.path.join(self.root, name))
        self.log = os.path.join(self.root, "home", ".config", "net.tovrik.sightdeck", "logs", "app.log")
        scratch = tempfile.mkdtemp(prefix="tsd-e2e-demo-")
        self.addCleanup(shutil.rmtree, scratch, True)
        self.output = os.path.join(scratch, "terminal.txt")
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        env.update({"TSD_DEMO_BIN": TOOLS.bin, "TSD_DEMO_MENUS_S": "3", "TSD_DEMO_SELECT_S": "5",
                    "TSD_DEMO_MATCH_S": "40"})
        self.real_home = sorted(os.listdir(os.environ["HOME"]))
        with open(self.output, "wb") as out:
            self.demo = subprocess.Popen(["bash", TOOLS.script], env=env, stdout=out, stderr=subprocess.STDOUT,
                                         stdin=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(self.end_demo)

    def end_demo(self):
        if self.demo.poll() is None:
            os.killpg(self.demo.pid, signal.SIGKILL)
            self.demo.wait()
        for pid in session_processes(self.demo.pid):
            os.kill(pid, signal.SIGKILL)

    def text(self):
        with open(self.output, encoding="utf-8", errors="replace") as f:
            return f.read()

    def records(self):
        try:
            with open(self.log, encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def steps(self, step):
        return [r for r in self.records() if r["step"] == step]

    def wait_line(self, text, timeout):
        found = wait_until(lambda: text in self.text() or self.demo.poll() is not None, timeout=timeout, step=0.5)
        self.assertIn(text, self.text(), f"no '{text}'; steps: {[r['step'] for r in self.records()]}; "
                                         f"terminal: {self.text()[-3000:]}")
        return found

    def click(self, display, xy):
        env = dict(os.environ, DISPLAY=display)
        win = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Tovrik Sightdeck$"], env=env,
                             capture_output=True, text=True, timeout=60).stdout.split()[0]
        subprocess.run(["xdotool", "windowactivate", "--sync", win], env=env, capture_output=True, timeout=60)
        subprocess.run(["xdotool", "mousemove", "--window", win, str(xy[0]), str(xy[1]), "click", "1"], env=env,
                       capture_output=True, timeout=60)

    def test_the_demo_walks_from_sign_in_to_a_played_match_and_ends_with_ctrl_c(self):
        self.wait_line("demo: done", timeout=900)
        out = self.text()

        # Signed in through the stand-in: the browser step, the loopback callback and the exchange.
        self.assertIn("demo: no display, so the demo browser opens the Tovrik sign-in page on its own and approves it",
                      out)
        first = self.steps("auth:restore")[0]
        self.assertEqual((first["ok"], first.get("why")), (False, "no-token"))
        self.assertEqual([r["ok"] for r in self.steps("auth:callback")], [True])
        self.assertEqual([(r["ok"], r["status"]) for r in self.steps("auth:exchange")], [(True, 200)])
        self.assertEqual([r["stored"] for r in self.steps("auth:signed-in")], [True])
        with open(os.path.join(self.root, "browser", "result.json"), encoding="utf-8") as f:
            browser = json.load(f)
        self.assertEqual(browser.get("status"), 200, browser)
        self.assertIn("Signed in to Tovrik", browser["body"])
        # The sidebar's account and support state come from the service, not "Offline".
        calls = {(r["path"], r["status"]) for r in self.steps("api:call")}
        self.assertIn(("/api/account/me", 200), calls)
        self.assertIn(("/api/account/support-access", 200), calls)

        # The update check found the running version current, against the demo's key.
        self.assertEqual([r["state"] for r in self.steps("update:check")], ["current"])

        # The Overview analysed every match the demo serves, and the played match came after it.
        analyses = self.steps("riot:analyze")
        full = [r for r in analyses if r["ok"] and r["count"] == MATCHES and r["matches"] == MATCHES]
        self.assertTrue(full, analyses)
        self.assertIn("demo: VALORANT starts", out)
        toggles = self.steps("overlay:toggle")
        self.assertEqual([t["visible"] for t in toggles], [True, False], toggles)
        after = [r for r in analyses if r["at"] > toggles[-1]["at"]]
        self.assertTrue(after and after[-1]["ok"] and after[-1]["source"] == "live", analyses)
        with open(os.path.join(self.root, "home", ".config", "net.tovrik.sightdeck", "matches", "index.json"),
                  encoding="utf-8") as f:
            index = json.load(f)
        self.assertEqual(len(index["matches"]), MATCHES + 1)
        self.assertEqual(len(os.listdir(os.path.join(self.root, "data", "matches"))), MATCHES + 1)

        # The screenshots a newcomer on a server gets.
        for name, size in (("demo-sign-in.png", (900, 600)), ("demo-overview.png", (1180, 820)),
                           ("demo-overlay.png", (320, 580))):
            width, height, raw = read_png(os.path.join(self.root, name))
            self.assertEqual((width, height), size, name)
            self.assertGreater(len(set(raw[i:i + 3] for i in range(0, len(raw), 3 * 97))), 20, name)
        # During the match the screen shows the overlay's panel at its top right, over the main window.
        live = read_png(os.path.join(self.root, "demo-live.png"))
        self.assertEqual(live[:2], SCREEN)
        overlay = read_png(os.path.join(self.root, "demo-overlay.png"))
        self.assertGreater(share_at(overlay, live, SCREEN[0] - overlay[0]), 0.8)

        # Sign out, then in again, on the demo's display.
        display = out.split("the program keeps running on ")[1].split()[0]
        self.click(display, SIGN_OUT)
        self.assertTrue(wait_until(lambda: self.steps("auth:signout"), timeout=60), [r["step"] for r in self.records()])
        self.click(display, LOGIN)
        self.assertTrue(wait_until(lambda: len(self.steps("auth:signed-in")) == 2, timeout=120),
                        [r["step"] for r in self.records()])

        # Ctrl-C in the terminal ends the program and every stand-in.
        os.killpg(self.demo.pid, signal.SIGINT)
        self.demo.wait(timeout=120)
        self.assertTrue(wait_until(lambda: not session_processes(self.demo.pid), timeout=60),
                        session_processes(self.demo.pid))
        self.assertEqual(self.steps("app:exit")[-1]["step"], "app:exit")
        # Nothing went into the real HOME (its settings, its keyring's files).
        self.assertEqual(sorted(os.listdir(os.environ["HOME"])), self.real_home)


if __name__ == "__main__":
    TOOLS, rest = parse_tools(sys.argv[1:])
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)

"""The desktop shell's promises, checked with probe pages in a real web view."""
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import Display, wait_until  # noqa: E402

PROBE = None


def probe_env(display):
    env = display.env()
    env.update({"HOME": os.environ["HOME"], "NO_AT_BRIDGE": "1", "GSETTINGS_BACKEND": "memory"})
    if "DBUS_SESSION_BUS_ADDRESS" in os.environ:
        env["DBUS_SESSION_BUS_ADDRESS"] = os.environ["DBUS_SESSION_BUS_ADDRESS"]
    return env


class ShellTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with Display() as display:
            run = subprocess.run([PROBE], env=probe_env(display), capture_output=True, text=True, timeout=300)
        cls.code = run.returncode
        lines = [l for l in run.stdout.splitlines() if l.startswith("{")]
        cls.reports = json.loads(lines[-1]) if lines else {}
        cls.stderr = run.stderr

    def test_probe_finished(self):
        self.assertEqual(self.code, 0, self.stderr[-2000:])

    def test_commands_answer_with_values_and_failure_texts(self):
        self.assertEqual(self.reports.get("echo"), {"v": "quote \" and </script>"})
        self.assertEqual(self.reports.get("echo_window"), "main")
        self.assertEqual(self.reports.get("fail"), {"type": "string", "text": "Already sending."})
        self.assertIn("no_such_command", self.reports.get("unknown", ""))
        # A command answered later does not hold up the others.
        self.assertEqual(self.reports.get("inline_while_slow"), {"n": 1})
        self.assertEqual(self.reports.get("slow"), "late")

    def test_events_arrive_as_data_and_by_window(self):
        payload = {"text": "');alert(1);//</script>", "n": 3}
        self.assertEqual(self.reports.get("event"), payload)
        self.assertEqual(self.reports.get("overlay_event"), payload)
        self.assertEqual(self.reports.get("overlay_only"), payload)

    def test_policy_and_navigation(self):
        self.assertNotIn("inline_script_ran", self.reports)
        self.assertNotIn("inline_handler_ran", self.reports)
        self.assertEqual(self.reports.get("fetch"), "blocked")
        self.assertEqual(self.reports.get("open_file_url"), "refused")
        self.assertEqual(self.reports.get("after_navigation"), "tovrik://localhost/p/index")
        self.assertIs(self.reports.get("overlay_visible"), False)

    def test_only_the_capture_window_can_capture(self):
        # This desktop has no sound device and no screen-cast service: the requests fail before
        # any permission is asked ("Invalid constraint"), but never as refused; the overlay has
        # no capture at all.
        for key in ("main_mic", "main_screen"):
            self.assertIsInstance(self.reports.get(key), str, key)
            self.assertNotIn("NotAllowedError", self.reports[key], key)
            self.assertNotEqual(self.reports[key], "no capture", key)
        self.assertEqual(self.reports.get("overlay_capture"), "no capture")

    def test_work_posted_from_other_threads_runs_on_the_main_loop_only(self):
        self.assertEqual(self.reports.get("posted_before_loop"), "main")
        self.assertNotIn("posted_after_loop_ran", self.reports)


class WindowBeforeItsPageTest(unittest.TestCase):
    def test_a_dark_window_is_dark_before_its_page_draws(self):
        # The probe stops the web engine's processes before its page can draw a frame, so only the
        # shell's own painting is on screen.
        with Display() as display, tempfile.TemporaryDirectory() as scratch:
            out_path, err_path = os.path.join(scratch, "out"), os.path.join(scratch, "err")
            with open(out_path, "w") as out, open(err_path, "w") as err:
                probe = subprocess.Popen([PROBE, "--held-page"], env=probe_env(display), stdout=out, stderr=err)
            try:
                def find():
                    ids = display.run("xdotool", "search", "--onlyvisible", "--name", "^Probe$").stdout.split()
                    return ids[0] if ids else None
                win = wait_until(find, timeout=120)
                self.assertIsNotNone(win)
                self.pixel = None

                def dark():
                    r = display.run("import", "-window", win, "-depth", "8", "-crop", "1x1+400+300", "txt:-",
                                    timeout=60)
                    found = re.search(r"#([0-9A-Fa-f]{6})", r.stdout)
                    self.pixel = found.group(1).lower() if found else r.stderr
                    return self.pixel == "0f1014"
                self.assertTrue(wait_until(dark, timeout=60, step=0.5), f"the window shows {self.pixel}")
                probe.send_signal(signal.SIGTERM)
                self.assertEqual(probe.wait(120), 0)
            finally:
                held = []
                with open(err_path) as f:
                    for line in f:
                        if line.startswith("held"):
                            held = [int(p) for p in line.split()[1:]]
                if probe.poll() is None:
                    probe.kill()
                    probe.wait()
                # A probe that ended cleanly let them go on (they end with it); otherwise they are
                # still stopped.
                if probe.returncode != 0:
                    for pid in held:
                        try:
                            os.kill(pid, signal.SIGKILL)
                        except ProcessLookupError:
                            pass
            with open(out_path) as f:
                lines = [l for l in f.read().splitlines() if l.startswith("{")]
            self.assertGreaterEqual(json.loads(lines[-1]).get("held", 0), 1)



class PageDialogTest(unittest.TestCase):
    def test_confirmations_are_the_programs_own_dialogs_with_the_users_answer(self):
        with Display() as display, tempfile.TemporaryDirectory() as scratch:
            out_path = os.path.join(scratch, "out")
            with open(out_path, "w") as out:
                probe = subprocess.Popen([PROBE, "--confirm"], env=probe_env(display), stdout=out,
                                         stderr=subprocess.DEVNULL)
            try:
                main = wait_until(lambda: display.run("xdotool", "search", "--onlyvisible", "--name",
                                                      "^Probe$").stdout.split(), timeout=120)
                self.assertTrue(main)
                # Cancelled with Escape, then accepted with the default button.
                for key in ("Escape", "Return"):
                    dialog = display.search("--onlyvisible", "--name", "^Probe Dialogs$", timeout=60)
                    self.assertEqual(len(dialog), 1)
                    transient = display.run("xprop", "-id", dialog[0], "WM_TRANSIENT_FOR").stdout
                    self.assertEqual(int(transient.split("#")[-1], 16), int(main[0]), transient)
                    display.run("xdotool", "windowactivate", "--sync", dialog[0])
                    display.run("xdotool", "key", key)
                    self.assertTrue(wait_until(lambda: dialog[0] not in display.run(
                        "xdotool", "search", "--onlyvisible", "--name", "^Probe Dialogs$").stdout.split()))
                self.assertEqual(probe.wait(120), 0)
            finally:
                if probe.poll() is None:
                    probe.kill()
                    probe.wait()
            with open(out_path) as f:
                lines = [l for l in f.read().splitlines() if l.startswith("{")]
            reports = json.loads(lines[-1])
            self.assertIs(reports.get("first"), False)
            self.assertIs(reports.get("second"), True)

if __name__ == "__main__":
    PROBE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)

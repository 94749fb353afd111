"""The desktop shell's promises, checked with probe pages in a real web view."""
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import Display  # noqa: E402

PROBE = None


class ShellTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with Display() as display:
            env = display.env()
            env.update({"HOME": os.environ["HOME"], "NO_AT_BRIDGE": "1", "GSETTINGS_BACKEND": "memory"})
            if "DBUS_SESSION_BUS_ADDRESS" in os.environ:
                env["DBUS_SESSION_BUS_ADDRESS"] = os.environ["DBUS_SESSION_BUS_ADDRESS"]
            run = subprocess.run([PROBE], env=env, capture_output=True, text=True, timeout=60)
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

    def test_work_posted_from_other_threads_runs_on_the_main_loop_only(self):
        self.assertEqual(self.reports.get("posted_before_loop"), "main")
        self.assertNotIn("posted_after_loop_ran", self.reports)


if __name__ == "__main__":
    PROBE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)

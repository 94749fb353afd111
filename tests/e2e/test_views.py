"""What a player sees in the main window, read the way a screen reader reads it: the web view's
accessibility tree, driven with the real mouse and keyboard.

One run of the program against the fake Riot services serves all the tests, in their order: the
Overview after Analyze, the views opened from the sidebar, then every view's controls and the
crosshair cards from the keyboard. Screenshots of each view go to the screens folder (or
TSD_SCREEN_DIR).
"""
import os
import secrets
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import App, Display, wait_until  # noqa: E402
import a11y  # noqa: E402
import services  # noqa: E402

TOOLS = None
RIOT_ID = "Demo Player#EUW"
MATCHES = 12
# Sidebar entry -> the view's heading.
VIEWS = {"Overview": "Overview", "Matches": "Recent matches", "Breakdown": "Breakdown", "Monitor": "Monitor",
         "Crosshairs": "Crosshairs", "Buy Coach": "Buy Phase Coach", "Spike Timer": "Spike Timer",
         "Sensitivity": "Sensitivity", "Setup": "Setup"}
CROSSHAIRS = ["Classic Dot", "Small Cross", "Pro Cyan", "Dot + Cross", "Wide White", "Outer Brackets",
              "Center Dot (custom red)", "T-Cross"]
OVERVIEW_PANELS = ["Economy discipline", "Top weapons (kills)", "Clutch breakdown"]
# Roles a user operates; each needs a name of its own.
CONTROLS = {"push button", "toggle button", "check box", "radio button", "combo box", "entry", "password text",
            "spin button", "slider", "link", "switch", "list box"}


class ViewsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = Display().__enter__()
        cls.keyring = services.Keyring().__enter__()
        cls.data = tempfile.mkdtemp(prefix="tsd-e2e-views-")
        name, tag = RIOT_ID.split("#")
        services.generate_matches(TOOLS.gen, cls.data, count=MATCHES, name=name, tag=tag)
        cls.key = "RGAPI-e2e-" + secrets.token_hex(8)
        cls.fake = services.FakeRiot(TOOLS.fake, cls.data, TOOLS.port, TOOLS.pki, key=cls.key).start()
        cls.app = App(cls.display, TOOLS.app, extra_env=a11y.BRIDGE_ON)
        services.write_settings(cls.app.app_dir, {"riotId": RIOT_ID, "riotRegion": "eu"})
        services.set_secret(TOOLS.seed, "riotKey", cls.key)
        services.set_secret(TOOLS.seed, "token", "e2e-session")  # the page opens offline
        cls.app.start()
        # The first, saved-only analyze finds nothing to show.
        cls.app.wait_step("riot:analyze", timeout=300)
        cls.win = cls.app.window()
        cls.page = a11y.Page(cls.display, cls.app.proc.pid)
        cls.screens = os.environ.get("TSD_SCREEN_DIR") or os.path.join(os.getcwd(), "screens")
        cls.analyzed = False

    @classmethod
    def tearDownClass(cls):
        cls.app.cleanup()
        cls.fake.cleanup()
        shutil.rmtree(cls.data, ignore_errors=True)
        cls.keyring.__exit__(None, None, None)
        cls.display.__exit__(None, None, None)

    def tearDown(self):
        self.assertNotIn("app:js-error", self.app.steps())

    def shot(self, name):
        time.sleep(1)  # the tree changes before the window has drawn the change
        self.display.screenshot(self.win, os.path.join(self.screens, "views-" + name + ".png"))

    def open_view(self, label):
        self.page.click(self.page.wait_for("push button", label))
        return self.page.wait_for("heading", prefix=VIEWS[label])

    def analyze(self):
        """Presses Analyze and waits until the fake's matches are analysed."""
        before = self.app.steps().count("riot:analyze")
        self.open_view("Overview")
        self.page.click(self.page.wait_for("push button", "Analyze"))
        found = wait_until(lambda: self.app.steps().count("riot:analyze") > before, timeout=300)
        self.assertTrue(found, self.app.steps())
        self.page.wait_for("heading", "Coaching")
        type(self).analyzed = True

    def in_view(self, node):
        """Whether the object's top edge is inside the page's visible area."""
        _, top, _, height = self.page.viewport()
        return top <= node.box[1] < top + height

    def scroll_down(self, heading):
        """Turns the mouse wheel over the content column until `heading` has gone up out of sight."""
        x, y, w, h = self.page.viewport()
        self.display.run("xdotool", "mousemove", str(x + w * 2 // 3), str(y + h // 2))

        def gone():
            self.display.run("xdotool", "click", "--repeat", "5", "5")
            return not self.in_view(self.page.wait_for("heading", prefix=heading))
        self.assertTrue(wait_until(gone, timeout=60, step=0.2), f"{heading} does not scroll")

    def test_1_analyze_shows_the_overview_panels(self):
        for title in OVERVIEW_PANELS:
            self.assertEqual(self.page.find("heading", title), [], "a panel shows before any report")
        self.analyze()
        self.shot("overview-after-analyze")
        # The panels show with the report, with no other view opened in between.
        for title in OVERVIEW_PANELS:
            self.page.wait_for("heading", title, timeout=30)

    def test_2_a_view_opens_at_its_top(self):
        if not self.analyzed:
            self.analyze()  # a report makes the Overview taller than the window
        # At the smaller size every view of the round is taller than the window.
        self.display.run("xdotool", "windowsize", "--sync", self.win, "1000", "650")
        self.addCleanup(self.display.run, "xdotool", "windowsize", "--sync", self.win, "1180", "820")
        for away, to in (("Setup", "Overview"), ("Monitor", "Crosshairs"), ("Crosshairs", "Crosshairs")):
            with self.subTest(away=away, to=to):
                self.from_a_scrolled_view(away, to)

    def from_a_scrolled_view(self, away, to):
        """Scrolls `away` down, then opens `to` from the sidebar: it shows from its top."""
        self.open_view(away)
        self.scroll_down(away)
        self.shot(f"{away.lower()}-scrolled")
        self.open_view(to)

        def at_top():
            heading = self.page.wait_for("heading", prefix=to)
            return self.in_view(heading) and heading
        heading = wait_until(at_top, timeout=30, step=0.2)
        self.shot(f"{to.lower()}-after-{away.lower()}")
        self.assertTrue(heading, f"{to} after {away} opens scrolled: {self.page.find('heading', prefix=to)}")
        if to == "Overview":
            self.assertTrue(self.in_view(self.page.wait_for("push button", "Analyze")))

    def settled_controls(self):
        """The shown view's controls once two walks of the tree half a second apart agree: the web
        view fills in the objects of a view it has just shown in steps, its heading first."""
        seen = {}

        def settled():
            controls = [n for n in self.page.all() if n.role in CONTROLS]
            names = [(n.role, n.name) for n in controls]
            agree = bool(names) and names == seen.get("names")
            seen["names"], seen["controls"] = names, controls
            return agree
        wait_until(settled, timeout=60, step=0.5)
        return seen["controls"]

    def test_3_every_control_has_a_name(self):
        unnamed, roles = {}, set()
        for label in VIEWS:
            self.open_view(label)
            self.shot(label.lower().replace(" ", "-"))
            controls = self.settled_controls()
            roles.update(n.role for n in controls)
            nameless = [n for n in controls if not n.name.strip()]
            if nameless:
                unnamed[label] = nameless
        self.assertEqual(unnamed, {})
        # The views' switches, fields, lists and sliders were all looked at.
        self.assertLessEqual({"push button", "toggle button", "check box", "combo box", "entry", "password text",
                              "slider", "link"}, roles)

    def test_4_each_copy_button_is_named_by_its_crosshair(self):
        self.open_view("Crosshairs")
        copies = [n.name for n in self.page.all() if n.role == "push button" and n.name.startswith("Copy code")]
        self.assertEqual(copies, ["Copy code of " + name for name in CROSSHAIRS])

    def test_5_a_crosshair_card_opens_from_the_keyboard(self):
        self.open_view("Crosshairs")
        # From the search field, Tab reaches the first card, past the tag bar.
        self.page.click(self.page.wait_for("entry", "Search crosshairs"))
        wait_until(lambda: getattr(self.page.focused(), "name", None) == "Search crosshairs", timeout=30)

        def tab_to(name):
            for _ in range(60):
                self.page.key(self.win, "Tab")
                focused = wait_until(self.page.focused, timeout=10, step=0.1)
                if focused and focused.name == name:
                    return focused
            return None
        self.assertIsNotNone(tab_to(CROSSHAIRS[0]), f"Tab does not reach the card {CROSSHAIRS[0]}")

        for key, name in (("Return", CROSSHAIRS[0]), ("space", CROSSHAIRS[1])):
            self.page.key(self.win, key)
            opened = wait_until(lambda: self.page.find("dialog", name), timeout=30, step=0.2)
            self.shot("crosshair-dialog-" + key.lower())
            self.assertTrue(opened, f"{key} does not open {name}; focus on {self.page.focused()}")
            self.page.key(self.win, "Escape")
            self.assertTrue(wait_until(lambda: not self.page.find("dialog"), timeout=30), "Escape leaves it open")
            # Back on the card it was opened from; the next card is one copy button further.
            self.assertEqual(wait_until(lambda: getattr(self.page.focused(), "name", None) == name,
                                        timeout=30), True)
            if key == "Return":
                self.assertIsNotNone(tab_to(CROSSHAIRS[1]))


if __name__ == "__main__":
    TOOLS, rest = services.parse_tools(sys.argv[1:])
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)

"""The program in a Wayland session: a headless weston with Xwayland, as GNOME and KDE start one.

Started with both WAYLAND_DISPLAY and DISPLAY, both windows are X windows of the program on the
Xwayland display, where games under Wine or Proton are too; the overlay that a match opens lets
every click through. Started without an X display that answers (or with a GDK_BACKEND of the
user's that picks Wayland), the program still starts, opens the overlay for a match and ends
cleanly. Headless weston has no seat, so no pointer can click here (Xwayland drops such
clicks): click-through is read from the overlay's X input shape.
"""
import argparse
import ctypes
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
import uuid

sys.path.insert(0, os.path.dirname(__file__))
from harness import App, Display, read_png, wait_until  # noqa: E402
import services  # noqa: E402

TOOLS = None
IN_MATCH = {"sessionLoopState": "INGAME", "matchMap": "/Game/Maps/Ascent/Ascent", "queueId": "competitive",
            "partyOwnerMatchScoreAllyTeam": 5, "partyOwnerMatchScoreEnemyTeam": 3}
SOCKET = "tsd-wayland"


class Weston(Display):
    """weston on its headless backend with its Xwayland module: weston takes the first free X
    display number, says which in its log, and starts Xwayland when the first X client comes."""

    def __init__(self):
        super().__init__(window_manager=False)
        self.runtime = None

    def __enter__(self):
        self.runtime = tempfile.mkdtemp(prefix="tsd-wayland-run-")
        # Weston takes the first X display number whose lock file names no live process and
        # replaces the socket of that number in /tmp/.X11-unix. From a PID namespace of our own
        # every other server's lock looks stale: so in the mount namespace that comes with it,
        # that folder is our own.
        os.makedirs("/tmp/.X11-unix", mode=0o1777, exist_ok=True)
        if os.environ.get("TSD_E2E_PIDNS"):
            subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp/.X11-unix"],
                           check=True, capture_output=True)
        log = os.path.join(self.runtime, "weston.log")
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": os.environ["HOME"],
               "XDG_RUNTIME_DIR": self.runtime}
        # The session's server, which Display's end stops.
        self.xvfb = subprocess.Popen(["weston", "--backend=headless-backend.so", "--xwayland", "--no-config",
                                      f"--socket={SOCKET}", f"--log={log}", "--width=1600", "--height=1000",
                                      "--idle-time=0"],
                                     env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def listening():
            found = re.search(r"xserver listening on display (:\d+)", services.read_text(log))
            return found and os.path.exists(os.path.join(self.runtime, SOCKET)) and found.group(1)
        wait_until(lambda: listening() or self.xvfb.poll() is not None, timeout=120, step=0.2)
        self.name = listening()
        if not self.name:
            said = services.read_text(log)[-2000:]
            self.__exit__(None, None, None)
            raise RuntimeError("weston did not come up with an X display: " + said)
        return self

    def env(self):
        return dict(super().env(), WAYLAND_DISPLAY=SOCKET, XDG_RUNTIME_DIR=self.runtime)

    def __exit__(self, *exc):
        super().__exit__(*exc)
        shutil.rmtree(self.runtime, ignore_errors=True)


NO_ERROR_EXIT = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda dpy, error: 0)


def input_rectangles(display_name, window):
    """The number of rectangles of the X input shape of `window` and of each of its ancestors
    below the root (a window without an input shape of its own counts as its one rectangle)."""
    x11 = ctypes.CDLL("libX11.so.6")
    xext = ctypes.CDLL("libXext.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                               ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p),
                               ctypes.POINTER(ctypes.c_uint)]
    x11.XSetErrorHandler.argtypes = [ctypes.c_void_p]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xext.XShapeGetRectangles.restype = ctypes.c_void_p
    xext.XShapeGetRectangles.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                                         ctypes.POINTER(ctypes.c_int)]
    # A window gone meanwhile is an X error, which Xlib's own handler answers by ending the process.
    x11.XSetErrorHandler(NO_ERROR_EXIT)
    dpy = x11.XOpenDisplay(display_name.encode())
    if not dpy:
        raise AssertionError(f"cannot open {display_name}")
    counts = []
    try:
        win = int(window)
        while True:
            root, parent, children, n = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p(), ctypes.c_uint()
            if not x11.XQueryTree(dpy, win, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children),
                                  ctypes.byref(n)):
                raise AssertionError(f"window {win:#x} went away")
            if children:
                x11.XFree(children)
            count, ordering = ctypes.c_int(), ctypes.c_int()
            rects = xext.XShapeGetRectangles(dpy, win, 2, ctypes.byref(count), ctypes.byref(ordering))  # ShapeInput
            if rects:
                x11.XFree(rects)
            counts.append(count.value)
            if parent.value == root.value:
                return counts
            win = parent.value
    finally:
        x11.XCloseDisplay(dpy)


def colours(display, window):
    """The colours of the window's pixels on the screen."""
    path = os.path.join(os.getcwd(), "screens", "wayland-overlay.png")
    display.screenshot(window, path)
    _, _, raw = read_png(path)
    return [raw[i:i + 3] for i in range(0, len(raw), 3 * 97)]


class WaylandTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = Weston().__enter__()
        cls.keyring = services.Keyring().__enter__()
        # A stored session the unreachable service cannot check: the page opens offline.
        services.set_secret(TOOLS.seed, "token", "e2e-session")

    @classmethod
    def tearDownClass(cls):
        cls.keyring.__exit__(None, None, None)
        cls.session.__exit__(None, None, None)

    def start_in_match(self, env):
        """The program with the live view on and `env` (a None value: not set), up to "app:ready";
        then a match starts, which opens the overlay."""
        home = tempfile.mkdtemp(prefix="tsd-home-")
        matches = tempfile.mkdtemp(prefix="tsd-wayland-matches-")
        self.addCleanup(shutil.rmtree, matches, True)
        live = services.FakeLive(TOOLS.client_fake, os.path.join(home, ".local", "share"), TOOLS.services_port,
                                 TOOLS.pki, matches, str(uuid.uuid4())).start()
        self.addCleanup(live.cleanup)
        app = App(self.session, TOOLS.app, home=home, extra_env=env)
        self.addCleanup(app.cleanup)
        services.write_settings(app.app_dir, {"liveEnabled": True, "riotRegion": "eu"})
        app.start()
        app.wait_step("app:ready")
        live.set_game(IN_MATCH)
        self.assertTrue(wait_until(lambda: any(r["step"] == "overlay:toggle" and r["visible"]
                                               for r in app.records()), timeout=60), app.steps())
        return app, live

    def stop(self, app, live):
        """A termination signal ends the program as closing its main window does."""
        app.proc.send_signal(signal.SIGTERM)
        self.assertEqual(app.wait_exit(), 0, app.output())
        self.assertIn("app:exit", app.steps())
        live.stop()

    def test_with_xwayland_both_windows_are_x_windows_and_the_overlay_lets_clicks_through(self):
        app, live = self.start_in_match({})
        main = app.window(timeout=30)
        self.assertIsNotNone(main, "the main window is not on the X display")
        self.assertIn(main, app.windows())
        self.assertEqual([r["ok"] for r in app.records() if r["step"] == "hotkey:register"], [True])

        # The overlay: an X window of the program, drawn, that takes no pointer input.
        def overlay():
            for w in app.windows(visible=True):
                if w != main and "Geometry: 320x580" in self.session.run("xdotool", "getwindowgeometry", w).stdout:
                    return w
            return None
        shown = wait_until(overlay, timeout=30)
        self.assertIsNotNone(shown, "the overlay is not on the X display")
        self.assertTrue(wait_until(lambda: set(input_rectangles(self.session.name, shown)) == {0}, timeout=30),
                        input_rectangles(self.session.name, shown))
        self.assertTrue(wait_until(lambda: len(set(colours(self.session, shown))) > 8, timeout=30),
                        "the overlay's page is not on the screen")
        self.assertNotIn("not on an X display", app.output())
        self.stop(app, live)

    def test_without_an_x_display_the_program_starts_runs_and_ends(self):
        self.assertFalse(os.path.exists("/tmp/.X11-unix/X65432"))
        # The hotkey grabs keys on any X display that answers, windows or not.
        for label, env, hotkey in (("no X display", {"DISPLAY": None}, False),
                                   ("an X display that does not answer", {"DISPLAY": ":65432"}, False),
                                   ("the user's GDK_BACKEND", {"GDK_BACKEND": "wayland"}, True)):
            with self.subTest(label):
                app, live = self.start_in_match(env)
                try:
                    self.assertEqual([r["ok"] for r in app.records() if r["step"] == "hotkey:register"], [hotkey])
                    self.assertEqual(app.windows(), [])  # no window of it on the X display
                    self.assertIn("not on an X display", app.output())
                finally:
                    self.stop(app, live)

if __name__ == "__main__":
    # The program ends processes by name at exit: only those of a PID namespace of its own.
    if not os.environ.get("TSD_E2E_PIDNS") and subprocess.run(
            ["unshare", "--pid", "--fork", "--mount-proc", "true"], capture_output=True).returncode == 0:
        os.environ["TSD_E2E_PIDNS"] = "1"
        os.execvp("unshare", ["unshare", "--pid", "--fork", "--mount-proc", sys.executable] + sys.argv)
    parser = argparse.ArgumentParser()
    for name in ("app", "seed", "pki", "client-fake"):
        parser.add_argument("--" + name, required=True, type=os.path.abspath)
    parser.add_argument("--services-port", type=int, required=True)
    TOOLS, rest = parser.parse_known_args(sys.argv[1:])
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)

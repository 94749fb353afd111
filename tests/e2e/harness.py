"""Runs the real programs under a virtual display for end-to-end tests.

Each Display is an Xvfb server with a window manager (openbox unless a test asks for another); each App is one run of
tovrik-sightdeck with a throw-away HOME. Output goes to files, never pipes, so no helper process
can keep a test runner waiting.

Every wait polls for the state it awaits. The limits are far beyond what an idle machine needs:
a loaded two-core machine takes many times longer to start the program and its web processes, and
a limit only costs time when a test fails.
"""
import json
import os
import random
import shutil
import signal
import subprocess
import tempfile
import time


# A SnapKey.exe that is a shell script, as Linux users often have it: it starts a helper as its
# child and one cut loose from it, and writes the three process ids to $SNAPKEY_PIDS.
SNAPKEY_SCRIPT = """#!/bin/sh
( sleep 1000 & echo "$!" >> "$SNAPKEY_PIDS" )
sleep 1000 &
echo "$$ $!" >> "$SNAPKEY_PIDS"
wait
"""


def wait_until(predicate, timeout=60.0, step=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def process_ended(pid):
    """Whether the process has ended: gone, a zombie that its parent has not reaped yet, or one
    being reaped ("X" shows for the moment between its reaping and its going)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            text = f.read()
    except FileNotFoundError:
        return True
    return text[text.rindex(")") + 2] in "ZX"


def end_process(proc, grace=30.0):
    """Asks a helper process to end, then kills it when it has not ended after `grace` seconds."""
    if proc and proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


# The window managers a display may run, as players' desktops do: a bare one, GNOME's and KDE's
# (on X11; KWin without compositing, which it cannot do well under Xvfb).
WINDOW_MANAGERS = {
    "openbox": (["openbox"], {}),
    "mutter": (["mutter", "--x11", "--replace"], {}),
    "kwin": (["kwin_x11", "--replace"], {"KWIN_COMPOSE": "N"}),
}


class Display:
    def __init__(self, window_manager=True, server_args=()):
        # True: openbox; else a name of WINDOW_MANAGERS, or False for none.
        self.window_manager = "openbox" if window_manager is True else window_manager
        # Without -noreset the server resets when its last client leaves and drops connections it
        # has just accepted: a short-lived xdotool ending as the window manager connects took it down.
        self.server_args = list(server_args)
        self.xvfb = None
        self.wm = None
        self.wm_bus = None
        self.name = None

    def __enter__(self):
        # Display numbers are claimed through lock files in the shared /tmp, which a server in a
        # PID namespace of its own takes for stale; every server asking for the first free number
        # would meet there. So each display asks for a number of its own at random, and another
        # when that one is taken.
        for _ in range(20):
            number = random.randrange(1000, 50000)
            r, w = os.pipe()
            self.xvfb = subprocess.Popen(
                ["Xvfb", f":{number}", "-displayfd", str(w), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                 "-noreset"] + self.server_args,
                pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(w)
            ready = b""  # the number once the server listens; nothing when it failed
            with os.fdopen(r, "rb") as pipe:
                while not ready.endswith(b"\n"):
                    chunk = pipe.read(1)
                    if not chunk:
                        break
                    ready += chunk
            if ready.strip() == str(number).encode():
                break
            end_process(self.xvfb)
        else:
            raise RuntimeError("no virtual display could be started")
        self.name = f":{number}"
        if self.window_manager:
            command, extra = WINDOW_MANAGERS[self.window_manager]
            env = dict(self.env(), **extra)
            if self.window_manager != "openbox":
                # A session bus of its own, where nothing can be started: the desktop's services
                # (KWin asks for its shortcut daemon again and again) stay out of the test's session.
                self.wm_bus = PrivateBus().__enter__()
                env.update(DBUS_SESSION_BUS_ADDRESS=self.wm_bus.address, XDG_RUNTIME_DIR=self.wm_bus.dir,
                           HOME=self.wm_bus.dir)
            self.wm = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if not wait_until(lambda: subprocess.run(["wmctrl", "-m"], env=self.env(),
                                                     capture_output=True).returncode == 0, timeout=120) \
                    or not self.wm_shows_windows():
                self.__exit__(None, None, None)
                raise RuntimeError("the window manager did not come up")
        return self

    def wm_shows_windows(self):
        """Waits until the window manager shows a window that asks to be shown. wmctrl finds
        openbox once it has announced itself, a moment before it handles such requests: a window
        that asked in that moment was never shown. So a probe window (xev's) asks again until it
        is shown, then goes."""
        probe = subprocess.Popen(["xev", "-name", "tsd-wm-probe", "-event", "structure"], env=self.env(),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def shown():
            if self.run("xdotool", "search", "--onlyvisible", "--name", "^tsd-wm-probe$", timeout=30).returncode == 0:
                return True
            for window in self.run("xdotool", "search", "--name", "^tsd-wm-probe$", timeout=30).stdout.split():
                self.run("xdotool", "windowmap", window, timeout=30)
            return False
        try:
            return wait_until(shown, timeout=120, step=0.5)
        finally:
            end_process(probe)

    def env(self):
        return {"DISPLAY": self.name, "PATH": os.environ.get("PATH", "/usr/bin:/bin")}

    def run(self, *args, timeout=120, **kw):
        """Runs an X tool on this display; one that hangs fails the test instead of holding it up."""
        return subprocess.run(list(args), env=self.env(), capture_output=True, text=True, timeout=timeout, **kw)

    def search(self, *args, timeout=60.0):
        """The ids of the windows `xdotool search ARGS` finds, waiting until there is one. A search
        that ends in an X error (a window went away while it looked) is made again."""
        def found():
            r = self.run("xdotool", "search", *args, timeout=30)
            return r.stdout.split() if r.returncode == 0 else None
        return wait_until(found, timeout=timeout) or []

    def start_xev(self, scratch, geometry, events, name="Event Tester"):
        """xev standing in for the game: its process, its window id and the file of what it printed."""
        out = os.path.join(scratch, "xev.txt")
        args = ["stdbuf", "-oL", "xev"] + (["-geometry", geometry] if geometry else [])
        if name != "Event Tester":
            args += ["-name", name]
        for event in events:
            args += ["-event", event]
        with open(out, "wb") as f:
            proc = subprocess.Popen(args, env=self.env(), stdout=f, stderr=subprocess.DEVNULL)
        ids = self.search("--onlyvisible", "--name", f"^{name}$")
        if not ids:
            end_process(proc)
            raise AssertionError("xev has no window")
        return proc, ids[0], out

    def screenshot(self, window_id, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        self.run("import", "-window", window_id, path, timeout=120)

    def __exit__(self, *exc):
        for p in (self.wm, self.xvfb):
            end_process(p)
        if self.wm_bus:
            self.wm_bus.__exit__(None, None, None)


def read_png(path):
    """A PNG file as (width, height, RGB bytes)."""
    size = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, text=True, check=True)
    width, height = (int(v) for v in size.stdout.split())
    raw = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
    return width, height, raw


def pixels(display, window, path):
    """The window's screenshot as (width, height, RGB bytes)."""
    display.screenshot(window, path)
    return read_png(path)


class PrivateBus:
    """A session bus of its own whose only activatable service is `services` (name -> command).

    With no services nothing answers for the Secret Service; a command that never claims its name
    leaves a caller waiting on the activation."""

    def __init__(self, services=None):
        self.services = services or {}
        self.dir = None
        self.proc = None
        self.address = None

    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix="tsd-bus-")
        service_dir = os.path.join(self.dir, "services")
        os.mkdir(service_dir)
        for name, command in self.services.items():
            with open(os.path.join(service_dir, name + ".service"), "w") as f:
                f.write(f"[D-BUS Service]\nName={name}\nExec={command}\n")
        config = os.path.join(self.dir, "bus.conf")
        with open(config, "w") as f:
            f.write(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={self.dir}</listen>
  <auth>EXTERNAL</auth>
  <servicedir>{service_dir}</servicedir>
  <limit name="service_start_timeout">60000</limit>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
""")
        r, w = os.pipe()
        self.proc = subprocess.Popen(["dbus-daemon", "--nofork", "--config-file", config, f"--print-address={w}"],
                                     pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as pipe:
            self.address = pipe.readline().strip()
        if not self.address:
            self.__exit__(None, None, None)
            raise RuntimeError("the private bus did not start")
        return self

    def __exit__(self, *exc):
        end_process(self.proc)
        if self.dir:
            shutil.rmtree(self.dir, ignore_errors=True)


class UnlockedKeyring:
    """gnome-keyring serving the Secret Service on `bus` (one with an "address"), its login keyring
    created and unlocked with a throw-away password; set_secret / get_secret go through the
    program's own credential code in the e2e_seed tool, when one is given."""

    def __init__(self, bus, seed=None):
        self.bus = bus
        self.seed = seed
        self.dir = None
        self.proc = None

    def env(self):
        return dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.bus.address)

    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix="tsd-keyring-")
        run = os.path.join(self.dir, "run")
        os.mkdir(run, 0o700)
        env = dict(self.env(), HOME=self.dir, XDG_RUNTIME_DIR=run, XDG_DATA_HOME=os.path.join(self.dir, "data"))
        self.proc = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                                     env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.proc.stdin.write(b"test")
        self.proc.stdin.close()

        def serving():
            r = subprocess.run(["dbus-send", f"--bus={self.bus.address}", "--print-reply",
                                "--dest=org.freedesktop.DBus", "/", "org.freedesktop.DBus.NameHasOwner",
                                "string:org.freedesktop.secrets"], capture_output=True, text=True, timeout=60)
            return self.proc.poll() is None and "boolean true" in r.stdout

        if not wait_until(serving, timeout=120):
            self.__exit__(None, None, None)
            raise RuntimeError("the Secret Service did not come up")
        return self

    def set_secret(self, service, user, value):
        subprocess.run([self.seed, "secret-set", user, service], input=value + "\n", text=True, env=self.env(),
                       check=True, capture_output=True, timeout=120)

    def get_secret(self, service, user):
        r = subprocess.run([self.seed, "secret-get", user, service], text=True, capture_output=True,
                           env=self.env(), timeout=120)
        return r.stdout.rstrip("\n") if r.returncode == 0 else None

    def __exit__(self, *exc):
        end_process(self.proc)
        if self.dir:
            shutil.rmtree(self.dir, ignore_errors=True)


class App:
    """One run of the main program with its own HOME."""

    def __init__(self, display, exe, home=None, extra_env=None):
        self.display = display
        self.exe = exe
        self.home = home or tempfile.mkdtemp(prefix="tsd-home-")
        self.extra_env = extra_env or {}
        self.proc = None
        self.out = os.path.join(self.home, "stdout.txt")

    @property
    def app_dir(self):
        return os.path.join(self.home, ".config", "net.tovrik.sightdeck")

    def env(self):
        env = self.display.env()
        env.update({"HOME": self.home, "NO_AT_BRIDGE": "1", "GSETTINGS_BACKEND": "memory"})
        for key in ("DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"):
            if key in os.environ:
                env[key] = os.environ[key]
        for key, value in self.extra_env.items():
            if value is None:
                env.pop(key, None)  # None: not in the program's environment at all
            else:
                env[key] = value
        return env

    def start(self):
        with open(self.out, "wb") as out:
            self.proc = subprocess.Popen([self.exe], env=self.env(), stdout=out, stderr=subprocess.STDOUT,
                                         stdin=subprocess.DEVNULL, start_new_session=True)
        return self

    def records(self):
        path = os.path.join(self.app_dir, "logs", "app.log")
        try:
            with open(path, encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def steps(self):
        return [r["step"] for r in self.records()]

    def wait_step(self, step, timeout=180.0):
        found = wait_until(lambda: [r for r in self.records() if r["step"] == step], timeout=timeout)
        if not found:
            raise AssertionError(f"no {step!r} record; log: {self.steps()}; output: {self.output()}")
        return found[0]

    def run_state(self):
        try:
            with open(os.path.join(self.app_dir, "run-state.json"), encoding="utf-8") as f:
                return json.load(f)
        except (FileNotFoundError, json.JSONDecodeError):
            return None

    def window(self, title="Tovrik Sightdeck", visible=True, timeout=60.0):
        ids = self.display.search(*(["--onlyvisible"] if visible else []), "--name", f"^{title}$", timeout=timeout)
        return ids[0] if ids else None

    def close_main(self):
        self.display.run("wmctrl", "-c", "Tovrik Sightdeck")

    def windows(self, visible=False):
        """X window ids of this run's top-level windows."""
        args = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + ["--pid", str(self.proc.pid)]
        for _ in range(5):  # a window going away during the search is an X error: look again
            r = self.display.run(*args)
            if r.returncode == 0 or "X Error" not in r.stderr:
                return r.stdout.split()
        return r.stdout.split()

    def wait_exit(self, timeout=120.0):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def output(self):
        try:
            with open(self.out, encoding="utf-8", errors="replace") as f:
                return f.read()[-4000:]
        except FileNotFoundError:
            return ""

    def stop(self):
        if self.proc and self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
                self.proc.wait(30)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                try:
                    os.killpg(self.proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.home, ignore_errors=True)

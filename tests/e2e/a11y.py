"""The main window's page as a screen reader sees it: the web view's AT-SPI tree.

The program runs with the toolkit's accessibility bridge on (the harness turns it off by default)
and reaches the accessibility bus through the test's D-Bus session, which starts the bus on demand.
Objects that the page does not display (class `hidden`) are not in the tree at all.
"""
import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

from harness import wait_until  # noqa: E402

# The program's environment for a run read through its accessibility tree.
BRIDGE_ON = {"NO_AT_BRIDGE": None}


class Node:
    """One accessible object, read once: role, name, states and its place on the screen."""

    def __init__(self, obj):
        self.obj = obj
        self.role = obj.get_role_name()
        self.name = obj.get_name() or ""
        states = obj.get_state_set()
        self.focused = states.contains(Atspi.StateType.FOCUSED)
        self.showing = states.contains(Atspi.StateType.SHOWING)
        try:
            r = obj.get_extents(Atspi.CoordType.SCREEN)
            self.box = (r.x, r.y, r.width, r.height)
        except Exception:  # an object without a place (no component)
            self.box = None

    def centre(self):
        x, y, w, h = self.box
        return x + w // 2, y + h // 2

    def __repr__(self):
        return f"<{self.role} {self.name!r} {self.box}{' focused' if self.focused else ''}>"


def application(pid, timeout=120.0):
    """The program's accessible application, once it has registered."""
    def find():
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            try:
                if app is not None and app.get_process_id() == pid:
                    return app
            except Exception:  # an application that went away while we looked
                continue
        return None
    return wait_until(find, timeout=timeout, step=0.5)


def document(app):
    """The page's document in the main window, or None before it is in the tree."""
    stack = [app]
    while stack:
        obj = stack.pop()
        try:
            if obj.get_role() == Atspi.Role.DOCUMENT_WEB:
                return obj
            stack.extend(c for c in (obj.get_child_at_index(i) for i in range(obj.get_child_count())) if c)
        except Exception:
            continue
    return None


def nodes(root):
    """Every object under `root`, in document order."""
    out = []

    def walk(obj):
        try:
            out.append(Node(obj))
            for i in range(obj.get_child_count()):
                child = obj.get_child_at_index(i)
                if child is not None:
                    walk(child)
        except Exception:  # a part of the page that changed under the walk
            pass
    walk(root)
    return out


class Page:
    """The page of one run of the main program, through its accessibility tree."""

    def __init__(self, display, pid):
        self.display = display
        app = application(pid)
        if app is None:
            raise AssertionError("the program did not register with the accessibility bus")
        self.doc = wait_until(lambda: document(app), timeout=120, step=0.5)
        if self.doc is None:
            raise AssertionError("the page's document is not in the accessibility tree")

    def all(self):
        return nodes(self.doc)

    def find(self, role, name=None, prefix=None):
        return [n for n in self.all() if n.role == role and (name is None or n.name == name)
                and (prefix is None or n.name.startswith(prefix))]

    def wait_for(self, role, name=None, prefix=None, timeout=120.0):
        found = wait_until(lambda: self.find(role, name, prefix), timeout=timeout, step=0.2)
        if not found:
            raise AssertionError(f"no {role} {name or prefix!r}; page: {[n for n in self.all() if n.name]}")
        return found[0]

    def focused(self):
        """The object with the keyboard focus inside the page (the document itself counts as focused)."""
        return next((n for n in reversed(self.all()[1:]) if n.focused), None)

    def viewport(self):
        """The page's area on the screen (x, y, width, height)."""
        return Node(self.doc).box

    def click(self, node):
        """A real mouse click at the middle of the object."""
        x, y = node.centre()
        self.display.run("xdotool", "mousemove", str(x), str(y), "click", "1")

    def key(self, window, *keys):
        self.display.run("xdotool", "windowactivate", "--sync", window)
        self.display.run("xdotool", "key", "--clearmodifiers", *keys)

// Another X client that holds a key: grabs one key with the given modifiers on the root window,
// prints "grabbed" (or "failed") and keeps the grab until it is ended.
//
//   x_grab_key <keysym name> [shift] [control] [alt]
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {
bool failed = false;
int on_error(Display*, XErrorEvent*) {
    failed = true;
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 1;
    unsigned mods = 0;
    for (int i = 2; i < argc; ++i) {
        if (!std::strcmp(argv[i], "shift")) mods |= ShiftMask;
        if (!std::strcmp(argv[i], "control")) mods |= ControlMask;
        if (!std::strcmp(argv[i], "alt")) mods |= Mod1Mask;
    }
    const KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(argv[1]));
    XSetErrorHandler(on_error);
    if (code) XGrabKey(dpy, code, mods, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync);
    XSync(dpy, False);
    std::puts(code && !failed ? "grabbed" : "failed");
    std::fflush(stdout);
    for (;;) {
        XEvent ev;
        XNextEvent(dpy, &ev);
    }
}

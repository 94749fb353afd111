// A tiny X client for the input tests, on the display of $DISPLAY:
//   x_test_client grab          holds an active keyboard and pointer grab on a full-screen window of
//                               its own, as a full-screen game does; prints "grabbed", then one line
//                               per key press ("key <keycode>") and button press ("button <n>")
//                               it gets, until it is ended
//   x_test_client swap <a> <b>  swaps the keys that type the keysyms <a> and <b> (unshifted), then
//                               prints "swapped" and ends
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

int grab(Display* dpy) {
    const int screen = DefaultScreen(dpy);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.event_mask = KeyPressMask | ButtonPressMask;
    Window win = XCreateWindow(dpy, RootWindow(dpy, screen), 0, 0, DisplayWidth(dpy, screen),
                               DisplayHeight(dpy, screen), 0, CopyFromParent, InputOutput, CopyFromParent,
                               CWOverrideRedirect | CWEventMask, &attrs);
    XMapRaised(dpy, win);
    XSync(dpy, False);
    bool keyboard = false, pointer = false;
    for (int i = 0; i < 200 && !(keyboard && pointer); ++i) {
        if (!keyboard)
            keyboard = XGrabKeyboard(dpy, win, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
        if (!pointer)
            pointer = XGrabPointer(dpy, win, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, win, None,
                                   CurrentTime) == GrabSuccess;
        if (!(keyboard && pointer)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!keyboard || !pointer) {
        std::fprintf(stderr, "x_test_client: no grab\n");
        return 1;
    }
    std::printf("grabbed\n");
    std::fflush(stdout);
    for (;;) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type == KeyPress) std::printf("key %u\n", ev.xkey.keycode);
        if (ev.type == ButtonPress) std::printf("button %u\n", ev.xbutton.button);
        std::fflush(stdout);
    }
}

int swap(Display* dpy, const char* a, const char* b) {
    const KeySym sa = XStringToKeysym(a), sb = XStringToKeysym(b);
    const KeyCode ca = XKeysymToKeycode(dpy, sa), cb = XKeysymToKeycode(dpy, sb);
    if (sa == NoSymbol || sb == NoSymbol || !ca || !cb) {
        std::fprintf(stderr, "x_test_client: unknown key\n");
        return 1;
    }
    int per = 0;
    KeySym* ka = XGetKeyboardMapping(dpy, ca, 1, &per);
    std::vector<KeySym> row_a(ka, ka + per);
    XFree(ka);
    KeySym* kb = XGetKeyboardMapping(dpy, cb, 1, &per);
    std::vector<KeySym> row_b(kb, kb + per);
    XFree(kb);
    XChangeKeyboardMapping(dpy, ca, per, row_b.data(), 1);
    XChangeKeyboardMapping(dpy, cb, per, row_a.data(), 1);
    XSync(dpy, False);
    std::printf("swapped\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "x_test_client: no display\n");
        return 1;
    }
    int status = 2;
    if (argc == 2 && std::strcmp(argv[1], "grab") == 0) status = grab(dpy);
    else if (argc == 4 && std::strcmp(argv[1], "swap") == 0) status = swap(dpy, argv[2], argv[3]);
    else std::fprintf(stderr, "usage: x_test_client grab | swap <keysym> <keysym>\n");
    XCloseDisplay(dpy);
    return status;
}

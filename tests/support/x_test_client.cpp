// A tiny X client for the input tests, on the display of $DISPLAY:
//   x_test_client grab          holds an active keyboard and pointer grab on a full-screen window of
//                               its own, as a full-screen game does; prints "grabbed", then one line
//                               per key or button press it gets, with the server's time of the
//                               event in ms ("key <keycode> <keysym> <time>", "button <n> <time>"),
//                               until it is ended
//   x_test_client fullscreen <kind>
//                               a game's window the window manager keeps, filled with pure blue,
//                               full screen in one of three kinds: "state" asks the manager for its
//                               full-screen state (_NET_WM_STATE_FULLSCREEN), "borderless" is an
//                               undecorated window the size of the screen ("windowed full
//                               screen"), "unmanaged" a screen-sized window the manager does not
//                               manage, which takes the focus itself (as Wine's unmanaged windows
//                               do); prints "mapped <window id>" once it is on screen, then one
//                               line per key or button press it gets, as grab does
//   x_test_client close <window>
//                               asks the window (an id) to close, as a window manager's close
//                               button does: a WM_DELETE_WINDOW message
//   x_test_client swap <a> <b>  swaps the keys that type the keysyms <a> and <b> (unshifted), then
//                               prints "swapped" and ends
//   x_test_client play <step>…  plays input through XTEST; steps are "keydown <keysym>",
//                               "keyup <keysym>", "key <keycode>" (a press and a release, in
//                               whatever layout group is in use), "click <button>",
//                               "mousedown <button>", "mouseup <button>" and "sleep <seconds>".
//                               Each sleep ends on a
//                               deadline counted from the first step, not from when the last one
//                               happened to be sent, and the player runs at real-time priority
//                               when it may, so a loaded machine does not stretch the gaps
//   x_test_client group <n>     locks the keyboard to layout group <n> (0 is the first), as a
//                               desktop's layout switcher does, then ends
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <sched.h>
#include <sys/mman.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

[[noreturn]] void print_presses(Display* dpy) {
    for (;;) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type == KeyPress) {
            const char* name = XKeysymToString(XLookupKeysym(&ev.xkey, 0));
            std::printf("key %u %s %lu\n", ev.xkey.keycode, name ? name : "-", ev.xkey.time);
        }
        if (ev.type == ButtonPress) std::printf("button %u %lu\n", ev.xbutton.button, ev.xbutton.time);
        if (ev.type == MapNotify) std::printf("mapped 0x%lx\n", ev.xmap.window);
        std::fflush(stdout);
    }
}

int grab(Display* dpy) {
    const int screen = DefaultScreen(dpy);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.event_mask = KeyPressMask | ButtonPressMask;
    Window win =
        XCreateWindow(dpy, RootWindow(dpy, screen), 0, 0, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen), 0,
                      CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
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
    print_presses(dpy);
}

int fullscreen(Display* dpy, const std::string& kind) {
    if (kind != "state" && kind != "borderless" && kind != "unmanaged") {
        std::fprintf(stderr, "x_test_client: unknown full-screen kind %s\n", kind.c_str());
        return 2;
    }
    const int screen = DefaultScreen(dpy);
    XColor blue{};
    blue.blue = 0xffff;
    blue.flags = DoRed | DoGreen | DoBlue;
    XAllocColor(dpy, DefaultColormap(dpy, screen), &blue);
    XSetWindowAttributes attrs{};
    attrs.background_pixel = blue.pixel;
    attrs.event_mask = KeyPressMask | ButtonPressMask | StructureNotifyMask;
    attrs.override_redirect = kind == "unmanaged";
    Window win = XCreateWindow(dpy, RootWindow(dpy, screen), 0, 0, DisplayWidth(dpy, screen),
                               DisplayHeight(dpy, screen), 0, CopyFromParent, InputOutput, CopyFromParent,
                               CWBackPixel | CWEventMask | CWOverrideRedirect, &attrs);
    XStoreName(dpy, win, "Game");
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = True;
    XSetWMHints(dpy, win, &hints);
    XSizeHints size{};
    size.flags = USPosition | USSize;
    size.width = DisplayWidth(dpy, screen);
    size.height = DisplayHeight(dpy, screen);
    XSetWMNormalHints(dpy, win, &size);
    if (kind == "state") {
        // Set before the window is mapped, as the manager reads it then.
        Atom state = XInternAtom(dpy, "_NET_WM_STATE_FULLSCREEN", False);
        XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&state), 1);
    } else if (kind == "borderless") {
        // The Motif hints' decorations field, empty: no title bar, no border.
        long motif[5] = {2, 0, 0, 0, 0};
        Atom atom = XInternAtom(dpy, "_MOTIF_WM_HINTS", False);
        XChangeProperty(dpy, win, atom, atom, 32, PropModeReplace, reinterpret_cast<unsigned char*>(motif), 5);
    }
    XMapRaised(dpy, win);
    // Nobody else gives an unmanaged window the focus; it is mapped at once, so it may take it now.
    if (kind == "unmanaged") {
        XSync(dpy, False);
        XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
    }
    XFlush(dpy);
    print_presses(dpy);
}

int ask_to_close(Display* dpy, const char* id) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = static_cast<Window>(std::strtoul(id, nullptr, 0));
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, ev.xclient.window, False, NoEventMask, &ev);
    XSync(dpy, False);
    return 0;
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

int lock_group(Display* dpy, const char* arg) {
    int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(dpy, &opcode, &event, &error, &major, &minor) ||
        !XkbLockGroup(dpy, XkbUseCoreKbd, static_cast<unsigned>(std::atoi(arg)))) {
        std::fprintf(stderr, "x_test_client: no XKB\n");
        return 1;
    }
    XSync(dpy, False);
    return 0;
}

void add_ns(timespec& t, long long ns) {
    ns += t.tv_nsec;
    t.tv_sec += static_cast<time_t>(ns / 1000000000LL);
    t.tv_nsec = static_cast<long>(ns % 1000000000LL);
}

int play(Display* dpy, int argc, char** argv) {
    if (argc % 2) {
        std::fprintf(stderr, "x_test_client: %s takes an argument\n", argv[argc - 1]);
        return 2;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(dpy, &event, &error, &major, &minor)) {
        std::fprintf(stderr, "x_test_client: no XTEST\n");
        return 1;
    }
    // Best effort: without the right to it the player still runs, only less punctually.
    sched_param prio{};
    prio.sched_priority = sched_get_priority_max(SCHED_FIFO);
    sched_setscheduler(0, SCHED_FIFO, &prio);
    mlockall(MCL_CURRENT | MCL_FUTURE);

    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    for (int i = 0; i + 1 < argc; i += 2) {
        const std::string step = argv[i];
        const char* arg = argv[i + 1];
        if (step == "sleep") {
            add_ns(deadline, static_cast<long long>(std::strtod(arg, nullptr) * 1e9));
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
            }
            continue;
        }
        if (step == "keydown" || step == "keyup") {
            const KeySym sym = XStringToKeysym(arg);
            const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
            if (!code) {
                std::fprintf(stderr, "x_test_client: unknown key %s\n", arg);
                return 1;
            }
            XTestFakeKeyEvent(dpy, code, step == "keydown", CurrentTime);
        } else if (step == "key") {
            const int code = std::atoi(arg);
            if (code < 8 || code > 255) {
                std::fprintf(stderr, "x_test_client: bad key code %s\n", arg);
                return 1;
            }
            XTestFakeKeyEvent(dpy, static_cast<unsigned>(code), True, CurrentTime);
            XTestFakeKeyEvent(dpy, static_cast<unsigned>(code), False, CurrentTime);
        } else if (step == "click" || step == "mousedown" || step == "mouseup") {
            const unsigned button = static_cast<unsigned>(std::atoi(arg));
            if (step != "mouseup") XTestFakeButtonEvent(dpy, button, True, CurrentTime);
            if (step != "mousedown") XTestFakeButtonEvent(dpy, button, False, CurrentTime);
        } else {
            std::fprintf(stderr, "x_test_client: unknown step %s\n", step.c_str());
            return 2;
        }
        // Handled by the server before the next deadline is waited for.
        XSync(dpy, False);
    }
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
    else if (argc == 3 && std::strcmp(argv[1], "fullscreen") == 0) status = fullscreen(dpy, argv[2]);
    else if (argc == 3 && std::strcmp(argv[1], "close") == 0) status = ask_to_close(dpy, argv[2]);
    else if (argc == 4 && std::strcmp(argv[1], "swap") == 0) status = swap(dpy, argv[2], argv[3]);
    else if (argc >= 2 && std::strcmp(argv[1], "play") == 0) status = play(dpy, argc - 2, argv + 2);
    else if (argc == 3 && std::strcmp(argv[1], "group") == 0) status = lock_group(dpy, argv[2]);
    else
        std::fprintf(stderr,
                     "usage: x_test_client grab | fullscreen state|borderless|unmanaged"
                     " | close <window> | swap <keysym> <keysym> | play <step>... | group <n>\n");
    XCloseDisplay(dpy);
    return status;
}

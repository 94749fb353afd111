// XInput2 raw events on a display connection of the listener's own. Raw events are delivered to
// the root window even while another client holds an active keyboard and pointer grab (a
// full-screen game does), provided the client announces XInput 2.2; they are selected for the
// master devices only, since with every device each event arrives twice (master and slave).
#include "platform/input_listener.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/linux/raw_input.h"

namespace platform {

namespace {

// Xlib has met the break, or the server has closed its end (a hang-up, or a TCP end of stream).
bool connection_broken(Display* dpy) {
    if (dpy->flags & XlibDisplayIOError) return true;
    pollfd p{ConnectionNumber(dpy), POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLRDHUP));
}

}  // namespace

struct InputListener::Impl {
    Display* dpy = nullptr;
    int xi_opcode = 0;
    int xkb_event = -1;
    int wake[2] = {-1, -1};
    std::atomic<bool> stopping{false};
    MovementKeys keys;

    ~Impl() {
        // Closing a broken connection makes Xlib meet the break (again) and may hang it: such a
        // connection is left as it is.
        if (dpy && !connection_broken(dpy)) XCloseDisplay(dpy);
        for (int fd : wake)
            if (fd >= 0) ::close(fd);
    }

    // Per layout group: A and D are the keys that type a and d, unshifted, in that group when it
    // has Latin letters, else in the first group that has them ("ru,us" takes them from "us"), as
    // the Windows key codes name the keys of the layout in use ("fr" gives its AZERTY A). Without
    // any Latin group ("ru" alone) they are the keys at A's and D's places, AC01 and AC03. The
    // tables are made again when the keymap is replaced; the group in use picks one.
    std::array<MovementKeys, XkbNumKbdGroups> by_group{};
    int groups = 0;

    void load_keys() {
        keys = MovementKeys{};
        groups = 0;
        XkbDescPtr xkb = xkb_event >= 0 ? XkbGetMap(dpy, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd) : nullptr;
        if (!xkb) return load_core_keys();
        const int lo = xkb->min_key_code, hi = xkb->max_key_code < 255 ? xkb->max_key_code : 255;
        groups = 1;  // the largest group count of any key (Xlibint.h's max macro hides std::max)
        for (int code = lo; code <= hi; ++code)
            if (XkbKeyNumGroups(xkb, code) > groups) groups = XkbKeyNumGroups(xkb, code);
        if (groups > XkbNumKbdGroups) groups = XkbNumKbdGroups;
        // What the key types in `group`: a key with fewer groups brings it into its own range, as
        // the server does when it types.
        auto sym = [&](int code, int group) -> KeySym {
            const int n = XkbKeyNumGroups(xkb, code);
            if (n == 0) return NoSymbol;
            if (group >= n) {
                const unsigned char info = XkbKeyGroupInfo(xkb, code);
                if (XkbOutOfRangeGroupAction(info) == XkbClampIntoRange) group = n - 1;
                else if (XkbOutOfRangeGroupAction(info) == XkbRedirectIntoRange)
                    group = XkbOutOfRangeGroupNumber(info) < n ? XkbOutOfRangeGroupNumber(info) : 0;
                else group %= n;
            }
            return XkbKeySymEntry(xkb, code, 0, group);
        };
        auto latin = [&](int group) {
            for (int code = lo; code <= hi; ++code)
                if (const KeySym s = sym(code, group); s >= XK_a && s <= XK_z) return true;
            return false;
        };
        int first_latin = -1;
        std::array<bool, XkbNumKbdGroups> has_latin{};
        for (int group = groups - 1; group >= 0; --group)
            if ((has_latin[group] = latin(group))) first_latin = group;
        bool names = false;
        for (int group = 0; group < groups; ++group) {
            MovementKeys& table = by_group[group];
            table = MovementKeys{};
            const int from = has_latin[group] ? group : first_latin;
            bool have_a = false, have_d = false;
            for (int code = lo; code <= hi && from >= 0; ++code) {
                const KeySym s = sym(code, from);
                if (s == XK_a || s == XK_d) table.by_code[code] = s == XK_a ? MovementKeys::KeyA : MovementKeys::KeyD;
                have_a |= s == XK_a;
                have_d |= s == XK_d;
            }
            if (have_a && have_d) continue;
            if (!names) names = XkbGetNames(dpy, XkbKeyNamesMask, xkb) == Success && xkb->names && xkb->names->keys;
            for (int code = lo; code <= hi && names; ++code) {
                const std::string_view name(xkb->names->keys[code].name, strnlen(xkb->names->keys[code].name, 4));
                if (!have_a && name == "AC01") table.by_code[code] = MovementKeys::KeyA;
                if (!have_d && name == "AC03") table.by_code[code] = MovementKeys::KeyD;
            }
        }
        XkbFreeKeyboard(xkb, 0, True);
        XkbStateRec state{};
        use_group(XkbGetState(dpy, XkbUseCoreKbd, &state) == Success ? state.group : 0);
    }

    // Layouts are switched by the group, which changes no map.
    void use_group(int group) {
        if (groups > 0) keys = by_group[static_cast<std::size_t>(group % groups)];
    }

    // Without XKB: the core map's first symbol of each key.
    void load_core_keys() {
        int min_code = 0, max_code = 0, per_code = 0;
        XDisplayKeycodes(dpy, &min_code, &max_code);
        KeySym* syms = XGetKeyboardMapping(dpy, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
        if (!syms) return;
        for (int code = min_code; code <= max_code && code < 256; ++code) {
            const KeySym sym = per_code > 0 ? syms[(code - min_code) * per_code] : NoSymbol;
            if (sym == XK_a || sym == XK_A) keys.by_code[code] = MovementKeys::KeyA;
            if (sym == XK_d || sym == XK_D) keys.by_code[code] = MovementKeys::KeyD;
        }
        XFree(syms);
    }
};

namespace {

// Errors of this connection are noted here instead of reaching the process-wide handler, which
// belongs to the toolkit's own connection.
thread_local bool request_failed = false;

int note_error(Display*, xError*, XExtCodes*, int* ret) {
    request_failed = true;
    *ret = 0;
    return 1;  // handled
}

}  // namespace

InputListener::InputListener() : impl_(std::make_unique<Impl>()) {}
InputListener::~InputListener() = default;

bool InputListener::open(const std::string& display) {
    Impl& m = *impl_;
    if (m.dpy) return true;
    if (::pipe2(m.wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    m.dpy = XOpenDisplay(display.empty() ? nullptr : display.c_str());
    if (!m.dpy) return false;
    // A broken connection (the server went away) ends run(), not the process.
    XSetIOErrorExitHandler(
        m.dpy, [](Display*, void*) {}, nullptr);
    if (XExtCodes* codes = XAddExtension(m.dpy)) XESetError(m.dpy, codes->extension, note_error);

    int event = 0, error = 0;
    if (!XQueryExtension(m.dpy, "XInputExtension", &m.xi_opcode, &event, &error)) return false;
    int major = 2, minor = 2;
    if (XIQueryVersion(m.dpy, &major, &minor) != Success || major * 100 + minor < 202) return false;

    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XISetMask(bits, XI_RawButtonPress);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    request_failed = false;
    if (XISelectEvents(m.dpy, DefaultRootWindow(m.dpy), &mask, 1) != Success) return false;
    XSync(m.dpy, False);
    if (request_failed) return false;

    int xkb_opcode = 0, xkb_error = 0, xkb_major = XkbMajorVersion, xkb_minor = XkbMinorVersion;
    if (XkbQueryExtension(m.dpy, &xkb_opcode, &m.xkb_event, &xkb_error, &xkb_major, &xkb_minor)) {
        XkbSelectEvents(m.dpy, XkbUseCoreKbd, XkbMapNotifyMask | XkbNewKeyboardNotifyMask,
                        XkbMapNotifyMask | XkbNewKeyboardNotifyMask);
        XkbSelectEventDetails(m.dpy, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask, XkbGroupStateMask);
    } else m.xkb_event = -1;
    m.load_keys();
    XSync(m.dpy, False);
    return !request_failed;
}

void InputListener::run(InputHandler handler, void* user) {
    Impl& m = *impl_;
    if (!m.dpy) return;
    pollfd fds[2] = {{ConnectionNumber(m.dpy), POLLIN, 0}, {m.wake[0], POLLIN, 0}};
    while (!m.stopping.load()) {
        while (XPending(m.dpy) > 0) {
            XEvent ev;
            XNextEvent(m.dpy, &ev);
            if (ev.type == MappingNotify) {
                XRefreshKeyboardMapping(&ev.xmapping);
                if (ev.xmapping.request == MappingKeyboard) m.load_keys();
                continue;
            }
            if (m.xkb_event >= 0 && ev.type == m.xkb_event) {
                const auto& xkb = reinterpret_cast<XkbEvent&>(ev);
                const int kind = xkb.any.xkb_type;
                if (kind == XkbMapNotify || kind == XkbNewKeyboardNotify) m.load_keys();
                if (kind == XkbStateNotify && (xkb.state.changed & XkbGroupStateMask)) m.use_group(xkb.state.group);
                continue;
            }
            if (ev.type != GenericEvent || ev.xcookie.extension != m.xi_opcode) continue;
            if (!XGetEventData(m.dpy, &ev.xcookie)) continue;
            const auto* raw = static_cast<const XIRawEvent*>(ev.xcookie.data);
            std::optional<RawType> type;
            switch (ev.xcookie.evtype) {
                case XI_RawKeyPress: type = RawType::Press; break;
                case XI_RawKeyRelease: type = RawType::Release; break;
                case XI_RawButtonPress: type = RawType::Button; break;
                default: break;
            }
            const int detail = raw->detail;
            XFreeEventData(m.dpy, &ev.xcookie);
            if (type) handler(raw_input_kind(*type, detail, m.keys), user);
        }
        // Xlib reads nothing more from a broken connection, and its socket (TCP) may stay readable.
        if (m.stopping.load() || (m.dpy->flags & XlibDisplayIOError)) break;
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if (fds[0].revents & (POLLERR | POLLHUP)) break;
    }
}

void InputListener::stop() {
    Impl& m = *impl_;
    m.stopping.store(true);
    if (m.wake[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] auto n = ::write(m.wake[1], &byte, 1);
    }
}

}  // namespace platform

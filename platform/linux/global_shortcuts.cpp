// Global shortcuts on X11: passive key grabs on the root window, made on a thread and display
// connection of their own.
//
// A grab matches the exact modifier state, so each shortcut is grabbed once for every combination
// of the lock modifiers (Caps Lock, and whichever modifiers hold Num Lock and Scroll Lock); without
// them a press made with Num Lock on would go to the focused window instead. The grabs go out as
// checked requests: a key another client holds fails with BadAccess only once the server has
// answered, and a shortcut is held in all its variants or in none.
//
// Once its key goes down, a passive grab becomes an active grab of the whole keyboard until that
// key comes up, and every other key in between would reach this program instead of the focused
// window (a game keeps walking on a key whose release it never got). So the grab is ended as soon
// as the press is read, and the keys typed after it go to the focused window, in order. The grab
// never freezes the keyboard (asynchronous mode): a frozen keyboard waits for this program to thaw
// it, and a program that is stopped (in a debugger, by Ctrl-Z) or starved would hold the whole
// desktop's keyboard. The price is the moment between the press and the end of the grab (the time
// this thread takes to be woken and answer: a few hundred microseconds, a few milliseconds on a
// loaded machine): a key event in it comes here and is lost to the focused window. The shortcut's
// release is no longer ours to receive; it is seen in the XInput2 raw events, which also tell a
// held key's auto-repeat (a press without a raw release before it) from a new press.
//
// A broken connection (the server went away) ends this thread's work, its exit handler returning,
// and answers what waits; once the shell has lost its server, calls answer at once.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/global_shortcuts.h"

namespace platform {

namespace {

// How long a caller waits for the shortcut thread's answer.
constexpr auto kAnswerLimit = std::chrono::seconds(3);

const std::map<std::string_view, KeySym>& keysyms() {
    static const std::map<std::string_view, KeySym> table = [] {
        std::map<std::string_view, KeySym> t;
        const auto& keys = accelerator_keys();
        auto find = [&](std::string_view name) {
            for (std::string_view k : keys)
                if (k == name) return k;
            std::abort();  // every name below is one of the parser's
        };
        for (char c = 'A'; c <= 'Z'; ++c) t[find(std::string("Key") + c)] = XK_a + (c - 'A');
        for (char c = '0'; c <= '9'; ++c) {
            t[find(std::string("Digit") + c)] = XK_0 + (c - '0');
            t[find(std::string("Numpad") + c)] = XK_KP_0 + (c - '0');
        }
        for (int i = 1; i <= 24; ++i) t[find(std::string("F").append(std::to_string(i)))] = XK_F1 + (i - 1);
        const std::pair<std::string_view, KeySym> named[] = {
            {"NumpadAdd", XK_KP_Add},
            {"NumpadSubtract", XK_KP_Subtract},
            {"NumpadMultiply", XK_KP_Multiply},
            {"NumpadDivide", XK_KP_Divide},
            {"NumpadDecimal", XK_KP_Decimal},
            {"NumpadEnter", XK_KP_Enter},
            {"NumpadEqual", XK_KP_Equal},
            {"Backquote", XK_grave},
            {"Minus", XK_minus},
            {"Equal", XK_equal},
            {"BracketLeft", XK_bracketleft},
            {"BracketRight", XK_bracketright},
            {"Backslash", XK_backslash},
            {"IntlBackslash", XK_less},
            {"Semicolon", XK_semicolon},
            {"Quote", XK_apostrophe},
            {"Comma", XK_comma},
            {"Period", XK_period},
            {"Slash", XK_slash},
            {"Space", XK_space},
            {"Enter", XK_Return},
            {"Tab", XK_Tab},
            {"Backspace", XK_BackSpace},
            {"Delete", XK_Delete},
            {"Insert", XK_Insert},
            {"Home", XK_Home},
            {"End", XK_End},
            {"PageUp", XK_Prior},
            {"PageDown", XK_Next},
            {"ArrowUp", XK_Up},
            {"ArrowDown", XK_Down},
            {"ArrowLeft", XK_Left},
            {"ArrowRight", XK_Right},
            {"Escape", XK_Escape},
            {"PrintScreen", XK_Print},
            {"Pause", XK_Pause},
            {"ContextMenu", XK_Menu},
            {"AudioVolumeUp", XF86XK_AudioRaiseVolume},
            {"AudioVolumeDown", XF86XK_AudioLowerVolume},
            {"AudioVolumeMute", XF86XK_AudioMute},
            {"MediaPlayPause", XF86XK_AudioPlay},
            {"MediaStop", XF86XK_AudioStop},
            {"MediaTrackNext", XF86XK_AudioNext},
            {"MediaTrackPrevious", XF86XK_AudioPrev},
        };
        for (const auto& [name, sym] : named) t[find(name)] = sym;
        return t;
    }();
    return table;
}

struct Job {
    enum Kind { Grab, UngrabAll } kind;
    Accelerator accel;
    std::promise<bool> answer;
    std::atomic<bool> abandoned{false};  // the caller stopped waiting
};

struct Grab {
    Accelerator accel;
    xcb_keycode_t keycode = 0;
    unsigned mods = 0;               // the shortcut's own modifier mask
    std::vector<unsigned> variants;  // every mask grabbed (mods with lock combinations)
    bool down = false;
};

class X11Shortcuts final : public GlobalShortcuts {
public:
    bool register_shortcut(const Accelerator& accel) override { return ask(Job::Grab, accel); }
    void forget_server() { lost_ = true; }
    void unregister_all() override { ask(Job::UngrabAll, {}); }
    void set_handler(ShortcutHandler handler) override {
        std::lock_guard<std::mutex> lock(mu_);
        handler_ = std::make_shared<ShortcutHandler>(std::move(handler));
    }

private:
    bool ask(Job::Kind kind, const Accelerator& accel) {
        if (lost_) return false;
        auto job = std::make_shared<Job>();
        job->kind = kind;
        job->accel = accel;
        std::future<bool> answer = job->answer.get_future();
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (!running_ && !start_worker()) return false;
            jobs_.push_back(job);
        }
        const std::uint64_t one = 1;
        if (::write(wake_fd_, &one, sizeof one) < 0) {
        }  // the counter only fails to grow when it is already pending
        if (answer.wait_for(kAnswerLimit) != std::future_status::ready) {
            job->abandoned = true;
            return false;
        }
        return answer.get();
    }

    // Under mu_.
    bool start_worker() {
        if (wake_fd_ < 0) wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_fd_ < 0) return false;
        try {
            std::thread([this] { run(); }).detach();
        } catch (const std::system_error&) {
            return false;
        }
        running_ = true;
        return true;
    }

    // Ends the worker: every job still waiting is answered false, and the next call starts over.
    void stop_worker() {
        std::deque<std::shared_ptr<Job>> left;
        {
            std::lock_guard<std::mutex> lock(mu_);
            running_ = false;
            left.swap(jobs_);
        }
        for (auto& job : left) job->answer.set_value(false);
    }

    void run() {
        Display* dpy = XOpenDisplay(nullptr);
        if (!dpy) {
            stop_worker();
            return;
        }
        // A lost connection must end this thread, not the process.
        XSetIOErrorExitHandler(
            dpy, [](Display*, void*) {}, nullptr);
        xcb_connection_t* conn = XGetXCBConnection(dpy);
        Bool supported = False;
        // A held key then sends repeated presses without releases between them.
        XkbSetDetectableAutoRepeat(dpy, True, &supported);
        root_ = DefaultRootWindow(dpy);
        grabs_.clear();
        raw_keys_ = select_raw_keys(dpy);

        for (;;) {
            drain_events(dpy);
            if (xcb_connection_has_error(conn)) break;
            pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
            if (fds[1].revents & POLLIN) {
                std::uint64_t n = 0;
                if (::read(wake_fd_, &n, sizeof n) < 0) {
                }
            }
            for (;;) {
                std::shared_ptr<Job> job;
                {
                    std::lock_guard<std::mutex> lock(mu_);
                    if (jobs_.empty()) break;
                    job = jobs_.front();
                    jobs_.pop_front();
                }
                bool ok = job->kind == Job::Grab ? grab(dpy, conn, job->accel) : ungrab_all(conn);
                // A caller that gave up was told false; a grab it no longer waits for is let go.
                if (ok && job->kind == Job::Grab && job->abandoned) {
                    release(conn, grabs_.back());
                    grabs_.pop_back();
                }
                job->answer.set_value(ok);
            }
        }
        grabs_.clear();
        stop_worker();
        // The connection is left open: after an I/O error Xlib may not close it cleanly.
    }

    unsigned mask_of(Display* dpy, std::initializer_list<KeySym> syms) {
        XModifierKeymap* map = XGetModifierMapping(dpy);
        if (!map) return 0;
        unsigned mask = 0;
        for (int mod = 0; mod < 8 && !mask; ++mod) {
            for (int i = 0; i < map->max_keypermod; ++i) {
                const KeyCode kc = map->modifiermap[mod * map->max_keypermod + i];
                if (!kc) continue;
                const KeySym sym = XkbKeycodeToKeysym(dpy, kc, 0, 0);
                for (KeySym s : syms)
                    if (s == sym) mask = 1u << mod;
            }
        }
        XFreeModifiermap(map);
        return mask;
    }

    void modifier_masks(Display* dpy) {
        alt_mask_ = mask_of(dpy, {XK_Alt_L, XK_Alt_R});
        if (!alt_mask_) alt_mask_ = Mod1Mask;
        super_mask_ = mask_of(dpy, {XK_Super_L, XK_Super_R});
        if (!super_mask_) super_mask_ = Mod4Mask;
        num_mask_ = mask_of(dpy, {XK_Num_Lock});
        scroll_mask_ = mask_of(dpy, {XK_Scroll_Lock});
    }

    unsigned shortcut_mask(unsigned modifiers) const {
        unsigned m = 0;
        if (modifiers & kShift) m |= ShiftMask;
        if (modifiers & kControl) m |= ControlMask;
        if (modifiers & kAlt) m |= alt_mask_;
        if (modifiers & kSuper) m |= super_mask_;
        return m;
    }

    bool grab(Display* dpy, xcb_connection_t* conn, const Accelerator& accel) {
        const auto sym = keysyms().find(accel.key);
        if (sym == keysyms().end()) return false;
        // Key code 0 is AnyKey, whose grab would take the whole keyboard.
        const KeyCode keycode = XKeysymToKeycode(dpy, sym->second);
        if (keycode == 0) return false;
        modifier_masks(dpy);

        Grab g;
        g.accel = accel;
        g.keycode = keycode;
        g.mods = shortcut_mask(accel.modifiers);
        std::vector<unsigned> locks;
        for (unsigned m : {unsigned(LockMask), num_mask_, scroll_mask_})
            if (m && !(m & g.mods) && std::find(locks.begin(), locks.end(), m) == locks.end()) locks.push_back(m);
        for (unsigned subset = 0; subset < (1u << locks.size()); ++subset) {
            unsigned mask = g.mods;
            for (std::size_t i = 0; i < locks.size(); ++i)
                if (subset & (1u << i)) mask |= locks[i];
            g.variants.push_back(mask);
        }

        std::vector<xcb_void_cookie_t> cookies;
        for (unsigned mask : g.variants)
            cookies.push_back(xcb_grab_key_checked(conn, 0, root_, static_cast<std::uint16_t>(mask), keycode,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        bool ok = true;
        std::vector<unsigned> held;
        for (std::size_t i = 0; i < cookies.size(); ++i) {
            if (xcb_generic_error_t* err = xcb_request_check(conn, cookies[i])) {
                std::free(err);
                ok = false;
            } else {
                held.push_back(g.variants[i]);
            }
        }
        if (!ok) {
            g.variants = held;
            release(conn, g);
            return false;
        }
        grabs_.push_back(std::move(g));
        return true;
    }

    void release(xcb_connection_t* conn, const Grab& g) {
        for (unsigned mask : g.variants) xcb_ungrab_key(conn, g.keycode, root_, static_cast<std::uint16_t>(mask));
        xcb_flush(conn);
    }

    bool ungrab_all(xcb_connection_t* conn) {
        grabs_.clear();
        auto cookie = xcb_ungrab_key_checked(conn, XCB_GRAB_ANY, root_, XCB_MOD_MASK_ANY);
        xcb_generic_error_t* err = xcb_request_check(conn, cookie);
        std::free(err);
        return err == nullptr;
    }

    // Raw key events of the master keyboards on the root window; false without XInput 2.2, when
    // a grab stays active until its key comes up as before.
    bool select_raw_keys(Display* dpy) {
        int event = 0, error = 0;
        if (!XQueryExtension(dpy, "XInputExtension", &xi_opcode_, &event, &error)) return false;
        int major = 2, minor = 2;
        if (XIQueryVersion(dpy, &major, &minor) != Success || major * 100 + minor < 202) return false;
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyRelease);
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
        return XISelectEvents(dpy, root_, &mask, 1) == Success;
    }

    void drain_events(Display* dpy) {
        while (XPending(dpy) > 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (raw_keys_ && ev.type == GenericEvent && ev.xcookie.extension == xi_opcode_) {
                if (!XGetEventData(dpy, &ev.xcookie)) continue;
                const int keycode = static_cast<const XIRawEvent*>(ev.xcookie.data)->detail;
                const bool release = ev.xcookie.evtype == XI_RawKeyRelease;
                XFreeEventData(dpy, &ev.xcookie);
                if (release) released(static_cast<unsigned>(keycode));
                continue;
            }
            if (ev.type == KeyPress && raw_keys_) {
                // The keys typed from now on go to the focused window.
                XUngrabKeyboard(dpy, CurrentTime);
                XFlush(dpy);
            }
            // A release that comes while the grab is still ours (this thread was late, stopped even)
            // comes this way and not as a raw event.
            if (ev.type == KeyRelease) {
                released(ev.xkey.keycode);
                continue;
            }
            if (ev.type != KeyPress) continue;
            const unsigned relevant = ShiftMask | ControlMask | alt_mask_ | super_mask_;
            for (Grab& g : grabs_) {
                if (ev.xkey.keycode != g.keycode) continue;
                if (g.down || (ev.xkey.state & relevant) != g.mods) continue;  // a repeat
                g.down = true;
                report(g.accel, KeyState::Pressed);
            }
        }
    }

    void released(unsigned keycode) {
        for (Grab& g : grabs_) {
            if (g.keycode != keycode || !g.down) continue;
            g.down = false;
            report(g.accel, KeyState::Released);
        }
    }

    void report(const Accelerator& accel, KeyState state) {
        std::shared_ptr<ShortcutHandler> handler;
        {
            std::lock_guard<std::mutex> lock(mu_);
            handler = handler_;
        }
        if (handler && *handler) {
            try {
                (*handler)(accel, state);
            } catch (...) {
            }
        }
    }

    std::mutex mu_;
    std::deque<std::shared_ptr<Job>> jobs_;
    std::shared_ptr<ShortcutHandler> handler_;
    bool running_ = false;
    int wake_fd_ = -1;
    std::atomic<bool> lost_{false};

    // The worker's own.
    Window root_ = 0;
    bool raw_keys_ = false;
    int xi_opcode_ = 0;
    std::vector<Grab> grabs_;
    unsigned alt_mask_ = Mod1Mask, super_mask_ = Mod4Mask, num_mask_ = 0, scroll_mask_ = 0;
};

X11Shortcuts& x11_shortcuts() {
    // Never destroyed: its thread may outlive the exit steps.
    static X11Shortcuts* shortcuts = new X11Shortcuts();
    return *shortcuts;
}

}  // namespace

GlobalShortcuts& global_shortcuts() { return x11_shortcuts(); }

void shortcuts_server_lost() { x11_shortcuts().forget_server(); }

}  // namespace platform

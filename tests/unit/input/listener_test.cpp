// The input listener on a virtual display of its own: keys and clicks typed through XTEST, xev as
// the focused window, a helper client that grabs like a full-screen game or remaps a key, and
// keyboard layouts set with setxkbmap.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../core/test_support.h"
#include "platform/input_listener.h"
#include "platform/linux/raw_input.h"

using platform::InputKind;
using namespace std::chrono_literals;

namespace {

constexpr auto Ap = InputKind::APress, Ar = InputKind::ARelease, Dp = InputKind::DPress, Dr = InputKind::DRelease,
               L = InputKind::LeftPress, O = InputKind::Other;

template <class F>
bool wait_until(F done, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return done();
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Starts `argv` with DISPLAY set and its standard output in `out` (or nowhere).
pid_t spawn(const std::vector<std::string>& argv, const std::string& display, const std::string& out = "/dev/null") {
    std::vector<std::string> env_storage{"DISPLAY=" + display, "PATH=/usr/bin:/bin"};
    std::vector<char*> args, env;
    for (auto& a : const_cast<std::vector<std::string>&>(argv)) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env_storage) env.push_back(e.data());
    env.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int null = ::open("/dev/null", O_WRONLY);
        if (fd >= 0) dup2(fd, 1);
        if (null >= 0) dup2(null, 2);
        execvpe(args[0], args.data(), env.data());
        _exit(127);
    }
    return pid;
}

int run(const std::vector<std::string>& argv, const std::string& display) {
    pid_t pid = spawn(argv, display);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void end(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

int count_lines(const std::string& path, const std::string& start) {
    std::ifstream in(path);
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.rfind(start, 0) == 0;
    return n;
}

class ListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        xvfb = fork();
        if (xvfb == 0) {
            int null = ::open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        display = ":" + number;

        listen();
    }

    void listen() {
        listener = std::make_unique<platform::InputListener>();
        ASSERT_TRUE(listener->open(display));
        thread = std::thread([this] {
            listener->run([](InputKind k, void* self) { static_cast<ListenerTest*>(self)->add(k); }, this);
            run_ended = true;
        });
    }

    void stop_listening() {
        if (listener) listener->stop();
        if (thread.joinable()) thread.join();
        listener.reset();  // its connection closes while the server still runs
    }

    void TearDown() override {
        stop_listening();
        for (pid_t p : helpers) end(p);
        end(xvfb);
    }

    void add(InputKind k) {
        std::lock_guard<std::mutex> lock(mu);
        got.push_back(k);
    }
    std::vector<InputKind> seen() {
        std::lock_guard<std::mutex> lock(mu);
        return got;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mu);
        got.clear();
    }
    // Types with xdotool, then a closing key ("z" unless told); once its two events are in,
    // everything typed before it has arrived too (and any duplicate with it). Answers what came
    // before the closing key.
    std::vector<InputKind> type(std::vector<std::string> args, std::size_t expected, const std::string& closing = "z") {
        args.insert(args.begin(), "xdotool");
        args.insert(args.end(), {"key", closing});
        return typed(args, expected);
    }
    // Runs `argv`, which ends with a closing key, as type() does.
    std::vector<InputKind> typed(const std::vector<std::string>& argv, std::size_t expected) {
        EXPECT_EQ(run(argv, display), 0);
        EXPECT_TRUE(wait_until([&] {
            auto s = seen();
            return s.size() >= expected + 2 && s[s.size() - 2] == O && s.back() == O;
        })) << "the closing key did not arrive";
        auto s = seen();
        clear();
        if (s.size() >= 2) s.resize(s.size() - 2);
        return s;
    }
    // xev as the focused window under the pointer; its output goes to `xev_out`.
    void start_xev() {
        xev_out = (dir / "xev.txt").string();
        helpers.push_back(
            spawn({"stdbuf", "-oL", "xev", "-geometry", "400x300+0+0", "-event", "keyboard", "-event", "button"},
                  display, xev_out));
        // The window can be found before it is viewable, when focusing it fails: try until it takes.
        ASSERT_TRUE(wait_until([&] {
            return run({"xdotool", "search", "--sync", "--name", "Event Tester", "windowfocus", "--sync"}, display) ==
                   0;
        })) << "xev never took the focus";
        ASSERT_EQ(run({"xdotool", "mousemove", "100", "100"}, display), 0);
    }

    testing_support::TempDir dir;
    pid_t xvfb = -1;
    std::string display, xev_out;
    std::vector<pid_t> helpers;
    std::unique_ptr<platform::InputListener> listener;
    std::thread thread;
    std::atomic<bool> run_ended{false};
    std::mutex mu;
    std::vector<InputKind> got;
};

TEST_F(ListenerTest, EachKindArrivesOnceInOrderAndTheFocusedWindowGetsEverything) {
    start_xev();
    const std::vector<InputKind> want{Ap, Ar, Dp, Dr, O, O, O, O, Ap, Dp, Ar, Dr, L, O, L};
    EXPECT_EQ(type({"key", "a", "d", "q", "space", "keydown", "a", "keydown", "d", "keyup", "a", "keyup", "d", "click",
                    "1", "click", "3", "click", "1"},
                   want.size()),
              want);
    // xev got every key (the closing z too) and every click.
    EXPECT_TRUE(wait_until([&] { return count_lines(xev_out, "KeyPress event") >= 7; }));
    EXPECT_EQ(count_lines(xev_out, "KeyPress event"), 7);
    EXPECT_EQ(count_lines(xev_out, "KeyRelease event"), 7);
    EXPECT_EQ(count_lines(xev_out, "ButtonPress event"), 3);
}

TEST_F(ListenerTest, RawEventsKeepComingWhileAnotherClientGrabsKeyboardAndPointer) {
    start_xev();
    const std::string grab_out = (dir / "grab.txt").string();
    helpers.push_back(spawn({X_TEST_CLIENT, "grab"}, display, grab_out));
    ASSERT_TRUE(wait_until([&] { return count_lines(grab_out, "grabbed") == 1; })) << "the helper did not grab";
    const int xev_keys = count_lines(xev_out, "KeyPress event");

    EXPECT_EQ(type({"key", "d", "a", "click", "1"}, 5), (std::vector<InputKind>{Dp, Dr, Ap, Ar, L}));
    // The grabbing client got them, the window that had the focus did not.
    EXPECT_TRUE(
        wait_until([&] { return count_lines(grab_out, "key ") == 3 && count_lines(grab_out, "button 1") == 1; }));
    EXPECT_EQ(count_lines(xev_out, "KeyPress event"), xev_keys);
}

TEST_F(ListenerTest, AFollowsTheKeyThatTypesItAfterARemap) {
    ASSERT_EQ(run({X_TEST_CLIENT, "swap", "a", "q"}, display), 0);
    // xdotool looks the keys up in the new map: "a" now comes from the key that typed q before.
    EXPECT_EQ(type({"key", "a", "q"}, 4), (std::vector<InputKind>{Ap, Ar, O, O}));
    EXPECT_EQ(type({"key", "q", "d", "a"}, 6), (std::vector<InputKind>{O, O, Dp, Dr, Ap, Ar}));
}

TEST_F(ListenerTest, AAndDFollowTheLayoutAndItsLatinGroupOrTheirPlaces) {
    // Keys are typed by the symbols the layout's first group gives them, so xdotool never remaps
    // a key or switches the group: Cyrillic_ef and Cyrillic_ve sit where A and D are on a QWERTY
    // keyboard, Cyrillic_shorti where Q is.
    struct Case {
        const char* layout;
        std::vector<std::string> keys;
        std::vector<InputKind> want;
    };
    const std::vector<Case> cases = {
        {"fr", {"a", "q", "d"}, {Ap, Ar, O, O, Dp, Dr}},  // AZERTY: A is where Q is on QWERTY
        {"ru,us", {"Cyrillic_ef", "Cyrillic_shorti", "Cyrillic_ve"}, {Ap, Ar, O, O, Dp, Dr}},
        {"ru", {"Cyrillic_ef", "Cyrillic_shorti", "Cyrillic_ve"}, {Ap, Ar, O, O, Dp, Dr}},
        {"us", {"a", "q", "d"}, {Ap, Ar, O, O, Dp, Dr}},
    };
    start_xev();  // a client that stays: the server's reset at its last client's end undoes a layout
    auto check = [&](const Case& c) {
        std::vector<std::string> args{"key"};
        args.insert(args.end(), c.keys.begin(), c.keys.end());
        EXPECT_EQ(type(args, c.want.size(), "space"), c.want);
    };
    // Each layout set before the listener starts, then each one changed to while it runs.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("at the start: ") + c.layout);
        stop_listening();
        ASSERT_EQ(run({"setxkbmap", "-layout", c.layout}, display), 0);
        listen();
        check(c);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("while running: ") + c.layout);
        ASSERT_EQ(run({"setxkbmap", "-layout", c.layout}, display), 0);
        check(c);
    }
}

TEST_F(ListenerTest, AAndDFollowTheGroupThePlayerSwitchesTo) {
    // Played by key code, in the group in use (xdotool locks the group of the keys it types): 24,
    // 38 and 40 are the keys at AD01, AC01 and AC03, which type q, a and d in "us" and a, q and d
    // in "fr"; 65 is the closing space.
    struct Case {
        const char* layout;
        int group;
        std::vector<InputKind> want;  // for the keys 24, 38, 40
    };
    const std::vector<Case> cases = {
        {"us,fr", 1, {Ap, Ar, O, O, Dp, Dr}},
        {"us,fr", 0, {O, O, Ap, Ar, Dp, Dr}},
        {"us,fr", 1, {Ap, Ar, O, O, Dp, Dr}},
        {"ru,fr", 0, {Ap, Ar, O, O, Dp, Dr}},  // no Latin letters: those of the first group with them
        {"ru,us", 0, {O, O, Ap, Ar, Dp, Dr}},
    };
    start_xev();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " in group " + std::to_string(c.group));
        ASSERT_EQ(run({"setxkbmap", "-layout", c.layout}, display), 0);
        ASSERT_EQ(run({X_TEST_CLIENT, "group", std::to_string(c.group)}, display), 0);
        EXPECT_EQ(typed({X_TEST_CLIENT, "play", "key", "24", "key", "38", "key", "40", "key", "65"}, c.want.size()),
                  c.want);
    }
}

TEST_F(ListenerTest, ALostServerEndsTheRunNotTheProcess) {
    // At logout the server ends without a word: the listener's thread must end its own work, and
    // Xlib must not end the whole program on its behalf. The process's handler of broken
    // connections returns for every connection but the toolkit's, as the program's does.
    const XIOErrorHandler previous = XSetIOErrorHandler([](Display*) { return 0; });
    end(xvfb);
    xvfb = -1;
    EXPECT_TRUE(wait_until([&] { return run_ended.load(); })) << "the listener still runs on a broken connection";
    stop_listening();
    XSetIOErrorHandler(previous);
}

TEST(Listener, WithoutADisplayItDoesNotStart) {
    platform::InputListener listener;
    EXPECT_FALSE(listener.open(":65533"));
    listener.run([](InputKind, void*) { FAIL(); }, nullptr);  // returns at once
}

TEST(RawInput, TurnsRawEventsIntoKinds) {
    platform::MovementKeys keys;
    keys.by_code[38] = platform::MovementKeys::KeyA;
    keys.by_code[40] = platform::MovementKeys::KeyD;
    using platform::RawType;
    struct Case {
        RawType type;
        int detail;
        InputKind want;
    };
    for (const Case& c : std::vector<Case>{{RawType::Press, 38, Ap},
                                           {RawType::Release, 38, Ar},
                                           {RawType::Press, 40, Dp},
                                           {RawType::Release, 40, Dr},
                                           {RawType::Press, 39, O},
                                           {RawType::Press, 300, O},
                                           {RawType::Press, -1, O},
                                           {RawType::Button, 1, L},
                                           {RawType::Button, 2, O},
                                           {RawType::Button, 3, O},
                                           {RawType::Button, 38, O}}) {
        EXPECT_EQ(platform::raw_input_kind(c.type, c.detail, keys), c.want) << c.detail;
    }
}

}  // namespace

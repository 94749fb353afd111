// What stopped setup programs leave beside the program folder, the lock they share, and the
// launcher link. Kills are real: a forked child runs the install and is killed at a chosen step.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "../core/test_support.h"
#include "installer/setup.h"
#include "setup_support.h"

using namespace setup;
using namespace setup_support;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

namespace {

// The two programs (the main one says its version) and the icon set.
std::vector<PayloadEntry> version(const std::string& v) {
    std::vector<PayloadEntry> p = {file_entry("tovrik-sightdeck", "echo " + v, 0755),
                                   file_entry("tovrik-mender", "", 0755)};
    for (const ThemeIcon& icon : theme_icons()) p.push_back(file_entry(std::string("icons/") + icon.file, v));
    return p;
}

struct Home {
    TempDir dir;
    Layout layout = user_layout(dir.path(), dir / ".local" / "share");
    fs::path lib() const { return layout.program_dir.parent_path(); }
    std::string program() const {
        return fs::exists(layout.program_dir / "tovrik-sightdeck") ? read_file(layout.program_dir / "tovrik-sightdeck")
                                                                   : "(none)";
    }
    std::vector<std::string> in_lib() const { return names_in(lib()); }
};

// Runs `body` in a child process and returns how it ended: its exit code, or 128 + the signal.
int in_child(const std::function<void()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// An install of `v` in a child killed when it reaches `step` of the swap, on a file system that
// cannot exchange two folders.
void killed_at(const Home& home, const std::string& step, const std::string& v) {
    const int how = in_child([&] {
        hooks::no_exchange = true;
        hooks::step = [step](std::string_view at) {
            if (at == step) ::raise(SIGKILL);
        };
        install(home.layout, version(v), kEntry, {});
    });
    ASSERT_EQ(how, 128 + SIGKILL) << step;
}

const std::vector<std::string> kJustTheInstallation = {".tovrik-sightdeck.lock", "tovrik-sightdeck"};

}  // namespace

// Without the exchange, a kill between moving the old folder aside and moving the new one in
// leaves no program folder. The next run, whatever its mode, starts from the old version.
TEST(SetupStaging, AKillMidSwapLeavesOneInstallationForEveryMode) {
    for (const std::string step : {"aside", "in"}) {
        for (const std::string mode : {"install", "update", "remove"}) {
            SCOPED_TRACE(step + ", then " + mode);
            Home home;
            ASSERT_TRUE(install(home.layout, version("0.2.4"), kEntry, {}).installed);
            killed_at(home, step, "0.2.5");
            // Moved aside, the old version is at the staging name; in, the new one is in place.
            ASSERT_EQ(home.program(), step == "aside" ? "(none)" : "echo 0.2.5");
            hooks::no_exchange = true;
            if (mode == "install") {
                const Outcome o = install(home.layout, version("0.2.6"), kEntry, {});
                EXPECT_TRUE(o.installed) << o.error;
                EXPECT_EQ(o.error, "");
                EXPECT_EQ(home.program(), "echo 0.2.6");
                EXPECT_EQ(home.in_lib(), kJustTheInstallation);
            } else if (mode == "update") {
                // What the setup program does first in every mode, before /UPDATE asks for an installation.
                EXPECT_EQ(recover(home.layout), "");
                EXPECT_TRUE(installed(home.layout));
                EXPECT_EQ(home.program(), step == "aside" ? "echo 0.2.4" : "echo 0.2.5");
            } else {
                const Removal r = remove(home.layout);
                EXPECT_TRUE(r.found);
                EXPECT_EQ(r.error, "");
                EXPECT_EQ(home.in_lib(), std::vector<std::string>{".tovrik-sightdeck.lock"});
            }
            hooks::no_exchange = false;
        }
    }
}

// Staging folders of stopped installs (killed while writing; an old version a kill mid-swap left)
// and an old version left read-only go with the next install or removal; names that only look
// like ours stay. (Each install tidies first, so one stopped install's folder is made by hand.)
TEST(SetupStaging, TheNextInstallOrRemovalRemovesEveryStagingFolder) {
    for (const bool removal : {false, true}) {
        SCOPED_TRACE(removal ? "remove" : "install");
        Home home;
        ASSERT_TRUE(install(home.layout, version("0.2.4"), kEntry, {}).installed);
        std::vector<PayloadEntry> stopped = version("0.2.5");
        stopped.back().read = [](const Sink&) {
            ::raise(SIGKILL);
            return std::string("not killed");
        };
        ASSERT_EQ(in_child([&] { install(home.layout, stopped, kEntry, {}); }), 128 + SIGKILL);
        fs::copy(home.layout.program_dir, home.lib() / ".tovrik-sightdeck-Ab12Cd.old", fs::copy_options::recursive);
        fs::create_directories(home.lib() / ".tovrik-sightdeck-my-notes");
        write_file(home.lib() / ".tovrik-sightdeck-Zz9999", "a file of the player's");
        ASSERT_EQ(home.in_lib().size(), 6u) << testing::PrintToString(home.in_lib());
        // Read-only, as a restored backup leaves it.
        for (const fs::path& dir : {home.layout.program_dir / "icons", home.layout.program_dir})
            fs::permissions(dir, fs::perms(0555));

        std::string error;
        if (removal) {
            const Removal r = remove(home.layout);
            EXPECT_TRUE(r.found);
            error = r.error;
        } else {
            const Outcome o = install(home.layout, version("0.2.6"), kEntry, {});
            EXPECT_TRUE(o.installed);
            error = o.error;
        }
        EXPECT_EQ(error, "");
        std::vector<std::string> left = {".tovrik-sightdeck-Zz9999", ".tovrik-sightdeck-my-notes",
                                         ".tovrik-sightdeck.lock"};
        if (!removal) left.push_back("tovrik-sightdeck");
        EXPECT_EQ(home.in_lib(), left);
    }
}

// A staging folder that cannot be removed (here a mount point in it, in a mount namespace of the
// test's own) is named to the user, and goes with the next install once it can.
TEST(SetupStaging, WhatCannotBeRemovedIsTold) {
    Home home;
    ASSERT_TRUE(install(home.layout, version("0.2.4"), kEntry, {}).installed);
    const fs::path busy = home.layout.program_dir / "busy";
    fs::create_directories(busy);
    const fs::path said = home.dir / "said";
    const int how = in_child([&] {
        const int flags = ::geteuid() == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS;
        if (::unshare(flags) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", busy.c_str(), "tmpfs", 0, "size=64k") != 0)
            ::_exit(77);
        const Outcome o = install(home.layout, version("0.2.5"), kEntry, {});
        std::ofstream(said) << o.installed << "\n" << o.error;
    });
    if (how == 77) GTEST_SKIP() << "no mount namespace here";
    ASSERT_EQ(how, 0);
    const std::vector<std::string> staged = [&] {
        std::vector<std::string> names = home.in_lib();
        std::erase_if(names, [](const std::string& n) { return n.size() != 24; });
        return names;
    }();
    ASSERT_EQ(staged.size(), 1u) << testing::PrintToString(home.in_lib());
    const std::string told = read_file(said);
    EXPECT_TRUE(told.starts_with("1\n")) << told;
    EXPECT_NE(told.find("cannot remove " + (home.lib() / staged[0]).string()), std::string::npos) << told;
    EXPECT_NE(told.find(std::strerror(EBUSY)), std::string::npos) << told;

    const Outcome next = install(home.layout, version("0.2.6"), kEntry, {});
    EXPECT_EQ(next.error, "");
    EXPECT_EQ(home.in_lib(), kJustTheInstallation);
}

namespace {

// Whether a process waits for the lock on the file with inode `ino` (a "->" line of /proc/locks).
bool someone_waits_for(ino_t ino) {
    std::ifstream locks("/proc/locks");
    const std::string mark = ":" + std::to_string(ino) + " ";
    for (std::string line; std::getline(locks, line);)
        if (line.find("->") != std::string::npos && line.find(mark) != std::string::npos) return true;
    return false;
}

}  // namespace

// A removal waits for an install that holds the lock, and leaves the lock file to the next one.
TEST(SetupStaging, RemovalWaitsForTheLockAndKeepsItsFile) {
    Home home;
    ASSERT_TRUE(install(home.layout, version("0.2.4"), kEntry, {}).installed);
    const fs::path lock_file = home.lib() / ".tovrik-sightdeck.lock";
    const int held = ::open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    struct stat st {};
    ASSERT_EQ(::fstat(held, &st), 0);

    Removal removal;
    std::thread remover([&] { removal = remove(home.layout); });
    bool waits = false;
    for (int i = 0; i < 3000 && !(waits = someone_waits_for(st.st_ino)); ++i) ::usleep(10000);
    EXPECT_TRUE(waits) << "the removal did not wait for the lock";
    EXPECT_TRUE(installed(home.layout)) << "removed while an install held the lock";
    ::close(held);
    remover.join();
    EXPECT_TRUE(removal.found);
    EXPECT_EQ(removal.error, "");
    EXPECT_FALSE(installed(home.layout));
    struct stat after {};
    ASSERT_EQ(::stat(lock_file.c_str(), &after), 0) << "the lock file was removed";
    EXPECT_EQ(after.st_ino, st.st_ino);

    // Once it is gone, nothing is found to remove.
    const Removal again = remove(home.layout);
    EXPECT_FALSE(again.found);
    EXPECT_EQ(again.error, "");
    Home fresh;
    EXPECT_FALSE(remove(fresh.layout).found);
    EXPECT_FALSE(fs::exists(fresh.lib())) << "a removal of nothing makes no folders";
}

// A link at the launcher's place is ours only when it leads to our program (as we write it, or
// relative as `cmake --install` does); another is the player's and stays through install and removal.
TEST(SetupStaging, ALauncherLinkElsewhereIsLeftAlone) {
    Home home;
    const fs::path script = home.dir / "bin" / "my-script";
    fs::create_directories(script.parent_path());
    fs::create_directories(home.layout.launcher.parent_path());
    write_file(script, "#!/bin/sh\n");
    fs::create_symlink(script, home.layout.launcher);
    const Outcome o = install(home.layout, version("0.2.4"), kEntry, {});
    EXPECT_TRUE(o.installed);
    EXPECT_EQ(o.error, home.layout.launcher.string() + " is not the program's launcher; it was left alone");
    EXPECT_EQ(fs::read_symlink(home.layout.launcher), script);
    EXPECT_TRUE(remove(home.layout).found);
    EXPECT_EQ(fs::read_symlink(home.layout.launcher), script);

    fs::remove(home.layout.launcher);
    fs::create_symlink("../lib/tovrik-sightdeck/tovrik-sightdeck", home.layout.launcher);
    const Outcome over = install(home.layout, version("0.2.4"), kEntry, {});
    EXPECT_EQ(over.error, "");
    EXPECT_EQ(fs::read_symlink(home.layout.launcher), home.layout.program_dir / "tovrik-sightdeck");
    fs::remove(home.layout.launcher);
    fs::create_symlink("../lib/tovrik-sightdeck/tovrik-sightdeck", home.layout.launcher);
    EXPECT_EQ(remove(home.layout).error, "");
    EXPECT_FALSE(fs::exists(fs::symlink_status(home.layout.launcher)));
}

// Runs in a PID namespace of its own: the actions end every process of the user named like the
// main program or SnapKey.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "../core/test_support.h"
#include "mender/actions.h"
#include "mender/escalation.h"
#include "mender/paths.h"
#include "tests/support/fake_clock.h"

extern char** environ;

namespace {

using core::Json;
using testing_support::TempDir;
namespace fs = std::filesystem;

class MenderActions : public ::testing::Test {
protected:
    void SetUp() override {
        // The two variables steer the paths used by the actions into the temporary directory, so
        // they must be set before the first action of a test runs.
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        fs::create_directories(app());
        fs::create_directories(local());
        // The waits inside the actions then pass on the fake clock, which is also how a test can
        // measure them with elapsed().
        clock.clock.set_auto_advance(true);
        mender::set_dialog_presenter([this](const mender::DialogSpec& spec) {
            // Only the heading is kept; the return value plays the button pressed, with 0 for a
            // dialog that was closed.
            dialogs.push_back(spec.instruction);
            return answer;
        });
    }
    // The presenter captured this fixture, so it has to be dropped before the fixture is
    // destroyed.
    void TearDown() override { mender::set_dialog_presenter(nullptr); }

    fs::path app() const { return dir / "config" / "net.tovrik.sightdeck"; }
    fs::path local() const { return dir / "data" / "net.tovrik.sightdeck"; }
    // Reads the log back as one JSON object per line, oldest first. A log that does not exist yet
    // gives an empty list, not a failure.
    std::vector<Json> records() const {
        std::vector<Json> out;
        if (!fs::exists(app() / "logs" / "app.log")) return out;
        for (const auto& line : testing_support::read_lines(app() / "logs" / "app.log")) {
            Json r = Json::parse(line);
            EXPECT_EQ(r["by"], "repair");
            // The time differs from run to run and the writer was checked just above; without
            // both, a record can be compared whole with what action() builds.
            r.erase("at");
            r.erase("by");
            out.push_back(r);
        }
        return out;
    }

    TempDir dir;
    testing_support::ScopedFakeClock clock;
    std::vector<std::string> dialogs;
    int answer = 0;
};

// The comparison is of whole objects, so a record with one field more than these three fails it
// too.
Json action(const char* name, bool ok) { return {{"step", "repair:action"}, {"action", name}, {"ok", ok}}; }

TEST_F(MenderActions, RepairClearsTheDisplayCacheAndChecksTheRuntime) {
    struct Case {
        const char* name;
        // Gets the cache path itself, where nothing exists yet, and puts there what the case is
        // about.
        std::function<void(const fs::path&)> make;
        bool ok;
        bool gone;
    };
    // Lies beside the application's directories; its file tells whether a deletion went through
    // the link.
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    testing_support::write_file(outside / "keep.txt", "x");
    // A missing folder counts as cleared, while a plain file of that name is left in place and
    // logged as a failure.
    const std::vector<Case> cases = {
        {"no folder", [](const fs::path&) {}, true, true},
        {"a folder with content",
         [](const fs::path& p) {
             fs::create_directories(p / "cache" / "deep");
             testing_support::write_file(p / "cache" / "deep" / "f", "data");
         },
         true, true},
        {"a link to a folder elsewhere", [&](const fs::path& p) { fs::create_directory_symlink(outside, p); }, true,
         true},
        {"a file of that name", [](const fs::path& p) { testing_support::write_file(p, "not a folder"); }, false,
         false},
    };
    for (const auto& c : cases) {
        const fs::path cache = local() / "EBWebView";
        std::error_code ec;
        // Both removals give each case a clean start: were the log kept, the second case would
        // find six records and read the first one's. The error code keeps a missing path from
        // throwing.
        fs::remove_all(cache, ec);
        fs::remove(app() / "logs" / "app.log", ec);
        c.make(cache);
        mender::repair_app(false);
        const auto r = records();
        // Must be an ASSERT, as the lines below index three records.
        ASSERT_EQ(r.size(), 3u) << c.name;
        EXPECT_EQ(r[0], action("close", true)) << c.name;
        EXPECT_EQ(r[1], action("cache", c.ok)) << c.name;
        // Checked field by field because the version depends on the machine.
        EXPECT_EQ(r[2]["action"], "webview2");
        EXPECT_EQ(r[2]["ok"], true);
        EXPECT_FALSE(r[2]["version"].get<std::string>().empty());
        // symlink_status looks at the link itself; following it would report a dangling link as
        // gone.
        EXPECT_EQ(!fs::exists(fs::symlink_status(cache)), c.gone) << c.name;
    }
    EXPECT_TRUE(fs::exists(outside / "keep.txt")) << "a link's target is never touched";
    EXPECT_TRUE(dialogs.empty()) << "the runtime is there";
    EXPECT_GE(clock.clock.elapsed(), std::chrono::milliseconds(800 * 4)) << "each close waits for the processes";
}

TEST_F(MenderActions, ResetMovesTheSettingsAsideReplacingABackupOfTheSameSecond) {
    mender::repair_app(true);
    // The log grows over both repairs of this test, so the last record is the one to read.
    EXPECT_EQ(records().back(), action("settings", true)) << "no settings file: nothing to move";

    testing_support::write_file(app() / "settings.json", "{\"riotRegion\": \"eu\"}");
    // The repair first waits 800 ms for ended processes; the backup is named after the second of the move.
    const auto backup = app() / ("settings.backup-" + std::to_string((core::now_ms() + 800) / 1000) + ".json");
    // Occupies the very name the move will choose, so the move has to replace it. With now_ms() at
    // 1000300, adding 800 gives 1001100, and the name ends in 1001.
    testing_support::write_file(backup, "older backup");
    mender::repair_app(true);
    EXPECT_FALSE(fs::exists(app() / "settings.json"));
    ASSERT_TRUE(fs::exists(backup));
    EXPECT_EQ(testing_support::read_file(backup), "{\"riotRegion\": \"eu\"}");
    EXPECT_EQ(records().back(), action("settings", true));
}

// Started as a session of its own, as the main program starts SnapKey.
pid_t start_session(const fs::path& exe, std::vector<std::string> args = {}) {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    args.insert(args.begin(), exe.string());
    std::vector<char*> argv;
    // The pointers are taken only after the insert above, which moves the strings; args must then
    // stay unchanged until the spawn returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, exe.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns an error number and leaves the pid unusable on failure, so failure is
    // turned into -1 for the caller to test.
    return rc == 0 ? pid : -1;
}

// A SnapKey that is a program file of that name ends wherever it is; one that is a script (or runs
// through Wine) ends when the main program's work copy started it, with what it started, even cut
// loose from it; a script of that name elsewhere is not SnapKey.
TEST_F(MenderActions, LeftoversOfOurUserEndButTheToolLivesOn) {
    const fs::path work_copy = app() / "snapkey" / "SnapKey.exe";
    // The subshell starts the helper in the background, writes its process id next to the script
    // and exits. The helper is thereby orphaned: walking down from the script's children no longer
    // finds it.
    const std::string script = "#!/bin/sh\n( sleep 600 & echo $! > \"$0.helper\" )\nsleep 600\n";
    struct Case {
        const char* name;
        fs::path exe;
        bool is_script;
        bool ends;
    };
    // The order matters: the wait and the cleanup below address these cases by index.
    const std::vector<Case> cases = {
        {"a program file named SnapKey.exe", dir / "program" / "SnapKey.exe", false, true},
        {"a script started from the work copy", work_copy, true, true},
        {"a script of that name elsewhere", dir / "script" / "SnapKey.exe", true, false},
    };
    std::vector<pid_t> pids;
    for (const auto& c : cases) {
        fs::create_directories(c.exe.parent_path());
        // The kernel runs a script through its interpreter, so /proc shows the shell as its
        // program; the copied binary shows up under its own name.
        if (c.is_script) testing_support::write_file(c.exe, script);
        else fs::copy_file("/bin/sleep", c.exe);
        fs::permissions(c.exe, fs::perms::owner_all);
        pids.push_back(
            start_session(c.exe, c.is_script ? std::vector<std::string>{} : std::vector<std::string>{"600"}));
        // Stops before a -1 can reach kill(), where it would mean every process we may signal.
        ASSERT_GT(pids.back(), 0) << c.name;
    }
    // A script's helper, once the script has written it down whole.
    const auto helper = [](const fs::path& exe) {
        std::ifstream in(exe.string() + ".helper");
        std::string line;
        // A line without its newline ends at end of file and counts as not ready: "12" read from a
        // half-written "1234" gives 0, as does a missing file.
        return std::getline(in, line) && !in.eof() ? std::stoi(line) : 0;
    };
    // Until /proc names the program by its own file (not ours from before the exec) and the
    // scripts' helpers are out.
    for (int i = 0; i < 2000; ++i) {
        std::error_code ec;
        const auto exe = fs::read_symlink("/proc/" + std::to_string(pids[0]) + "/exe", ec);
        if (exe.filename() == "SnapKey.exe" && helper(cases[1].exe) > 0 && helper(cases[2].exe) > 0) break;
        // Real time, since the started programs do not follow the fake clock. The loop gives up
        // after 2000 rounds of 5 ms, about ten seconds, and leaves the failure to the checks
        // below.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    mender::kill_leftovers();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(testing_support::process_ended(pids[i]), cases[i].ends);
        if (cases[i].is_script) {
            EXPECT_GT(helper(cases[i].exe), 0);
            EXPECT_EQ(testing_support::process_ended(helper(cases[i].exe)), cases[i].ends) << "its helper";
        }
    }
    // One record covers the whole sweep, and a script that was rightly spared does not make it a
    // failure.
    EXPECT_EQ(records(), std::vector<Json>{action("close", true)});
    ::kill(helper(cases[2].exe), SIGKILL);
    for (pid_t pid : pids) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

TEST_F(MenderActions, WaitingAndClosingLeaveTheRepairStateAlone) {
    for (int choice : {103, 0, 106}) {
        answer = choice;
        // Only 103 asks the caller to go on watching; closing the dialog and sending both return
        // false.
        const bool keep_waiting = mender::offer_repair("not-responding", false, 0);
        EXPECT_EQ(keep_waiting, choice == 103);
    }
    EXPECT_FALSE(fs::exists(app() / "repair-state.json"));
    const auto r = records();
    ASSERT_EQ(r.size(), 3u);
    // Level 1 appears because no repair state was written, which the check above confirms.
    EXPECT_EQ(r[0], (Json{{"step", "repair:choice"}, {"choice", "wait"}, {"level", 1}, {"reason", "not-responding"}}));
    EXPECT_EQ(r[1]["choice"], "close");
    EXPECT_EQ(r[2]["choice"], "send");

    // A recent repair raises the level; the state is written compactly with sorted keys.
    mender::write_repair_state(2);
    // The text can be compared exactly because now_ms() comes from the fake clock, which stands
    // still between the write and this line.
    EXPECT_EQ(testing_support::read_file(app() / "repair-state.json"),
              "{\"at\":" + std::to_string(core::now_ms()) + ",\"level\":2}");
    // The loop left 106 here; 0 closes the dialog, so the last record is again a plain choice.
    answer = 0;
    mender::offer_repair("crashed", true, 0);
    // The stored level 2 is recent, so the next offer is made at 2 + 1 = 3.
    EXPECT_EQ(records().back()["level"], 3);
    EXPECT_EQ(dialogs.back(), "Repairing didn't fix Tovrik Sightdeck");
}

}  // namespace

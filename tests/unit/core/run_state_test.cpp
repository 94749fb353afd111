/*
 * Checks the run-state file, the starting of detached processes and the launch of the repair tool.
 * The process tests install a small shell script that writes its arguments, streams, folder and
 * open descriptors to argv.txt, and the test then waits for that file, since a detached process
 * can't be waited for directly. The launch tests also read the log through a LogTap, where a
 * failed start leaves one record and a successful one leaves none.
 */
#include "core/run_state.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <thread>

#include "core/clock.h"
#include "platform/process.h"
#include "test_support.h"

using core::Json;
using namespace testing_support;

namespace {

TEST(RunState, FileHoldsExactlyFourKeysInOrder) {
    TempDir dir;
    const auto path = dir / "run-state.json";
    // The two clock readings enclose both writes, so the time in the file must lie between them.
    const auto before = core::now_ms();
    core::write_run_state_to(path, "starting");
    core::write_run_state_to(path, "ready");
    const auto after = core::now_ms();
    const std::string text = read_file(path);
    std::smatch m;
    // The whole text has to match, so an extra key, another order or a trailing line end would
    // fail. Only "ready" may appear, as the second write replaces the first.
    ASSERT_TRUE(
        std::regex_match(text, m, std::regex(R"(\{"at":(\d+),"phase":"ready","pid":(\d+),"version":"0\.2\.4"\})")))
        << text;
    EXPECT_GE(std::stoll(m[1]), before);
    EXPECT_LE(std::stoll(m[1]), after);
    EXPECT_EQ(std::stoi(m[2]), platform::current_pid());
    // The temporary file must be gone after a successful write.
    EXPECT_FALSE(fs::exists(dir / "run-state.json.tmp"));
}

TEST(RunState, FailedWriteKeepsThePreviousFile) {
    TempDir dir;
    const auto path = dir / "run-state.json";
    core::write_run_state_to(path, "starting");
    const std::string before = read_file(path);
    // A folder takes the name of the temporary file, and its content keeps it from being empty.
    // The new state can't be written there, so the real file must stay as it was.
    fs::create_directories(dir / "run-state.json.tmp" / "blocker");
    core::write_run_state_to(path, "ready");
    EXPECT_EQ(read_file(path), before);
    core::write_run_state_to(dir / "missing" / "run-state.json", "ready");  // silent
}

TEST(RunState, NothingIsWrittenBeforeThePathIsSet) {
    TempDir dir;
    ASSERT_EQ(run_self({"--child-early-run-state", dir.path().string()}), 0);
    // The phase must be the one written after the path was set.
    EXPECT_EQ(core::parse_json(read_file(dir / "run-state.json")).value()["phase"], "ready");
}

// Records how it was started into argv.txt beside itself.
const char* const kRecorder = R"sh(#!/bin/sh
in=$(readlink /proc/$$/fd/0); out=$(readlink /proc/$$/fd/1); err=$(readlink /proc/$$/fd/2)
fds=$(for f in /proc/$$/fd/*; do readlink "$f"; done)
sid=$(cut -d' ' -f6 /proc/$$/stat)
dest="$(dirname "$0")/argv.txt"
{
  printf '%s\n' "$#" "$@"
  printf 'pid=%s\nsid=%s\nin=%s\nout=%s\nerr=%s\ncwd=%s\nmark=%s\n' "$$" "$sid" "$in" "$out" "$err" "$(pwd)" "$TSD_SPAWN_MARK"
  printf 'fd=%s\n' $fds
} > "$dest.tmp"
mv "$dest.tmp" "$dest"
)sh";

void install_recorder(const fs::path& path) {
    write_file(path, kRecorder);
    // The script needs the execute permission to be started at all.
    fs::permissions(path, fs::perms::owner_all);
}

// The lines the recorder wrote; empty when it did not run within ten seconds.
std::vector<std::string> wait_for_record(const fs::path& dir) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The script writes to argv.txt.tmp and renames it at the end, so once argv.txt exists it is
    // complete.
    while (!fs::exists(dir / "argv.txt") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return fs::exists(dir / "argv.txt") ? read_lines(dir / "argv.txt") : std::vector<std::string>{};
}

std::string value_of(const std::vector<std::string>& lines, const std::string& key) {
    // The = belongs to the prefix, so a key can't match a longer name that merely starts with it.
    // The first match wins.
    for (const auto& l : lines)
        if (l.rfind(key + "=", 0) == 0) return l.substr(key.size() + 1);
    return "<none>";
}

TEST(SpawnDetached, NewSessionNullStreamsOurEnvironmentAndFolder) {
    TempDir dir;
    install_recorder(dir / "tool");
    // A descriptor opened without close-on-exec must not reach the new process.
    write_file(dir / "leak-marker", "");
    const int leaked = ::open((dir / "leak-marker").c_str(), O_RDONLY);
    ASSERT_GE(leaked, 0);
    ::setenv("TSD_SPAWN_MARK", "inherited", 1);
    ASSERT_TRUE(platform::spawn_detached(dir / "tool", {"a b", "", "--x=\"q\""}));
    ::close(leaked);
    const auto lines = wait_for_record(dir.path());
    // The next check takes four lines by iterator, so a recorder that never ran has to stop the
    // test here.
    ASSERT_GE(lines.size(), 4u);
    // The first line is the number of arguments. The blank, the empty argument and the quotes
    // arrive unchanged, so no shell has split or interpreted them.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
              (std::vector<std::string>{"3", "a b", "", "--x=\"q\""}));
    // A process whose session id equals its own pid leads a new session.
    EXPECT_EQ(value_of(lines, "sid"), value_of(lines, "pid"));
    for (const char* stream : {"in", "out", "err"}) EXPECT_EQ(value_of(lines, stream), "/dev/null") << stream;
    EXPECT_EQ(value_of(lines, "cwd"), fs::current_path().string());
    EXPECT_EQ(value_of(lines, "mark"), "inherited");
    for (const auto& l : lines) EXPECT_NE(l, "fd=" + (dir / "leak-marker").string());
}

TEST(SpawnDetached, FailsForAMissingOrNonExecutableFile) {
    TempDir dir;
    EXPECT_FALSE(platform::spawn_detached(dir / "missing", {}));
    write_file(dir / "plain", "#!/bin/sh\n");
    // Leaves the file readable but not executable, so that the start itself has to fail.
    fs::permissions(dir / "plain", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(platform::spawn_detached(dir / "plain", {}));
}

TEST(RepairLaunch, StartsTheToolBesideTheProgramWithWatchAndOurPid) {
    TempDir dir;
    install_recorder(dir / "tovrik-mender");
    LogTap tap;
    // Only the folder of this path matters: no program file of that name is created here, and the
    // tool is found beside it.
    core::launch_repair_tool_from(dir / "tovrik-sightdeck");
    const auto lines = wait_for_record(dir.path());
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "2");
    EXPECT_EQ(lines[1], "--watch");
    EXPECT_EQ(lines[2], std::to_string(platform::current_pid()));
    EXPECT_TRUE(tap.records().empty());
}

TEST(RepairLaunch, MissingOrUnstartableToolIsLogged) {
    struct Case {
        const char* name;
        bool have_exe;
        const char* tool_perms;  // null: no tool file
        Json record;
    };
    // A folder with the tool's name counts as missing. A plain file is found, but it has no
    // execute permission, so the failed start is logged as repair:spawn with ok set to false.
    const Case cases[] = {
        {"own executable unknown", false, nullptr, {{"step", "repair:missing"}}},
        {"no tool beside the program", true, nullptr, {{"step", "repair:missing"}}},
        {"tool is a folder", true, "dir", {{"step", "repair:missing"}}},
        {"tool cannot be started", true, "rw", {{"ok", false}, {"step", "repair:spawn"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.tool_perms && std::string(c.tool_perms) == "dir") fs::create_directories(dir / "tovrik-mender");
        if (c.tool_perms && std::string(c.tool_perms) == "rw") write_file(dir / "tovrik-mender", "#!/bin/sh\n");
        LogTap tap;
        core::launch_repair_tool_from(c.have_exe ? std::optional<fs::path>(dir / "tovrik-sightdeck") : std::nullopt);
        auto recs = tap.records();
        ASSERT_EQ(recs.size(), 1u);
        // The time differs from run to run; without it the rest of the record can be compared
        // whole.
        recs[0].erase("at");
        EXPECT_EQ(recs[0], c.record);
    }
}

}  // namespace

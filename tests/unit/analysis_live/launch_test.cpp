// The game launch: the Riot Client's local request, else its executable from the install record
// (a script standing in for it), with real process starts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "analysis/valclient/launch.h"
#include "live_test_support.h"

namespace fs = std::filesystem;
using core::Json;

namespace {

// Points XDG_DATA_DIRS at a new folder (after a relative entry, which is passed over).
class ScopedSharedData {
public:
    // Copies the old value into old_ before setenv replaces it, because the pointer from getenv
    // may not outlive that call. A variable that was not set leaves old_ empty, which the
    // destructor tells apart from one that was set but blank.
    ScopedSharedData() : dir_(iotest::temp_dir("shared-data")) {
        if (const char* old = std::getenv("XDG_DATA_DIRS")) old_ = old;
        ::setenv("XDG_DATA_DIRS", ("relative/share:" + dir_.string() + ":/usr/share").c_str(), 1);
    }
    // The environment belongs to the whole process, so without this a later test would look in
    // this test's folder.
    ~ScopedSharedData() {
        if (old_) ::setenv("XDG_DATA_DIRS", old_->c_str(), 1);
        else ::unsetenv("XDG_DATA_DIRS");
    }
    void write_record(const Json& record) const {
        fs::create_directories(dir_ / "Riot Games");
        iotest::write_text(dir_ / "Riot Games" / "RiotClientInstalls.json", record.dump());
    }
    const fs::path& dir() const { return dir_; }

private:
    fs::path dir_;
    std::optional<std::string> old_;
};

// Gives each test its own record folder, its own folder for executables and fresh launch settings.
// The fallback path lies under bin, and nothing exists there until a test creates it with
// stand_in.
class Launch : public livetest::LiveWorld {
protected:
    void SetUp() override {
        LiveWorld::SetUp();
        shared = std::make_unique<ScopedSharedData>();
        bin = iotest::temp_dir("riot-bin");
        launch.fallback_exe = bin / "fallback" / "RiotClientServices.exe";
        launch.valorant_site = "https://valorant.example";
    }

    // A script that records its arguments, one a line, in `<name>.args`.
    fs::path stand_in(const std::string& name, mode_t mode = 0755) {
        const fs::path exe = bin / name;
        fs::create_directories(exe.parent_path());
        // The script writes to a temporary name and then renames it. started_args waits only for
        // the final file to exist, so it can't read a half-written list.
        iotest::write_text(
            exe,
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args.tmp\"\nmv \"$0.args.tmp\" \"$0.args\"\n");
        ::chmod(exe.c_str(), mode);
        return exe;
    }

    // The arguments the stand-in was started with (polls; the start is not waited for).
    std::string started_args(const fs::path& exe) {
        const fs::path args = exe.string() + ".args";
        // Gives up after 400 waits of 25 ms, about 10 seconds, so a start that never happens can't
        // hang the test.
        for (int i = 0; i < 400 && !fs::exists(args); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        return iotest::read_text(args);
    }

    std::string not_found() const {
        return "Couldn't find the Riot Client. Install Valorant from https://valorant.example, then try again.";
    }

    std::unique_ptr<ScopedSharedData> shared;
    fs::path bin;
    analysis::LaunchSettings launch;
};

const std::string kArgs = "--launch-product=valorant\n--launch-patchline=live\n";

TEST_F(Launch, ARunningClientLaunchesTheGameWithOnePost) {
    const fs::path exe = stand_in("default.exe");
    // The record names a script that would run, so a missing .args file below shows that the
    // request alone was enough.
    shared->write_record({{"rc_default", exe.string()}});
    EXPECT_EQ(analysis::launch_riot_client(launch), std::nullopt);
    const auto requests = client->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, analysis::kLaunchPath);
    EXPECT_EQ(requests[0].header("Authorization"), client->authorization());
    EXPECT_FALSE(requests[0].has_header("User-Agent"));
    EXPECT_EQ(requests[0].body, "");
    // The launch doesn't wait for the process it starts, so a check made at once could miss a
    // script that was still writing.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(exe.string() + ".args"));
    EXPECT_EQ(analysis::launch_record(std::nullopt), (Json{{"ok", true}, {"why", ""}}));
}

TEST_F(Launch, ARefusedRequestOrNoClientStartsTheExecutableFromTheRecord) {
    client->set_launch_status(500);
    const fs::path first = stand_in("default.exe");
    shared->write_record({{"rc_default", first.string()}, {"rc_live", "/nowhere"}});
    EXPECT_EQ(analysis::launch_riot_client(launch), std::nullopt);
    EXPECT_EQ(started_args(first), kArgs);

    client->stop();
    const fs::path live = stand_in("live dir/live.exe");
    // A number is no path, so rc_default is passed over and rc_live is used. Its folder name has a
    // space, which must not split the path.
    shared->write_record({{"rc_default", 5}, {"rc_live", live.string()}});
    EXPECT_EQ(analysis::launch_riot_client(launch), std::nullopt);
    EXPECT_EQ(started_args(live), kArgs);
}

TEST_F(Launch, OnlyOnePathIsTried) {
    client->stop();
    const fs::path fallback = stand_in("fallback/RiotClientServices.exe");
    // A named path that does not exist: not found, although the fallback exists.
    shared->write_record({{"rc_default", (bin / "missing.exe").string()}});
    EXPECT_EQ(analysis::launch_riot_client(launch), not_found());
    // Unlike the number 5 in the test above, an empty text still counts as the named path, so the
    // working rc_live behind it is not used.
    shared->write_record({{"rc_default", ""}, {"rc_live", fallback.string()}});
    EXPECT_EQ(analysis::launch_riot_client(launch), not_found());
    EXPECT_FALSE(fs::exists(fallback.string() + ".args"));

    // No usable record: the fallback path.
    for (const char* record : {"not json", "[1]", "{\"rc_live\": null}"}) {
        // In turn: text that doesn't parse, JSON that is no object, and an object without a text
        // under either key.
        iotest::write_text(shared->dir() / "Riot Games" / "RiotClientInstalls.json", record);
        EXPECT_EQ(analysis::launch_riot_client(launch), std::nullopt) << record;
        EXPECT_EQ(started_args(fallback), kArgs);
        // Without this the next round would find the old file at once and pass without a new
        // start.
        fs::remove(fallback.string() + ".args");
    }
    fs::remove(shared->dir() / "Riot Games" / "RiotClientInstalls.json");
    fs::remove(fallback);
    const auto failure = analysis::launch_riot_client(launch);
    EXPECT_EQ(failure, not_found());
    EXPECT_EQ(analysis::launch_record(failure), (Json{{"ok", false}, {"why", "not-installed"}}));
}

TEST_F(Launch, AFileThatCannotRunGivesTheSystemsReason) {
    client->stop();
    // The file exists but has no execute bit, so the lookup succeeds and the start itself fails.
    // launch_record then says "spawn", not "not-installed".
    const fs::path exe = stand_in("plain.exe", 0644);
    shared->write_record({{"rc_default", exe.string()}});
    const auto failure = analysis::launch_riot_client(launch);
    EXPECT_EQ(failure, std::optional<std::string>("Couldn't start the Riot Client: Permission denied"));
    EXPECT_EQ(analysis::launch_record(failure), (Json{{"ok", false}, {"why", "spawn"}}));
}

TEST_F(Launch, TheInstallRecordIsUnderTheSharedDataFolder) {
    EXPECT_EQ(analysis::install_record_path(), shared->dir() / "Riot Games" / "RiotClientInstalls.json");
    ::setenv("XDG_DATA_DIRS", "relative:also/relative", 1);
    // With no absolute entry, or no variable at all, the record is looked for under
    // /usr/local/share.
    EXPECT_EQ(analysis::install_record_path(), fs::path("/usr/local/share/Riot Games/RiotClientInstalls.json"));
    ::unsetenv("XDG_DATA_DIRS");
    EXPECT_EQ(analysis::install_record_path(), fs::path("/usr/local/share/Riot Games/RiotClientInstalls.json"));
}

}  // namespace

/*
 * Drives the update flow end to end against a fake HTTPS server. The fixture's tests serve a
 * manifest and, where one is needed, an installer signed with minisign, run the flow, then compare
 * its page events, log steps, run-state file and leftover folders. The hooks collect events under
 * a mutex and only count the call that would end the process, so control comes back to the test.
 * Signing keys and the installer's record path are shared by the suite, while the server and work
 * folder are new for each test. The last test uses a child process, because the install command
 * ends the process that calls it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "../../support/fake_clock.h"
#include "../core/test_support.h"
#include "app/updater/update_flow.h"
#include "core/app_paths.h"
#include "core/http_client.h"
#include "core/run_state.h"
#include "platform/process.h"
#include "tests/fakes/fake_update.h"
#include "updater_test_support.h"

using core::Json;
using testing_support::LogTap;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
using updater_testing::manifest_text;
using updater_testing::sign;
using updater_testing::SigningKey;
namespace fs = std::filesystem;

namespace {

// A wait in real time for something another thread or process does; generous for slow machines.
template <class F>
bool eventually(F ready, std::chrono::seconds limit = std::chrono::seconds(30)) {
    // Measured on the steady clock, so a wait still times out while a test holds the fake clock
    // still. The condition is polled before the limit is looked at, so it runs at least once even
    // with a limit of zero.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The test process's run-state file, fixed once like the program's.
const fs::path& state_file() {
    // The path is set once, on the first call, and the folder is a static too, so it stays until
    // the process ends. This call must come before the first write of the run state, which is why
    // SetUp begins with it.
    static const fs::path path = [] {
        static TempDir dir;
        core::run_state_path.set(dir / "run-state.json");
        return dir / "run-state.json";
    }();
    return path;
}

// Reads the file anew each time, so a test sees the phase last written to disk and not a value
// held in memory.
std::string phase() { return Json::parse(read_file(state_file()))["phase"]; }

// A #! script of exactly `size` bytes that does nothing.
std::string script_of_size(std::size_t size) {
    // The script text is 17 bytes and the closing newline one more, so `size` must be at least 18.
    // For 1000 the text is padded with '#' to 999 bytes and the newline makes 1000; the padding is
    // a shell comment after the exit.
    std::string s = "#!/bin/sh\nexit 0\n";
    s.resize(size - 1, '#');
    return s + "\n";
}

class UpdateFlow : public ::testing::Test {
protected:
    // Keys are made once for the suite, since each one takes a run of minisign. The flow is
    // configured with the public half of `key`; `other` exists to sign installers that the flow
    // must refuse.
    static void SetUpTestSuite() {
        keys = new TempDir;
        key = new SigningKey(updater_testing::make_signing_key(keys->path(), "release"));
        other = new SigningKey(updater_testing::make_signing_key(keys->path(), "other"));
        // The record lies in the suite's folder and not in a test's own, because the installer
        // runs detached and may still be writing when the flow has returned.
        record = new fs::path(keys->path() / "installer-record.json");
        // The test installer reports into this file; set before any thread of the tests starts.
        ::setenv("TSD_TEST_INSTALLER_RECORD", record->c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete key;
        delete other;
        delete record;
        delete keys;
    }

    void SetUp() override {
        // Fixes the run-state path before set_page_ready() below writes the first phase to it.
        state_file();
        fake = std::make_unique<fakes::FakeUpdateServer>(dir / "pki");
        fake->start();
        // Makes the client accept the fake server's certificates through its CA file, so the
        // server object has to exist first.
        core::set_http_test_routes({{}, fake->pki().ca_file.string()});
        // A record left by an earlier test would satisfy installer_record() at once. Removing a
        // file that does not exist is no error.
        fs::remove(*record);
        set_page_ready(true);
    }
    // The routes belong to the whole process, so they are reset here; otherwise the next user of
    // the client would keep the CA file of a finished test.
    void TearDown() override {
        fake->stop();
        core::set_http_test_routes({});
    }

    // Sets the flag and the matching phase under one lock, so they cannot be seen to disagree.
    // After a failed flow the phase is expected to follow this flag: "ready" when true, "starting"
    // when false.
    static void set_page_ready(bool ready) {
        std::lock_guard<std::mutex> lock(core::watchdog().lock);
        core::watchdog().page_ready = ready;
        core::write_run_state(ready ? "ready" : "starting");
    }

    // Signs `bytes` (written as a file of `name`) with `by` and serves it with a manifest of 0.2.5.
    void offer(const std::string& name, const std::string& bytes, const fakes::InstallerServing& serving = {},
               const SigningKey* by = nullptr, bool legacy = false, std::string path = "",
               const std::string& comment = updater_testing::kReleaseComment) {
        // The file has to be on disk before signing, because minisign reads it from there, while
        // the server gets the same bytes from memory. A null `by` means the suite's own key. An
        // empty `path` gives the plain download address, for example /download/setup for the name
        // "setup"; a given one replaces it, which is how redirects are put in front.
        const fs::path file = dir / name;
        write_file(file, bytes);
        const std::string sig = sign(by ? *by : *key, file, legacy, comment);
        fake->set_installer(bytes, serving);
        fake->set_manifest(manifest_text("0.2.5", fake->url(path.empty() ? "/download/" + name : path), sig));
    }

    // The running version is 0.2.4, so the 0.2.5 of offer() counts as newer and a manifest of
    // 0.2.4 does not. The size cap is 1 << 24, or 16777216 bytes, far above the scripts used here,
    // so only a case that lowers it meets the cap.
    app::UpdateConfig config() const {
        app::UpdateConfig c;
        c.manifest_url = fake->url("/valorant/releases/latest.json");
        c.pubkey = key->setting();
        c.current_version = "0.2.4";
        c.work_dir = dir / "local" / "net.tovrik.sightdeck";
        c.max_bytes = 1 << 24;
        return c;
    }

    app::UpdateHooks hooks() {
        // The hooks capture the fixture, so a flow must have ended before the test does. Events
        // are added under the mutex because some tests run the flow on another thread.
        app::UpdateHooks h;
        h.emit = [this](const Json& s) {
            std::lock_guard<std::mutex> lock(mu);
            events.push_back(s);
        };
        // The installer is really started as a separate process, so its own record can prove which
        // file ran and with which arguments.
        h.start_installer = [](const fs::path& exe, const std::vector<std::string>& args) {
            return platform::spawn_detached(exe, args);
        };
        // Returns where the program would end, so the flow carries on to its final "ready" event
        // and the test can look at the result.
        h.end_process = [this] { ++ended; };
        return h;
    }

    void run(const app::UpdateConfig& c) { app::run_update_flow_with(c, hooks()); }
    void run() { run(config()); }

    // Hands out a copy made under the lock, so callers can walk through it while a flow may still
    // be adding events.
    std::vector<Json> events_seen() {
        std::lock_guard<std::mutex> lock(mu);
        return events;
    }
    std::vector<std::string> states() {
        std::vector<std::string> out;
        for (const auto& e : events_seen()) out.push_back(e["state"]);
        return out;
    }
    std::vector<int> progress() {
        std::vector<int> out;
        for (const auto& e : events_seen())
            if (e["state"] == "downloading") out.push_back(e["progress"]);
        return out;
    }
    // Searching backwards from position 0 can match only at the start, so this keeps
    // "update:check" and drops a step that merely contains "update:" further on.
    std::vector<std::string> steps(const LogTap& tap) {
        std::vector<std::string> out;
        for (const auto& r : tap.records())
            if (std::string(r["step"]).rfind("update:", 0) == 0) out.push_back(r["step"]);
        return out;
    }
    // The private folders the flow left below the work folder.
    std::vector<fs::path> folders_left() {
        // With the error code a missing work folder gives an empty list and no exception, which
        // matters for flows that end before they create it.
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(config().work_dir, ec)) out.push_back(e.path());
        return out;
    }
    // The installer is detached, so its record may appear only after run() has returned. Gives
    // nullopt if none appears within the default 30 seconds.
    std::optional<Json> installer_record() {
        if (!eventually([&] { return fs::exists(*record); })) return std::nullopt;
        return Json::parse(read_file(*record));
    }

    static TempDir* keys;
    static SigningKey* key;
    static SigningKey* other;
    static fs::path* record;

    // Declared before the server so that it is destroyed after it: the server's certificates lie
    // in this folder.
    TempDir dir;
    std::unique_ptr<fakes::FakeUpdateServer> fake;
    std::mutex mu;
    std::vector<Json> events;
    // Atomic so the count stays right when the flow runs on a thread other than the test's.
    std::atomic<int> ended{0};
};
TempDir* UpdateFlow::keys = nullptr;
SigningKey* UpdateFlow::key = nullptr;
SigningKey* UpdateFlow::other = nullptr;
fs::path* UpdateFlow::record = nullptr;

}  // namespace

// An equal version is not newer, so the flow stops before the signature matters; "sig" would not
// pass as one. The whole event list is compared, so an extra event fails the test too.
TEST_F(UpdateFlow, NoNewerVersionEndsIdle) {
    fake->set_manifest(manifest_text("0.2.4", fake->url("/download/x"), "sig"));
    LogTap tap;
    run();
    EXPECT_EQ(events_seen(), (std::vector<Json>{{{"state", "checking"}}, {{"state", "idle"}}}));
    const auto recs = tap.records("update:check");
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0]["state"], "current");
    EXPECT_EQ(fake->download_requests(), 0);
    EXPECT_EQ(phase(), "ready");
}

TEST_F(UpdateFlow, ANewerVersionIsDownloadedVerifiedAndItsInstallerStartedFromAPrivateFolder) {
    // A real program that writes its arguments, its own path and the modes of its file and folder
    // to the record.
    const std::string installer = read_file(TSD_TEST_INSTALLER);
    struct Case {
        const char* name;
        bool zip;
        bool legacy;
        std::string path;  // empty: straight to the download
    };
    const std::vector<Case> cases = {
        {"setup program, prehashed", false, false, ""},
        {"zip archive, legacy signature, behind redirects", true, true, "/redirect/2/download/setup.zip"},
    };
    // Both cases share one fixture, so events, count and record are cleared first; otherwise the
    // second case could pass on what the first one left.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(mu);
            events.clear();
        }
        ended = 0;
        fs::remove(*record);
        // README comes before the program in the archive, so a flow that simply took the first
        // entry would fail here.
        const std::string bytes =
            c.zip ? updater_testing::make_zip(dir / "setup.zip", {{"README", "read me"}, {"tovrik-setup", installer}})
                  : installer;
        offer(c.zip ? "setup.zip" : "setup", bytes, {}, nullptr, c.legacy, c.path);
        LogTap tap;
        run();
        EXPECT_EQ(ended, 1);
        const auto seen = events_seen();
        // The number of "downloading" events depends on how the body arrives, so only the first
        // two and the last two are compared. Four is the least: checking, available, downloading,
        // ready.
        ASSERT_GE(seen.size(), 4u);
        EXPECT_EQ(seen[0], (Json{{"state", "checking"}}));
        EXPECT_EQ(seen[1], (Json{{"state", "available"}, {"version", "0.2.5"}}));
        EXPECT_EQ(seen[seen.size() - 2], (Json{{"progress", 100}, {"state", "downloading"}}));
        EXPECT_EQ(seen.back(), (Json{{"state", "ready"}})) << "only reached because the test's end returns";
        EXPECT_THAT(steps(tap), ::testing::ElementsAre("update:check", "update:install"));
        EXPECT_EQ(tap.records("update:install")[0]["version"], "0.2.5");
        EXPECT_EQ(tap.records("update:check")[0]["state"], "available");
        EXPECT_EQ(phase(), "updating");

        const auto rec = installer_record();
        ASSERT_TRUE(rec);
        EXPECT_EQ((*rec)["args"], (Json{"/P", "/R", "/UPDATE", "/ARGS"}));
        const fs::path started = std::string((*rec)["path"]);
        // The started file is not named after the archive entry: "tovrik-setup" from the zip runs
        // as "setup", and the plain body offered as "setup" runs as "download".
        EXPECT_EQ(started.filename(), c.zip ? "setup" : "download");
        // The file lies two levels down, in work_dir/update-.../, so each flow's files stay in a
        // folder of their own.
        EXPECT_EQ(started.parent_path().parent_path(), config().work_dir);
        EXPECT_EQ(started.parent_path().filename().string().rfind("update-", 0), 0u);
        // Mode 700 leaves folder and file to the owner alone, so no other ordinary account can
        // swap the installer between its check and its start.
        EXPECT_EQ((*rec)["dirMode"], "700");
        EXPECT_EQ((*rec)["fileMode"], "700");
    }
}

TEST_F(UpdateFlow, ProgressPerPieceOnlyWhenTheTotalIsKnown) {
    struct Case {
        const char* name;
        fakes::InstallerServing serving;
        std::vector<int> progress;
    };
    fakes::InstallerServing pieces;
    // After each piece 333, 666 and 1000 of 1000 bytes have arrived. That is 33.3, 66.6 and 100
    // percent, reported as 33, 67 and 100, so the value is rounded to the nearest and not cut off.
    pieces.pieces = {333, 333, 334};
    // The pause keeps the pieces apart on the wire; sent back to back they could arrive as one and
    // give a single event.
    pieces.piece_delay = std::chrono::milliseconds(20);
    fakes::InstallerServing chunked = pieces;
    // Without a total no percentage can be worked out, so the flow is expected to send no
    // "downloading" event at all and still finish.
    chunked.content_length = false;
    const std::vector<Case> cases = {
        {"333, 333 and 334 of 1000", pieces, {33, 67, 100}},
        {"no Content-Length", chunked, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(mu);
            events.clear();
        }
        offer("setup.sh", script_of_size(1000), c.serving);
        run();
        EXPECT_EQ(progress(), c.progress);
        EXPECT_EQ(states().front(), "checking");
        EXPECT_EQ(states().back(), "ready");
        EXPECT_EQ(ended, 1);
        ended = 0;
    }
}

TEST_F(UpdateFlow, AFailedDownloadCheckOrStartReportsTheErrorAndRestoresThePhase) {
    // Cases that leave out `comment` get one naming 0.2.5, which matches the manifest. Only the
    // last two cases set it, to reach the version check with a signature that is otherwise valid.
    struct Case {
        const char* name;
        std::string bytes;
        fakes::InstallerServing serving;
        const SigningKey* by;
        std::size_t max_bytes;
        bool page_ready;
        bool downloaded;  // "update:install" before "update:error"
        const char* error;
        std::string comment = updater_testing::kReleaseComment;
    };
    const std::string script = "#!/bin/sh\nexit 0\n";
    fakes::InstallerServing not_found, cut_short;
    not_found.status = 404;
    cut_short.cut_short = true;
    // The first two cases differ only in page_ready, which shows that the restored phase follows
    // the flag and is not a fixed "ready". For the size cap a 4000 byte script meets a limit of
    // 1000.
    const std::vector<Case> cases = {
        {"another key's signature", script, {}, other, 1 << 24, true, true, "another key"},
        {"bad signature, page never ready", script, {}, other, 1 << 24, false, true, "another key"},
        {"an installer that cannot be executed",
         "#!/nonexistent/interpreter\n",
         {},
         nullptr,
         1 << 24,
         true,
         true,
         "could not be started"},
        {"a Windows program", "MZ" + std::string(64, 'm'), {}, nullptr, 1 << 24, true, true, "Windows program"},
        {"404", script, not_found, nullptr, 1 << 24, true, false, "Download request failed with status: 404 Not Found"},
        {"a body cut short", script_of_size(4000), cut_short, nullptr, 1 << 24, true, false, "the download failed"},
        {"beyond the size cap", script_of_size(4000), {}, nullptr, 1000, true, false, "larger than 1000 bytes"},
        // An older installer signed with our key, offered under a newer number.
        {"an older release replayed as 0.2.5",
         script,
         {},
         nullptr,
         1 << 24,
         true,
         true,
         "the signed version 0.2.3 is not the offered version 0.2.5",
         "timestamp:1\tfile:update\tversion:0.2.3"},
        {"a signature without the version",
         script,
         {},
         nullptr,
         1 << 24,
         true,
         true,
         "does not name the update's version",
         "timestamp:1\tfile:update"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(mu);
            events.clear();
        }
        // Also rewrites the phase in the file, so the check below cannot pass on the phase of the
        // case before.
        set_page_ready(c.page_ready);
        offer("setup", c.bytes, c.serving, c.by, false, "", c.comment);
        auto cfg = config();
        cfg.max_bytes = c.max_bytes;
        LogTap tap;
        run(cfg);
        const auto seen = events_seen();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back()["state"], "error");
        EXPECT_THAT(std::string(seen.back()["error"]), ::testing::HasSubstr(c.error));
        // "update:install" is logged once the download is complete, so a 404, a cut body or an
        // oversized one goes straight to the error. Signature, version and start failures come
        // after it.
        if (c.downloaded)
            EXPECT_THAT(steps(tap), ::testing::ElementsAre("update:check", "update:install", "update:error"));
        else EXPECT_THAT(steps(tap), ::testing::ElementsAre("update:check", "update:error"));
        EXPECT_EQ(tap.records("update:error")[0]["error"], seen.back()["error"]);
        EXPECT_EQ(phase(), c.page_ready ? "ready" : "starting");
        // After a failure the program has to keep running, so the hook that ends it must not be
        // called.
        EXPECT_EQ(ended, 0);
        EXPECT_TRUE(folders_left().empty()) << "nothing of a failed flow stays";
        EXPECT_FALSE(fs::exists(*record));
    }
}

TEST_F(UpdateFlow, ACheckThatFailsDownloadsNothing) {
    // Offers a newer version, so in the cases that use it a missing download is due to the failed
    // check and not to an old version.
    const std::string good = manifest_text("0.2.5", fake->url("/download/setup"), "sig");
    struct Case {
        const char* name;
        std::string manifest;
        std::string path;  // of the manifest address
        std::function<void(app::UpdateConfig&)> change;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"unreachable", good, "",
         [](app::UpdateConfig& c) {
             // Nothing listens on this port, so the connection itself fails.
             c.manifest_url = "https://127.0.0.1:" + std::to_string(fakes::closed_port()) + "/latest.json";
         },
         "could not be fetched"},
        {"not JSON", "<html>", "", nullptr, "not valid JSON"},
        {"a key missing", R"({"version":"0.2.5","url":"u"})", "", nullptr, "no \"signature\""},
        {"a key of another type", R"({"version":"0.2.5","url":"u","signature":7})", "", nullptr, "not a string"},
        {"an unreadable version", manifest_text("0.2", "u", "s"), "", nullptr, "version cannot be read"},
        {"no address", good, "", [](app::UpdateConfig& c) { c.manifest_url.clear(); }, "no update endpoint"},
        {"no key", good, "", [](app::UpdateConfig& c) { c.pubkey.clear(); }, "no update public key"},
        {"a broken key", good, "", [](app::UpdateConfig& c) { c.pubkey = "AAAA"; }, "public key"},
        {"six redirects", good, "/redirect/6/latest.json", nullptr, "could not be fetched"},
        {"a redirect to http", good, "/to-http/latest.json", nullptr, "could not be fetched"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(mu);
            events.clear();
        }
        fake->set_manifest(c.manifest);
        auto cfg = config();
        // The path is applied before the case's own change, so a change has the last word on the
        // address. No case here uses both.
        if (!c.path.empty()) cfg.manifest_url = fake->url(c.path);
        if (c.change) c.change(cfg);
        LogTap tap;
        run(cfg);
        const auto seen = events_seen();
        // Exactly two events: a failed check must not announce "available" in between.
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0], (Json{{"state", "checking"}}));
        EXPECT_EQ(seen[1]["state"], "error");
        EXPECT_THAT(std::string(seen[1]["error"]), ::testing::HasSubstr(c.error));
        const auto recs = tap.records("update:check");
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0]["state"], "error");
        EXPECT_EQ(recs[0]["error"], seen[1]["error"]);
        // The count runs over the whole test, so zero here covers the earlier cases as well.
        EXPECT_EQ(fake->download_requests(), 0);
        EXPECT_TRUE(folders_left().empty());
    }
    // Five redirects, https to https, are followed.
    {
        std::lock_guard<std::mutex> lock(mu);
        events.clear();
    }
    // Together with the failing case of six, this sets the limit at exactly five. Version 0.2.4 is
    // not newer, so the placeholder address "u" is never fetched.
    fake->set_manifest(manifest_text("0.2.4", "u", "s"));
    auto cfg = config();
    cfg.manifest_url = fake->url("/redirect/5/latest.json");
    run(cfg);
    EXPECT_EQ(states(), (std::vector<std::string>{"checking", "idle"}));
}

TEST_F(UpdateFlow, AManifestThatSendsNothingForAMinuteFails) {
    // Declared before the future, whose destructor waits for the flow. So even when an assertion
    // leaves the test early, the flow ends before the clock goes away.
    testing_support::ScopedFakeClock clock;
    fake->set_manifest(manifest_text("0.2.4", "u", "s"));
    fake->set_manifest_stall(true);
    auto flow = std::async(std::launch::async, [this] { run(); });
    // The clock may move only once the request is under way; time advanced earlier would not count
    // towards the stalled transfer.
    ASSERT_TRUE(eventually([&] { return fake->manifest_requests() == 1; }));
    clock.clock.advance(std::chrono::seconds(59));
    // The fake clock stands at 59 of 60 seconds. The real 1.5 seconds give the flow time to give
    // up too early, if it were going to. Two more seconds make 61 and pass the limit.
    EXPECT_EQ(flow.wait_for(std::chrono::milliseconds(1500)), std::future_status::timeout) << "not yet";
    clock.clock.advance(std::chrono::seconds(2));
    ASSERT_EQ(flow.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto seen = events_seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_THAT(std::string(seen[1]["error"]), ::testing::HasSubstr("fewer than 16384 bytes arrived in 60 s"));
}

TEST_F(UpdateFlow, TwoChecksAtOnceMakeOneFlow) {
    fake->set_manifest(manifest_text("0.2.4", "u", "s"));
    fake->set_manifest_stall(true);
    auto first = std::async(std::launch::async, [this] { run(); });
    // The first flow is now held open by the stalled manifest, so the second call is sure to find
    // it running.
    ASSERT_TRUE(eventually([&] { return fake->manifest_requests() == 1; }));
    auto second = std::async(std::launch::async, [this] { run(); });
    // The answer is released only after the second caller has joined. Released sooner, the first
    // flow could end and the second would start one of its own.
    ASSERT_TRUE(eventually([] { return app::update_flow_joiners() == 1; }));
    fake->http().release_held();
    ASSERT_EQ(first.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_EQ(second.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // One request and one pair of events for two callers.
    EXPECT_EQ(fake->manifest_requests(), 1);
    EXPECT_EQ(states(), (std::vector<std::string>{"checking", "idle"}));
}

TEST_F(UpdateFlow, TheStartUpCheckWaitsSixSecondsOnTheProcessClock) {
    testing_support::ScopedFakeClock clock;
    fake->set_manifest(manifest_text("0.2.4", "u", "s"));
    const auto cfg = config();
    // The start-up check takes no configuration, so it reads these settings, which hold for the
    // whole process.
    app::configure_updater(cfg.manifest_url, cfg.pubkey, cfg.work_dir);
    auto check = std::async(std::launch::async, [] { app::startup_update_check(platform::AppHandle()); });
    // Waits until the check is asleep on the fake clock; an advance made before that would not
    // shorten its sleep.
    ASSERT_TRUE(clock.clock.wait_for_sleepers(1));
    // 5999 ms must leave the check asleep with no request sent, and the one millisecond after it
    // completes the six seconds.
    clock.clock.advance(std::chrono::milliseconds(5999));
    EXPECT_EQ(check.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_EQ(fake->manifest_requests(), 0);
    clock.clock.advance(std::chrono::milliseconds(1));
    ASSERT_EQ(check.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(fake->manifest_requests(), 1);

    // The commands: a constant status, and a check that answers null once its flow ended.
    app::CommandContext ctx{nullptr, platform::AppHandle()};
    EXPECT_EQ(app::cmd_updater_get_status(ctx, {}), (Json{{"appVersion", "0.2.4"},
                                                          {"error", nullptr},
                                                          {"progress", nullptr},
                                                          {"state", "idle"},
                                                          {"version", nullptr}}));
    // The count going from 1 to 2 shows that the command made a fresh check and did not reuse the
    // finished one.
    EXPECT_EQ(app::cmd_updater_check(ctx, {}), Json(nullptr));
    EXPECT_EQ(fake->manifest_requests(), 2);
    // Clears the process-wide settings, which would otherwise keep pointing at this test's server
    // after it has stopped.
    app::configure_updater("", "", {});
}

TEST(UpdaterInstall, WritesExitingAndStartsANewInstance) {
    TempDir dir;
    // The child returns 7 if the install command comes back, so 0 means that the command itself
    // ended the process.
    EXPECT_EQ(testing_support::run_self({"--child-install", dir.path().string()}), 0);
    // run_self() waits only for the first instance; the restarted one is a process of its own and
    // may write its mark later.
    ASSERT_TRUE(eventually([&] { return fs::exists(dir / "second"); }));
    const Json state = Json::parse(read_file(dir / "run-state.json"));
    EXPECT_EQ(state["phase"], "exiting");
    const int first = std::stoi(read_file(dir / "first"));
    // The second instance returns before it touches the run state, so the file still holds the
    // first one's pid. Differing pids show a new process and not the old one running on.
    EXPECT_EQ(state["pid"], first);
    EXPECT_NE(std::stoi(read_file(dir / "second")), first);
}

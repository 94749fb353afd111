// Support status and the log upload against the fake service, with the token in the real
// credential store and the cooldown on the test clock; the reading of real log files.
#include <gtest/gtest.h>

#include <future>

#include "account/support.h"
#include "core/command_error.h"
#include "core/credentials.h"
#include "core/support_report.h"
#include "tests/support/fake_clock.h"
#include "tests/unit/account/account_test_support.h"

namespace {

using core::Json;
using fakes::TovrikScript;

// Runs support_status and support_send_logs against a scripted service, then read_log_pair against
// files in a temporary directory. The Support tests steer each outcome through a scripted reply,
// the stored token or the facts callback, and check the answer or error text together with the log
// records written. The cooldown and the busy flag outlive a single call, so SetUp resets them
// before each test. The LogEntries tests need no fixture: they write numbered records as JSON
// lines and compare the numbers that come back.
class Support : public ::testing::Test {
protected:
    void SetUp() override {
        account::reset_support_state();
        token = s.fake->issue_token();
        core::secret_set("token", token);
        // A fatal failure in SetUp makes gtest skip the test body, so an unusable store shows up
        // here and not as a misleading sign-in error later.
        ASSERT_EQ(core::secret_get("token"), token) << "the credential store is not usable";
    }
    void TearDown() override { core::secret_set("token", std::nullopt); }

    // Returns the error text, or an empty string when the upload went through; such a success is a
    // real upload that starts the cooldown. Exceptions other than CommandError pass through and
    // fail the test.
    std::string send_failure() {
        try {
            account::support_send_logs(s.service, facts);
        } catch (const core::CommandError& e) {
            return e.what();
        }
        return "";
    }

    account_test::FakeService s;
    std::string token;
    std::function<account::ReportFacts()> facts = [] { return account::ReportFacts{"Debian 12", "2.40.1", 7}; };
};

TEST_F(Support, StatusLogsOnlyChangesOfLive) {
    s.fake->set_grants(Json::array({{{"live", true}, {"access_until", "2026-12-31T00:00:00Z"}}}));
    testing_support::LogTap tap;
    EXPECT_EQ(account::support_status(s.service), (Json{{"live", true}, {"until", "2026-12-31T00:00:00Z"}}));
    EXPECT_EQ(account::support_status(s.service), (Json{{"live", true}, {"until", "2026-12-31T00:00:00Z"}}));
    s.fake->script("/api/account/support-access", TovrikScript::reply(401, "{}"));
    EXPECT_EQ(account::support_status(s.service), (Json{{"live", false}, {"status", 401}}));
    core::secret_set("token", std::nullopt);
    EXPECT_EQ(account::support_status(s.service), (Json{{"live", false}}));
    // Four calls give two records: the second repeats live, and the fourth stays not live,
    // although its answer no longer carries the 401.
    EXPECT_EQ(account_test::fields(tap, "support:check"),
              (std::vector<Json>{{{"live", true}, {"status", nullptr}}, {{"live", false}, {"status", 401}}}));
    // The fourth call has no token and is answered without a request.
    EXPECT_EQ(s.fake->requests_to("/api/account/support-access").size(), 3u);
}

TEST_F(Support, TheFirstLiveGrantCounts) {
    // Entries that are not live or not objects are passed over, and access_until is handed on
    // unconverted, or as null when missing. Only a boolean true counts as live, so 1 does not, and
    // grants must be an array: an object holding live gives no access.
    struct Case {
        Json reply;
        Json answer;
    } cases[] = {
        {{{"grants", {{{"live", false}, {"access_until", 1}}, 5, {{"live", true}, {"access_until", 2}}}}},
         {{"live", true}, {"until", 2}}},
        {{{"grants", {{{"live", true}}}}}, {{"live", true}, {"until", nullptr}}},
        {{{"grants", {{{"live", 1}}}}}, {{"live", false}}},
        {{{"grants", Json::array()}}, {{"live", false}}},
        {{{"grants", {{"live", true}}}}, {{"live", false}}},
        {Json::array(), {{"live", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.dump());
        s.fake->script("/api/account/support-access", TovrikScript::reply(200, c.reply.dump()));
        EXPECT_EQ(account::support_status(s.service), c.answer);
    }
}

TEST_F(Support, UploadSendsTheReportAndStartsTheCooldown) {
    // Installed before the first upload, so that the start of the cooldown and the later checks
    // are read from the same clock.
    testing_support::ScopedFakeClock clock;
    testing_support::LogTap tap;
    const Json answer = account::support_send_logs(s.service, facts);
    const Json report = s.fake->reports().at(0);
    EXPECT_EQ(answer, (Json{{"cooldown", 120}, {"entries", report["entries"].size()}, {"ok", true}}));
    EXPECT_EQ(report["os"], "Debian 12");
    EXPECT_EQ(report["webview"], "2.40.1");
    EXPECT_EQ(report["settings"], 7);
    EXPECT_EQ(report["version"], "0.2.4");
    EXPECT_EQ(report["entries"].back()["step"], "support:send") << "the records up to the upload are sent";
    EXPECT_EQ(account_test::fields(tap, "support:sent"),
              (std::vector<Json>{{{"entries", report["entries"].size()}, {"ok", true}}}));

    clock.clock.advance(std::chrono::seconds(10));
    // 120 seconds less the 10 that passed leaves 110.
    EXPECT_EQ(send_failure(), "Logs were sent a moment ago. You can send them again in 110 seconds.");
    clock.clock.advance(std::chrono::milliseconds(109900));
    // 119.9 seconds have passed; the remaining 0.1 is rounded up, so the message does not offer a
    // wait of 0 seconds while sending is still refused.
    EXPECT_EQ(send_failure(), "Logs were sent a moment ago. You can send them again in 1 seconds.");
    clock.clock.advance(std::chrono::milliseconds(100));
    // At exactly 120 seconds the upload is allowed again.
    EXPECT_EQ(send_failure(), "");
    // Four attempts made two reports; the two refused by the cooldown never reached the service.
    EXPECT_EQ(s.fake->reports().size(), 2u);
}

TEST_F(Support, FailuresStartNoCooldown) {
    // The clock is not moved between cases, so a cooldown started by one failure would replace the
    // next case's expected text. A dropped connection is logged as status 0, a 403 has its own
    // wording, a 409 shows the service's error text, and an unreadable 500 body falls back to a
    // general message.
    struct Case {
        TovrikScript script;
        std::string failure;
        int status;
    } cases[] = {
        {TovrikScript::drop(), "Couldn't reach " + s.service.host() + ". Check your connection and try again.", 0},
        {TovrikScript::reply(403, R"({"error":"No."})"),
         "Support access isn't active on your account any more, so the logs weren't sent.", 403},
        {TovrikScript::reply(409, R"({"error":"Slow down."})"), "Slow down.", 409},
        {TovrikScript::reply(500, "x"), "Request failed", 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        s.fake->script("/api/sight/report", c.script);
        testing_support::LogTap tap;
        EXPECT_EQ(send_failure(), c.failure);
        EXPECT_EQ(account_test::fields(tap, "support:sent"),
                  (std::vector<Json>{{{"ok", false}, {"status", c.status}}}));
        // A flag left set after a failure would answer each later attempt with "Already sending."
        EXPECT_FALSE(account::support_send_busy.load());
    }
    s.fake->clear_scripts();
    // The count of entries comes from the reply. A 200 whose body is not an object still counts as
    // sent and starts the cooldown, with entries as null.
    s.fake->script("/api/sight/report", TovrikScript::reply(200, "[]"));
    EXPECT_EQ(account::support_send_logs(s.service, facts),
              (Json{{"cooldown", 120}, {"entries", nullptr}, {"ok", true}}));
}

TEST_F(Support, OneUploadAtATime) {
    s.fake->script("/api/sight/report", TovrikScript::hold());
    // Needs its own thread, because the call blocks until the held reply is released.
    auto first = std::async(std::launch::async, [&] { return account::support_send_logs(s.service, facts); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Wait until the first upload is really at the service; otherwise the second attempt could get
    // in first and be the one that hangs on the hold.
    while (s.fake->requests_to("/api/sight/report").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Opened only now, so the first upload's opening records stay out and an empty tap proves that
    // the refused attempt logs nothing.
    testing_support::LogTap tap;
    EXPECT_EQ(send_failure(), "Already sending.");
    EXPECT_TRUE(tap.records().empty());
    // Must come before first.get(), which would otherwise wait on a reply that is still held.
    s.fake->http().release_held();
    EXPECT_EQ(first.get()["ok"], true);
    EXPECT_FALSE(account::support_send_busy.load());
}

TEST_F(Support, NoTokenAndFailingReportBuilding) {
    // An exception from the facts callback reaches the caller unchanged, and the busy flag is
    // cleared on the way out.
    EXPECT_THROW(
        account::support_send_logs(s.service, []() -> account::ReportFacts { throw std::runtime_error("no os"); }),
        std::runtime_error);
    EXPECT_FALSE(account::support_send_busy.load());
    core::secret_set("token", std::nullopt);
    testing_support::LogTap tap;
    EXPECT_EQ(send_failure(), "Sign in first.");
    EXPECT_TRUE(tap.records().empty());
    // Covers both attempts: neither the failed report nor the missing token led to a request.
    EXPECT_TRUE(s.fake->requests_to("/api/sight/report").empty());
}

// ---- the log files the upload reads ----

std::string records(int from, int to) {
    // The range is half open and each record ends in a newline, so results can be joined with
    // other lines to build a file.
    std::string out;
    for (int i = from; i < to; ++i) out += Json{{"at", "t"}, {"step", "s"}, {"i", i}}.dump() + "\n";
    return out;
}

std::vector<int> numbers(const std::vector<Json>& entries) {
    std::vector<int> out;
    // A record without a number becomes -1, so an unexpected entry shows in the comparison.
    for (const auto& e : entries) out.push_back(e.value("i", -1));
    return out;
}

std::vector<int> range(int from, int to) {
    std::vector<int> out;
    for (int i = from; i < to; ++i) out.push_back(i);
    return out;
}

TEST(LogEntries, LastRecordsOfBothFilesOldestFirst) {
    testing_support::TempDir dir;
    testing_support::write_file(dir / "app.log.1", records(0, 300));
    testing_support::write_file(dir / "app.log", records(300, 550));
    // The files hold 300 and 250 records, 550 together; the newest 400 are kept, so the first 150
    // of the older file drop out.
    EXPECT_EQ(numbers(core::read_log_pair(dir / "app.log")), range(150, 550));
    std::filesystem::remove(dir / "app.log.1");
    // A missing older file is no error, and 250 records are below the limit.
    EXPECT_EQ(numbers(core::read_log_pair(dir / "app.log")), range(300, 550));
    std::filesystem::remove(dir / "app.log");
    EXPECT_TRUE(core::read_log_pair(dir / "app.log").empty());
}

TEST(LogEntries, ABadLineEndsOnlyItsFile) {
    testing_support::TempDir dir;
    testing_support::write_file(dir / "app.log.1", records(0, 3));
    // The byte 0xFF is not valid UTF-8. Reading app.log stops there, which loses 5 and 6, while 3
    // and 4 before it and all of app.log.1 are kept.
    testing_support::write_file(dir / "app.log", records(3, 5) + "{\"i\":\"\xFF\"}\n" + records(5, 7));
    EXPECT_EQ(numbers(core::read_log_pair(dir / "app.log")), range(0, 5));
}

TEST(LogEntries, OnlyObjectLinesAreRecords) {
    testing_support::TempDir dir;
    // The padding alone reaches the limit, so with the JSON around it the line is over it.
    const std::string overlong = "{\"pad\":\"" + std::string(core::kMaxLogLine, 'x') + "\"}\n";
    // Unlike the invalid byte above, these lines are skipped one by one and reading goes on. A
    // CRLF ending and a last line without a newline are both accepted.
    testing_support::write_file(dir / "app.log",
                                "[1,2]\n42\n{\"i\":0}\r\n\n{broken\n\"text\"\n" + overlong + "{\"i\":1}\n{\"i\":2}");
    EXPECT_EQ(numbers(core::read_log_pair(dir / "app.log")), (std::vector<int>{0, 1, 2}));
}

}  // namespace

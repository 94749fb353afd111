// The repair tool's support check and log upload against the fake Tovrik service on loopback, the
// service's own host routed there, with the token in the real credential store.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "../core/test_support.h"
#include "core/credentials.h"
#include "core/http_client.h"
#include "core/service.h"
#include "mender/escalation.h"
#include "mender/support.h"
#include "tests/fakes/fake_tovrik.h"

namespace {

using core::Json;
using fakes::TovrikScript;
using platform::DialogIcon;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The host comes from the service's own base URL, so the route, the fake's host list and the
// expected message texts all follow one value.
const std::string kHost = core::url_host(core::service_base_url());
const Json kLiveGrant = Json::array({{{"live", true}, {"access_until", "2031-05-01T12:00:00Z"}}});

class MenderSupport : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        fake.start();
        core::set_http_test_routes(
            {{kHost + ":443:127.0.0.1:" + std::to_string(fake.port())}, fake.pki().ca_file.string()});
        fake.set_grants(kLiveGrant);
        token = fake.issue_token();
        core::secret_set("token", token);
        // The store is shared with the rest of the system, so the token is read back first. A
        // failed ASSERT here keeps the test body from running, while TearDown still runs.
        ASSERT_EQ(core::secret_get("token"), token) << "the credential store is not usable";
        // The presenter notes the time at which it is called, so the stall tests measure the wait
        // until the dialog appears and not until the function returns. It captures this and must
        // not outlive the fixture.
        mender::set_dialog_presenter([this](const mender::DialogSpec& spec) {
            shown.push_back({spec, Clock::now()});
            return answer;
        });
    }
    // The presenter, the stored token and the routes all live outside the fixture, so each is
    // taken back here. The token would otherwise stay in the credential store after the run.
    void TearDown() override {
        mender::set_dialog_presenter(nullptr);
        core::secret_set("token", std::nullopt);
        fake.stop();
        core::set_http_test_routes({});
    }

    // The tool's records, without their times.
    std::vector<Json> records(const std::string& step) const {
        std::vector<Json> out;
        const fs::path log = dir / "config" / "net.tovrik.sightdeck" / "logs" / "app.log";
        // No log yet means no records, which lets a test count them before the first upload has
        // written one.
        if (!fs::exists(log)) return out;
        for (const auto& line : testing_support::read_lines(log)) {
            Json r = Json::parse(line);
            if (r["step"] != step) continue;
            EXPECT_EQ(r["by"], "repair");
            // What is left is compared as a whole: a refused upload comes out as {"ok": false,
            // "status": 403}, so an extra field in a record fails the test.
            for (const char* key : {"at", "by", "step"}) r.erase(key);
            out.push_back(r);
        }
        return out;
    }

    static std::vector<int> ids(const mender::DialogSpec& spec) {
        std::vector<int> out;
        for (const auto& b : spec.buttons) out.push_back(b.id);
        return out;
    }

    struct Shown {
        mender::DialogSpec spec;
        Clock::time_point at;
    };

    testing_support::TempDir dir;
    fakes::FakeTovrik fake{dir / "pki", {kHost}};
    std::string token;
    std::vector<Shown> shown;
    int answer = 0;
};

TEST_F(MenderSupport, OnlyALiveGrantOfAValidSessionGivesTheToken) {
    struct Case {
        const char* name;
        std::optional<TovrikScript> reply;  // none: the fake's own answer with the live grant
        bool stored = true;
        bool live = false;
    };
    // Only a JSON true counts as live: 1 and the text "true" do not, and the 7 in the second list
    // is passed over without ending the search. The 401 and 500 replies carry a live grant in
    // their bodies, so only their status can turn them down.
    const Case cases[] = {
        {"live grant", std::nullopt, true, true},
        {"second grant live", TovrikScript::reply(200, R"({"grants":[{"live":false},7,{"live":true}]})"), true, true},
        {"no token stored", std::nullopt, false},
        {"live not true", TovrikScript::reply(200, R"({"grants":[{"live":1},{"live":"true"}]})")},
        {"grants not a list", TovrikScript::reply(200, R"({"grants":{"live":true}})")},
        {"not JSON", TovrikScript::reply(200, "grants")},
        {"session ended", TovrikScript::reply(401, R"({"grants":[{"live":true}]})")},
        {"service failure", TovrikScript::reply(500, R"({"grants":[{"live":true}]})")},
        {"connection dropped", TovrikScript::drop()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.clear_scripts();
        fake.clear_requests();
        if (c.reply) fake.script("/api/account/support-access", *c.reply);
        core::secret_set("token", c.stored ? std::optional<std::string>(token) : std::nullopt);
        EXPECT_EQ(mender::check_support_access(), c.live ? std::optional<std::string>(token) : std::nullopt);
        const auto asked = fake.requests_to("/api/account/support-access");
        // Without a stored token the service is not asked at all; otherwise exactly one request
        // goes out, so a dropped connection or a 500 is not tried again.
        ASSERT_EQ(asked.size(), c.stored ? 1u : 0u);
        if (c.stored) {
            EXPECT_EQ(asked[0].header("Authorization"), "Bearer " + token);
        }
    }
    EXPECT_FALSE(fs::exists(dir / "config" / "net.tovrik.sightdeck" / "logs" / "app.log"))
        << "the check writes no record";
    EXPECT_EQ(fake.header_problems(), std::vector<std::string>());
}

TEST_F(MenderSupport, EachUploadOutcomeHasItsDialogAndRecord) {
    const std::string refused = kHost + " refused the logs (500).";
    struct Case {
        TovrikScript reply;
        std::string instruction;
        std::string content;
        DialogIcon icon;
        Json record;
    };
    // The success text prints the reply's steps value as JSON: 350 as it is, a missing value as
    // null, text with its quotes. On a failure a text in error is shown, even an empty one; a
    // number such as 42 or an empty body gives the refusal with the status instead. 403 has a text
    // of its own whatever the service says, 409 and 429 get the Information icon, and a dropped
    // connection is recorded as status 0.
    const Case cases[] = {
        {TovrikScript::reply(200, R"({"steps":350})"),
         "Logs sent to Support",
         "Sent 350 log lines.",
         DialogIcon::Information,
         {{"entries", 350}, {"ok", true}}},
        {TovrikScript::reply(200, ""),
         "Logs sent to Support",
         "Sent null log lines.",
         DialogIcon::Information,
         {{"entries", nullptr}, {"ok", true}}},
        {TovrikScript::reply(200, R"({"steps":"all"})"),
         "Logs sent to Support",
         "Sent \"all\" log lines.",
         DialogIcon::Information,
         {{"entries", "all"}, {"ok", true}}},
        {TovrikScript::reply(403, R"({"error":"Grant ended."})"),
         "The logs weren't sent",
         "Support access isn't active on your account any more.",
         DialogIcon::Error,
         {{"ok", false}, {"status", 403}}},
        {TovrikScript::reply(409, R"({"error":"Already received."})"),
         "The logs weren't sent",
         "Already received.",
         DialogIcon::Information,
         {{"ok", false}, {"status", 409}}},
        {TovrikScript::reply(429, R"({"error":"Try again in a minute."})"),
         "The logs weren't sent",
         "Try again in a minute.",
         DialogIcon::Information,
         {{"ok", false}, {"status", 429}}},
        {TovrikScript::reply(500, ""),
         "The logs weren't sent",
         refused,
         DialogIcon::Error,
         {{"ok", false}, {"status", 500}}},
        {TovrikScript::reply(500, R"({"error":""})"),
         "The logs weren't sent",
         "",
         DialogIcon::Error,
         {{"ok", false}, {"status", 500}}},
        {TovrikScript::reply(502, R"({"error":42})"),
         "The logs weren't sent",
         kHost + " refused the logs (502).",
         DialogIcon::Error,
         {{"ok", false}, {"status", 502}}},
        {TovrikScript::drop(),
         "The logs weren't sent",
         "Couldn't reach " + kHost + ". Check your connection and try again.",
         DialogIcon::Error,
         {{"ok", false}, {"status", 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        fake.script("/api/sight/report", c.reply);
        shown.clear();
        // The log grows from case to case, so the new record is found by count: one more than
        // before, and the last is this case's.
        const auto sent_before = records("support:sent").size();
        mender::send_logs_to_support(token);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].spec.instruction, c.instruction);
        EXPECT_EQ(shown[0].spec.content, c.content);
        EXPECT_EQ(shown[0].spec.icon, c.icon);
        EXPECT_TRUE(shown[0].spec.buttons.empty());
        const auto sent = records("support:sent");
        ASSERT_EQ(sent.size(), sent_before + 1);
        EXPECT_EQ(sent.back(), c.record);
    }
    EXPECT_EQ(records("support:send").size(), std::size(cases));
    EXPECT_EQ(fake.header_problems(), std::vector<std::string>());
}

// A service that never answers costs the 15 s limit of a request, and no more.
constexpr auto kLimit = std::chrono::seconds(15);
// 15 + 4 = 19 s, so a request that waited for the 20 s limit would fail the upper bound.
constexpr auto kSlack = std::chrono::seconds(4);  // under the main program's 20 s limit

TEST_F(MenderSupport, AStalledCheckDelaysTheDialogOnlyByItsLimitAndLeavesOutSend) {
    mender::run_manual_dialog();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(ids(shown[0].spec), (std::vector<int>{101, 104, 106, 105}));

    fake.script("/api/account/support-access", TovrikScript::hold());
    const auto start = Clock::now();
    mender::run_manual_dialog();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_GE(shown[1].at - start, kLimit);
    EXPECT_LT(shown[1].at - start, kLimit + kSlack);
    // Only 106 is gone and the others keep their order; a check that times out counts as no access
    // and leaves the dialog's texts as they were.
    EXPECT_EQ(ids(shown[1].spec), (std::vector<int>{101, 104, 105}));
    EXPECT_EQ(shown[1].spec.instruction, shown[0].spec.instruction);
    EXPECT_EQ(shown[1].spec.content, shown[0].spec.content);
}

TEST_F(MenderSupport, AnUploadThatIsNeverAnsweredEndsAtItsLimit) {
    fake.script("/api/sight/report", TovrikScript::hold());
    const auto start = Clock::now();
    mender::send_logs_to_support(token);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_GE(shown[0].at - start, kLimit);
    EXPECT_LT(shown[0].at - start, kLimit + kSlack);
    // Running out of time gives the same text and record as a dropped connection, with status 0
    // because no reply came.
    EXPECT_EQ(shown[0].spec.content, "Couldn't reach " + kHost + ". Check your connection and try again.");
    EXPECT_EQ(shown[0].spec.icon, DialogIcon::Error);
    EXPECT_EQ(records("support:sent"), (std::vector<Json>{{{"ok", false}, {"status", 0}}}));
}

}  // namespace

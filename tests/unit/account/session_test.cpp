// Restore and sign-out against the fake service, with the token in the real credential store.
#include <gtest/gtest.h>

#include "account/session.h"
#include "core/credentials.h"
#include "tests/unit/account/account_test_support.h"

namespace {

using core::Json;
using fakes::TovrikScript;

// The credential store outlives a single test, so the token is removed before each one and again
// after it. A token left behind would make the next test start signed in.
class Session : public ::testing::Test {
protected:
    void SetUp() override { core::secret_set("token", std::nullopt); }
    void TearDown() override { core::secret_set("token", std::nullopt); }
};

// Each row checks three results of one restore: the answer, the "auth:restore" record and whether
// the token survives. The token is dropped on 401 and on a blocked 403. Any other failure, from
// 426 to no reply at all, counts as transient in the record and keeps it, so a service that is
// down does not sign the user out. The 426 answer has "updateRequired" and a message in place of
// "transient", and a blocked answer has "blocked" and a message.
TEST_F(Session, RestoreOutcomes) {
    struct Case {
        const char* name;
        std::optional<TovrikScript> script;  // none: the fake's own answer for a live token
        Json answer;
        Json record;
        bool token_kept;
    } cases[] = {
        {"signed in",
         std::nullopt,
         {{"ok", true}, {"profile", {{"email", "ana@example.test"}, {"name", "Ana"}}}},
         {{"ok", true}},
         true},
        {"2xx without body", TovrikScript::reply(200, ""), {{"ok", true}, {"profile", nullptr}}, {{"ok", true}}, true},
        {"426",
         TovrikScript::reply(426, R"({"error":"Update Sightdeck."})"),
         {{"message", "Update Sightdeck."}, {"ok", false}, {"updateRequired", true}},
         {{"blocked", false}, {"ok", false}, {"status", 426}, {"transient", true}},
         true},
        {"401",
         TovrikScript::reply(401, "{}"),
         {{"ok", false}, {"transient", false}},
         {{"blocked", false}, {"ok", false}, {"status", 401}, {"transient", false}},
         false},
        {"403 banned",
         TovrikScript::reply(403, R"({"banned":true,"error":"Banned for cheating."})"),
         {{"blocked", true}, {"message", "Banned for cheating."}, {"ok", false}},
         {{"blocked", true}, {"ok", false}, {"status", 403}, {"transient", false}},
         false},
        {"403 suspended",
         TovrikScript::reply(403, R"({"error":"Your account is suspended."})"),
         {{"blocked", true}, {"message", "Your account is suspended."}, {"ok", false}},
         {{"blocked", true}, {"ok", false}, {"status", 403}, {"transient", false}},
         false},
        {"403 not blocked",
         TovrikScript::reply(403, R"({"error":"Forbidden."})"),
         {{"ok", false}, {"transient", true}},
         {{"blocked", false}, {"ok", false}, {"status", 403}, {"transient", true}},
         true},
        {"500",
         TovrikScript::reply(500, "down"),
         {{"ok", false}, {"transient", true}},
         {{"blocked", false}, {"ok", false}, {"status", 500}, {"transient", true}},
         true},
        {"redirect",
         TovrikScript::redirect(),
         {{"ok", false}, {"transient", true}},
         {{"blocked", false}, {"ok", false}, {"status", 307}, {"transient", true}},
         true},
        {"no reply",
         TovrikScript::drop(),
         {{"ok", false}, {"transient", true}},
         {{"blocked", false}, {"ok", false}, {"status", 0}, {"transient", true}},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        account_test::FakeService s;
        // Issued anew for each case, because the 401 and blocked cases remove the stored token.
        const std::string token = s.fake->issue_token();
        core::secret_set("token", token);
        // Proves the store works first. Otherwise the rows that expect the token to be gone could
        // pass without anything having been removed.
        ASSERT_EQ(core::secret_get("token"), token) << "the credential store is not usable";
        if (c.script) s.fake->script("/api/account/me", *c.script);
        testing_support::LogTap tap;
        EXPECT_EQ(account::tovrik_restore(s.service), c.answer);
        EXPECT_EQ(account_test::fields(tap, "auth:restore"), (std::vector<Json>{c.record}));
        // Checks presence alone: false after 401 or a blocked 403, true for the other rows.
        EXPECT_EQ(core::secret_get("token").has_value(), c.token_kept);
        // The redirect row must not carry the stored token to the other address.
        EXPECT_TRUE(s.fake->elsewhere_requests().empty());
    }
}

// With nothing stored the answer has no "transient" key, unlike a failed request, and the reason
// "no-token" goes to the log alone.
TEST_F(Session, RestoreWithoutATokenAsksNobody) {
    account_test::FakeService s;
    testing_support::LogTap tap;
    EXPECT_EQ(account::tovrik_restore(s.service), (Json{{"ok", false}}));
    EXPECT_EQ(account_test::fields(tap, "auth:restore"), (std::vector<Json>{{{"ok", false}, {"why", "no-token"}}}));
    EXPECT_TRUE(s.fake->requests().empty());
}

// The store accepts the line break and the refusal comes when the request is built. Restore
// answers as it does for a service that cannot be reached, and the fake must see no request.
TEST_F(Session, TokenWithLineBreakIsRefusedBeforeSending) {
    account_test::FakeService s;
    core::secret_set("token", "abc\ndef");
    EXPECT_EQ(account::tovrik_restore(s.service), (Json{{"ok", false}, {"transient", true}}));
    EXPECT_TRUE(s.fake->requests().empty());
}

// Sign-out answers ok and removes the stored token whatever the service replies. With no token
// stored the service is not asked at all, yet the "auth:signout" record is still written.
TEST_F(Session, SignOutEndsTheSessionAndAlwaysForgetsTheToken) {
    struct Case {
        const char* name;
        bool stored;
        std::optional<TovrikScript> script;
        bool asked;
    } cases[] = {
        {"service ends the token", true, std::nullopt, true},
        {"service fails", true, TovrikScript::reply(500, ""), true},
        {"service unreachable", true, TovrikScript::drop(), true},
        {"no token", false, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        account_test::FakeService s;
        // Issued in the "no token" case too, where it is never stored, so the last check can show
        // that it was left alone.
        const std::string token = s.fake->issue_token();
        if (c.stored) core::secret_set("token", token);
        if (c.script) s.fake->script("/api/account/logout", *c.script);
        testing_support::LogTap tap;
        EXPECT_EQ(account::tovrik_logout(s.service), (Json{{"ok", true}}));
        EXPECT_FALSE(core::secret_get("token"));
        // An empty object means the record has no keys beyond "at", "step" and "ms", so it does
        // not tell how the service replied.
        EXPECT_EQ(account_test::fields(tap, "auth:signout"), (std::vector<Json>{Json::object()}));
        EXPECT_EQ(s.fake->requests_to("/api/account/logout").size(), c.asked ? 1u : 0u);
        // The token dies at the service in the first case alone. A script replaces the fake's own
        // logout, so after the 500 or the dropped connection the token is still live there, and a
        // token that was not stored is never sent.
        EXPECT_EQ(s.fake->token_live(token), c.script.has_value() || !c.stored);
    }
}

}  // namespace

// Riot's web API client: routing, path encoding, the error rules and its "riot:call" records,
// against the loopback fake.
#include "analysis/riot/riot_api.h"

#include <gtest/gtest.h>

#include "tests/fakes/fake_riot.h"
#include "tests/unit/analysis_io/io_test_support.h"

namespace {

using namespace std::chrono_literals;

// Matching is by prefix and letter case counts: "/riot/account/" with nothing after it is already
// "account", while "/Riot/account/x" drops to "other", as does the empty path.
TEST(RiotApi, EndpointKindByPrefix) {
    struct Case {
        const char* path;
        const char* kind;
    } cases[] = {
        {"/riot/account/v1/accounts/by-riot-id/a/b", "account"},
        {"/riot/account/", "account"},
        {"/val/match/v1/matchlists/by-puuid/x", "matchlist"},
        {"/val/match/v1/matchlists/", "matchlist"},
        {"/val/match/v1/matches/x", "match"},
        {"/val/match/v1/matches/", "match"},
        {"/riot/other", "other"},
        {"/Riot/account/x", "other"},
        {"", "other"},
    };
    for (const auto& c : cases) EXPECT_EQ(analysis::endpoint_kind(c.path), c.kind) << c.path;
}

// Account lookups go to a cluster of regions, match requests to the region itself. Both ignore
// letter case, so "Kr" gives "asia" and "kr". An unknown region is not refused: "xx" falls back to
// "americas" for accounts and passes through unchanged for matches.
TEST(RiotApi, RoutingValuesOfRegions) {
    struct Case {
        const char* region;
        const char* account;
        const char* match;
    } cases[] = {
        {"na", "americas", "na"}, {"latam", "americas", "latam"}, {"br", "americas", "br"},
        {"eu", "europe", "eu"},   {"EU", "europe", "eu"},         {"ap", "asia", "ap"},
        {"kr", "asia", "kr"},     {"Kr", "asia", "kr"},           {"xx", "americas", "xx"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(analysis::account_routing(c.region), c.account) << c.region;
        EXPECT_EQ(analysis::match_routing(c.region), c.match) << c.region;
    }
}

// Encoding works byte by byte with uppercase hex, so a two-byte UTF-8 letter becomes two escapes.
// Letters, digits and "-_.~" stay as they are, which is why ".." comes out unchanged, and "%"
// itself turns into "%25". A "/" is escaped too, so a value cannot add a path segment.
TEST(RiotApi, PercentEncodingOfPathParts) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Azure-Fox_9.~", "Azure-Fox_9.~"},
        {"a b", "a%20b"},
        {"\xC3\x89lan", "%C3%89lan"},
        {"EU#1", "EU%231"},
        {"a/b%c+d", "a%2Fb%25c%2Bd"},
        {"..", ".."},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(analysis::encode_path_part(c.in), c.out) << c.in;
}

// Gives each test its own running fake, plus options that point at it. The tests differ only in
// the path, the key and the replies they set.
class RiotGetTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake.set_key(kKey);
        // The name starts with a two-byte UTF-8 letter and the tag holds "#", so a lookup finds
        // this account only if both parts survive encoding and decoding.
        fake.add_account({"\xC3\x89lan Vert", "EU#1", "puuid-1"});
        fake.start();
        options.domain = fake.domain();
        options.timeout = 5s;
    }

    // Shared by the fake and the calls, so a test that passes any other key gets a 403.
    static constexpr const char* kKey = "RGAPI-secret-key";
    fakes::FakeRiot fake{iotest::pki()};
    analysis::RiotApiOptions options;
};

TEST_F(RiotGetTest, AccountLookupGoesToTheClusterWithKeyAndUserAgent) {
    iotest::LogTail log;
    const std::string path = "/riot/account/v1/accounts/by-riot-id/" + analysis::encode_path_part("\xC3\x89lan Vert") +
                             "/" + analysis::encode_path_part("EU#1");
    // account_routing turns "EU" into "europe", and riot_get puts that in front of options.domain
    // to form the host checked below.
    auto r = analysis::riot_get(analysis::account_routing("EU"), path, kKey, options);
    ASSERT_TRUE(r.ok()) << r.error->message;
    EXPECT_EQ(r.json["puuid"], "puuid-1");

    auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 1u);
    // The target is compared in its encoded form. A raw "#" would start a URL fragment and cut the
    // tag off the request.
    EXPECT_EQ(seen[0].target, "/riot/account/v1/accounts/by-riot-id/%C3%89lan%20Vert/EU%231");
    EXPECT_EQ(seen[0].host, "europe.localhost:" + std::to_string(fake.port()));
    EXPECT_EQ(seen[0].header("X-Riot-Token"), kKey);
    EXPECT_EQ(seen[0].header("User-Agent"), "TovrikSightdeck");

    auto calls = log.records("riot:call");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["kind"], "account");
    EXPECT_EQ(calls[0]["region"], "europe");
    EXPECT_EQ(calls[0]["status"], 200);
    // The duration differs from run to run, so only its type is checked.
    EXPECT_TRUE(calls[0]["ms"].is_number_integer());
    EXPECT_FALSE(calls[0].contains("error"));
    // Searches the whole raw log rather than just the "riot:call" records, so the key must not
    // turn up in any other line either.
    EXPECT_EQ(log.raw().find(kKey), std::string::npos);
}

// "KR" has to be lowercased once, in match_routing, and then shows up in both the host and the
// record's region.
TEST_F(RiotGetTest, MatchRequestsGoToTheRegion) {
    iotest::LogTail log;
    auto r =
        analysis::riot_get(analysis::match_routing("KR"), "/val/match/v1/matchlists/by-puuid/puuid-1", kKey, options);
    ASSERT_TRUE(r.ok()) << r.error->message;
    EXPECT_TRUE(r.json["history"].is_array());
    EXPECT_EQ(fake.requests().at(0).host, "kr.localhost:" + std::to_string(fake.port()));
    auto calls = log.records("riot:call");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["kind"], "matchlist");
    EXPECT_EQ(calls[0]["region"], "kr");
}

// On a failing status the message is taken from status.message only when that is a text; otherwise
// it is "Riot API error (N)". An empty text still counts as a text and stays empty. On success a
// body that is empty or cannot be parsed is no error and leaves the JSON null.
TEST_F(RiotGetTest, RepliesAndTheirMessages) {
    struct Case {
        int status;
        std::string body;
        bool ok;
        // A nullptr here becomes JSON null, the value r.json must equal when a successful reply
        // has no usable body.
        core::Json json;      // on success
        std::string message;  // on failure
    } cases[] = {
        {404, R"({"status":{"message":"Data not found","status_code":404}})", false, nullptr, "Data not found"},
        {404, R"({"status":{"message":""}})", false, nullptr, ""},
        {500, "", false, nullptr, "Riot API error (500)"},
        {500, "<html>oops</html>", false, nullptr, "Riot API error (500)"},
        {403, R"({"status":"Forbidden"})", false, nullptr, "Riot API error (403)"},
        {403, R"({"status":{"message":7}})", false, nullptr, "Riot API error (403)"},
        {429, R"({"status":{"message":"Rate limit exceeded"}})", false, nullptr, "Rate limit exceeded"},
        {200, "", true, nullptr, ""},
        {200, "not json", true, nullptr, ""},
        {204, "", true, nullptr, ""},
        {200, R"({"a":[1,2]})", true, core::Json{{"a", {1, 2}}}, ""},
        // Nested past any real document: read as no JSON, like "not json".
        {200, R"({"a":)" + std::string(50000, '[') + std::string(50000, ']') + "}", true, nullptr, ""},
        {404, R"({"status":{"message":"deep"},"x":)" + std::string(50000, '[') + std::string(50000, ']') + "}", false,
         nullptr, "Riot API error (404)"},
    };
    for (const auto& c : cases) {
        // Cases with the same status share a path, for example the three 404s on M-404, so
        // set_reply has to replace the previous reply on each turn.
        const std::string path = "/val/match/v1/matches/M-" + std::to_string(c.status);
        fake.set_reply(path, {c.status, c.body});
        // Opened anew in each turn, so the count of one below covers this call alone.
        iotest::LogTail log;
        auto r = analysis::riot_get("eu", path, kKey, options);
        SCOPED_TRACE(c.status);
        SCOPED_TRACE(c.body);
        EXPECT_EQ(r.ok(), c.ok);
        if (c.ok) {
            EXPECT_EQ(r.json, c.json);
        } else {
            ASSERT_TRUE(r.error);
            EXPECT_EQ(r.error->status, c.status);
            EXPECT_EQ(r.error->message, c.message);
        }
        auto calls = log.records("riot:call");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0]["status"], c.status);
        EXPECT_EQ(calls[0]["kind"], "match");
        // "error" marks calls that got no reply. A 500 is still a reply and is told apart by its
        // status.
        EXPECT_FALSE(calls[0].contains("error"));
    }
}

TEST_F(RiotGetTest, NoReplyGivesStatusZeroAndTheFailureClass) {
    // The held path accepts the request and leaves it unanswered, which must end as "timeout". The
    // closed port case uses the same path but fails earlier, while connecting.
    fake.hold("/val/match/v1/matches/slow");
    struct Case {
        std::string name;
        std::string domain;
        const char* kind;
    } cases[] = {
        {"never answers", fake.domain(), "timeout"},
        {"closed port", "localhost:" + std::to_string(fakes::closed_port()), "connect"},
    };
    for (const auto& c : cases) {
        analysis::RiotApiOptions o;
        o.domain = c.domain;
        // Replaces the fixture's 5 seconds to keep the wait on the held path short.
        o.timeout = 300ms;
        iotest::LogTail log;
        auto r = analysis::riot_get("na", "/val/match/v1/matches/slow", kKey, o);
        ASSERT_TRUE(r.error) << c.name;
        EXPECT_EQ(r.error->status, 0) << c.name;
        // The wording depends on the kind of failure, so the test only asks that there is some
        // text to show.
        EXPECT_FALSE(r.error->message.empty()) << c.name;
        auto calls = log.records("riot:call");
        ASSERT_EQ(calls.size(), 1u) << c.name;
        EXPECT_EQ(calls[0]["status"], 0) << c.name;
        EXPECT_EQ(calls[0]["error"], c.kind) << c.name;
        EXPECT_EQ(calls[0]["region"], "na") << c.name;
        EXPECT_EQ(calls[0]["kind"], "match") << c.name;
    }
}

// A line break inside the key would end the header and start a second one, "X-Evil". The call must
// fail before anything goes out, yet still leave its one record, with status 0 and the class
// "network".
TEST_F(RiotGetTest, KeyThatCannotBeAHeaderIsNeverSentOrShown) {
    const std::string key = "RGAPI-abc\r\nX-Evil: 1";
    iotest::LogTail log;
    auto r = analysis::riot_get("americas", "/riot/account/v1/accounts/by-riot-id/a/b", key, options);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->status, 0);
    // Looks for the start of the key instead of the whole, so a message that quotes just a part of
    // it fails as well.
    EXPECT_EQ(r.error->message.find("RGAPI"), std::string::npos);
    EXPECT_TRUE(fake.requests().empty());
    auto calls = log.records("riot:call");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["error"], "network");
    EXPECT_EQ(log.raw().find("RGAPI"), std::string::npos);
}

// A refused key has no special handling: the 403 keeps its status, and "Forbidden" follows the
// same message rule as other failing replies.
TEST_F(RiotGetTest, RejectedKeyIsAnOrdinaryFailingStatus) {
    auto r = analysis::riot_get("americas", "/riot/account/v1/accounts/by-riot-id/a/b", "wrong", options);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->status, 403);
    EXPECT_EQ(r.error->message, "Forbidden");
}

}  // namespace

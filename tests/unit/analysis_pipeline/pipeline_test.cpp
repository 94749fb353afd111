// The analysis pipeline and the web API source against a loopback fake of Riot's web API, with
// the real match cache on disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "analysis/matchstore/match_cache.h"
#include "analysis/riot/pipeline.h"
#include "analysis/valclient/client_source.h"
#include "core/app_paths.h"
#include "core/http_client.h"
#include "tests/fakes/fake_riot.h"
#include "tests/unit/analysis_report/fixtures.h"

namespace fs = std::filesystem;
using analysis::fixtures::build_match;
using analysis::fixtures::Dialect;
using analysis::fixtures::MatchSpec;
using analysis::fixtures::player_id;
using core::Json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// The one key the fake accepts; a test that wants a rejection sends another.
const std::string kKey = "RGAPI-test-key";
// The pipeline adds this to the end of its final failure. The notes of download_from_web_api do
// not carry it, which is why the input checks can compare them whole.
const std::string kTip =
    "  →  Tip: enable \"Live client view\" in Setup to analyze via your running Valorant client instead — no "
    "production key needed.";

// Created on first use and then shared, so the environment and all tests work below the same
// temporary folder.
fs::path& root() {
    static fs::path dir = fakes::make_temp_dir("tsd-pipeline-tests");
    return dir;
}

fs::path matches_dir() { return root() / "matches"; }

// Sets the paths that hold for the whole process once, before the first test. The data folder is
// left without a lockfile so that the live source finds no client, whatever runs on the machine.
class PipelineEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        fs::create_directories(root() / "logs");
        core::log_path.set(root() / "logs" / "app.log");
        core::match_dir.set(matches_dir());
        // A local data folder without a Riot Client's lockfile.
        fs::create_directories(root() / "data");
        ::setenv("XDG_DATA_HOME", (root() / "data").c_str(), 1);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root(), ec);
    }
};
// Registered during static initialization, so it is in place before the tests start. GoogleTest
// takes ownership of the object and deletes it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new PipelineEnvironment);

// Pads the number to twelve digits, so 4 gives an id ending in 000000000004. The 36 characters and
// the terminator fit the buffer as long as i is not negative.
std::string match_id(int i) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "5f1e2d3c-0000-4000-8000-%012d", i);
    return buf;
}

// Start times lie one hour apart, so a higher number is a newer match: match 4 starts at
// 1714000000000 + 4 * 3600000 = 1714014400000. Tests rely on this for the order of the report.
Json match(int i) {
    MatchSpec spec;
    spec.match_id = match_id(i);
    spec.start_ms = 1714000000000.0 + 3600000.0 * i;
    spec.rounds = {analysis::fixtures::Round{}, analysis::fixtures::Round{"Red"}};
    return build_match(spec);
}

// Gives each test an empty match folder and a fresh fake with one account, and a request that
// would succeed as it stands. Tests then change single fields of the request or settings before
// they call run().
class PipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code ec;
        // The folder is emptied here and not after a test, so leftovers of an aborted test cannot
        // reach the next one.
        fs::remove_all(matches_dir(), ec);
        fs::create_directories(matches_dir());
        fake = std::make_unique<fakes::FakeRiot>(root() / ("pki-" + std::to_string(++counter)));
        core::HttpTestRoutes routes;
        routes.extra_ca_file = fake->pki().ca_file.string();
        core::set_http_test_routes(routes);
        fake->set_key(kKey);
        fake->add_account({"Ace", "EUW", player_id(Dialect::web_api, 0)});
        fake->start();
        settings.api.domain = fake->domain();
        settings.api.timeout = std::chrono::seconds(15);  // a loaded machine may take seconds per request
        settings.portal = "developer.riotgames.com";
        request.key = kKey;
        request.riot_id = "Ace#EUW";
        request.region = "eu";
        // Counts the rejection events. The callback holds a pointer to the fixture, so it must not
        // be called after the test has ended.
        request.key_rejected = [this] { ++rejected; };
    }

    // A fatal failure in here only leaves this helper; the calling test goes on and fails at its
    // end.
    void serve(std::initializer_list<int> ids) {
        for (int i : ids) ASSERT_TRUE(fake->add_match_text(match(i).dump()));
    }

    analysis::AnalysisOutcome run() { return analysis::run_analysis(request, settings); }

    // Shortens each request to the first label of its host and its target, as in "europe
    // /riot/account/...", so tests can check the routing without the fake's domain.
    std::vector<std::string> targets() {
        std::vector<std::string> out;
        for (const auto& r : fake->requests()) out.push_back(r.host.substr(0, r.host.find('.')) + " " + r.target);
        return out;
    }

    static inline int counter = 0;
    std::unique_ptr<fakes::FakeRiot> fake;
    analysis::WebApiSettings settings;
    analysis::AnalysisRequest request;
    int rejected = 0;
};

TEST_F(PipelineTest, DownloadsMergesAndReportsFromTheCache) {
    serve({1, 2, 3});
    // With an empty cache all three matches are new, so the downloaded, reported and saved counts
    // agree. The second run below makes them differ.
    auto first = run();
    ASSERT_TRUE(first.report) << first.failure;
    const Json& r = *first.report;
    EXPECT_EQ(r["dataSource"], "api");
    EXPECT_EQ(r["newMatches"], 3);
    EXPECT_EQ(r["_matches"], 3);
    EXPECT_EQ(r["games"], 3);
    EXPECT_EQ(r["riotId"], "Ace#EUW");
    EXPECT_EQ(r["saved"]["count"], 3);
    EXPECT_TRUE(r["saved"]["updatedAt"].is_number_integer());
    EXPECT_FALSE(r.contains("offlineReason"));
    for (int i : {1, 2, 3}) EXPECT_TRUE(fs::exists(matches_dir() / (match_id(i) + ".json")));
    EXPECT_EQ(targets()[0], "europe /riot/account/v1/accounts/by-riot-id/Ace/EUW");

    // Cached matches are not downloaded again; the report is still built from the cache.
    fake->clear_requests();
    serve({4});
    // Four matches are on offer but only two are wanted. Match 4 is new and the other is already
    // cached, so one is downloaded and the report covers two, although the cache now holds four.
    request.count = 2;
    auto second = run();
    ASSERT_TRUE(second.report) << second.failure;
    EXPECT_EQ((*second.report)["newMatches"], 1);
    EXPECT_EQ((*second.report)["_matches"], 2);
    EXPECT_EQ((*second.report)["matches"][0]["when"], 1714000000000.0 + 3600000.0 * 4);  // newest first
    int match_requests = 0;
    // Adds 1 for each match download. The match list is not counted, because its path reads
    // "matchlists" where this one reads "matches".
    for (const auto& t : targets()) match_requests += t.find("/val/match/v1/matches/") != std::string::npos;
    EXPECT_EQ(match_requests, 1);
}

TEST_F(PipelineTest, TheSavedCountIsTheFilesThereAndADamagedCacheIsWholeAfterOneAnalysis) {
    serve({1, 2, 3, 4});
    ASSERT_TRUE(run().report);
    // A file that parses but is no match, and an entry whose file is gone and whose match the
    // web API no longer lists.
    std::ofstream(matches_dir() / (match_id(2) + ".json"), std::ios::trunc) << "[1,2,3]";
    // Copies an existing entry under the id of match 9, which has no file. The index now lists
    // five matches for four files, one of which is damaged.
    Json index = analysis::load_index();
    Json gone = index["matches"][0];
    gone["id"] = match_id(9);
    index["matches"].push_back(gone);
    std::ofstream(matches_dir() / "index.json", std::ios::trunc) << index.dump();
    fake->clear_requests();

    // Every listed match has a file, so nothing is downloaded at first; the damaged file goes as
    // it is read, and the same analysis downloads that match again.
    auto healed = run();
    ASSERT_TRUE(healed.report) << healed.failure;
    // Only match 2 is fetched again. The entry for match 9 is dropped, since there is neither a
    // file nor a download to fill it, and the index is back to four.
    EXPECT_EQ((*healed.report)["newMatches"], 1);
    EXPECT_EQ((*healed.report)["_matches"], 4);
    EXPECT_EQ((*healed.report)["games"], 4);
    EXPECT_EQ((*healed.report)["saved"]["count"], 4);
    EXPECT_EQ(analysis::load_index()["matches"].size(), 4u);
    int match_requests = 0;
    for (const auto& t : targets()) match_requests += t.find("/val/match/v1/matches/") != std::string::npos;
    EXPECT_EQ(match_requests, 1);

    // A whole cache downloads nothing and is read once.
    fake->clear_requests();
    auto next = run();
    ASSERT_TRUE(next.report) << next.failure;
    EXPECT_EQ((*next.report)["newMatches"], 0);
    EXPECT_EQ((*next.report)["saved"]["count"], 4);
    EXPECT_EQ(targets().size(), 2u);  // the account and the match list
}

// Calls the source directly, without the cache or the final failure text around it. Each row has a
// single fault, so each note can be traced to one check.
TEST_F(PipelineTest, InputChecksComeBeforeAnyRequest) {
    struct Case {
        std::string key, riot_id, region, note;
    };
    // The portal name in the first note comes from the settings. The last three rows show that the
    // name, the tag and the "#" between them are all required.
    const std::vector<Case> cases = {
        {"", "Ace#EUW", "eu", "Riot API: Add your Riot API key first (developer.riotgames.com)."},
        {kKey, "Ace#EUW", "mars", "Riot API: Pick a region: na, eu, ap, kr, latam, br."},
        {kKey, "#EUW", "eu", "Riot API: Riot ID must look like Name#Tag."},
        {kKey, "Ace#", "eu", "Riot API: Riot ID must look like Name#Tag."},
        {kKey, "Ace", "eu", "Riot API: Riot ID must look like Name#Tag."},
    };
    for (const auto& c : cases) {
        auto out = analysis::download_from_web_api(c.key, c.riot_id, c.region, 6, nullptr, settings);
        ASSERT_TRUE(std::holds_alternative<std::string>(out)) << c.riot_id;
        EXPECT_EQ(std::get<std::string>(out), c.note);
    }
    // Checked after all the rows: bad input must not cost a single request.
    EXPECT_TRUE(fake->requests().empty());
}

// The Riot ID is split at its first "#", so "A c#B#C" is the name "A c" and the tag "B#C". The
// space and the second "#" are then percent-encoded; a bare "#" would begin a URL fragment and cut
// the path short. The account goes to the "europe" host and the matches to "eu", in lower case.
TEST_F(PipelineTest, RoutingEncodingAndUpperCaseRegion) {
    fake->add_account({"A c", "B#C", "puuid-2"});
    auto out = analysis::download_from_web_api(kKey, "A c#B#C", "EU", 6, nullptr, settings);
    ASSERT_TRUE(std::holds_alternative<analysis::SourceResult>(out)) << std::get<std::string>(out);
    auto t = targets();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0], "europe /riot/account/v1/accounts/by-riot-id/A%20c/B%23C");
    EXPECT_EQ(t[1], "eu /val/match/v1/matchlists/by-puuid/puuid-2");
    EXPECT_EQ(std::get<analysis::SourceResult>(out).riot_id, "A c#B#C");
}

// A 403 from the account lookup, the first request, means that the key itself is bad. The event is
// sent once and the failure ends with the tip.
TEST_F(PipelineTest, RejectedKeySendsTheEventOnceAndFailsWithTheTip) {
    request.key = "RGAPI-wrong";  // the fake answers 403
    auto out = run();
    ASSERT_FALSE(out.report);
    EXPECT_EQ(rejected, 1);
    EXPECT_THAT(out.failure, StartsWith("Riot API: your key was rejected — it has probably expired."));
    EXPECT_THAT(out.failure, HasSubstr("developer.riotgames.com and paste it in Setup."));
    EXPECT_THAT(out.failure, ::testing::EndsWith(kTip));
}

TEST_F(PipelineTest, MatchListFailuresAndSkippedMatches) {
    const std::string list = "/val/match/v1/matchlists/by-puuid/" + player_id(Dialect::web_api, 0);
    // Here the account lookup has already accepted the key, so a 403 from the match list means
    // missing match access and sends no event. A 401 from the same path does count as a rejected
    // key.
    fake->set_reply(list, {403, fakes::riot_error_body(403, "Forbidden")});
    auto no_access = analysis::download_from_web_api(kKey, "Ace#EUW", "eu", 6, request.key_rejected, settings);
    EXPECT_THAT(std::get<std::string>(no_access), StartsWith("Riot API: Your Riot key has no VALORANT match access"));
    EXPECT_EQ(rejected, 0);

    fake->set_reply(list, {401, fakes::riot_error_body(401, "Unauthorized")});
    auto rejected_list = analysis::download_from_web_api(kKey, "Ace#EUW", "eu", 6, request.key_rejected, settings);
    EXPECT_THAT(std::get<std::string>(rejected_list), HasSubstr("key was rejected"));
    EXPECT_EQ(rejected, 1);

    // One match failing is skipped silently; the others arrive.
    fake->set_reply(
        list, {200, Json{{"history", {{{"matchId", match_id(1)}}, {{"x", 1}}, {{"matchId", match_id(2)}}}}}.dump()});
    // Both matches are served first, and then the fixed reply makes match 1 fail. Of the three
    // list entries one has no id and one answers 500, so only match 2 is left.
    serve({1, 2});
    fake->set_reply("/val/match/v1/matches/" + match_id(1), {500, fakes::riot_error_body(500, "Internal error")});
    auto partial = analysis::download_from_web_api(kKey, "Ace#EUW", "eu", 6, request.key_rejected, settings);
    ASSERT_TRUE(std::holds_alternative<analysis::SourceResult>(partial));
    ASSERT_EQ(std::get<analysis::SourceResult>(partial).matches.size(), 1u);
    EXPECT_EQ(std::get<analysis::SourceResult>(partial).matches[0].root()["matchInfo"]["matchId"].str(), match_id(2));
    // The count runs through the whole test: the 1 is from the 401 above, and the failed match
    // added nothing.
    EXPECT_EQ(rejected, 1);
}

TEST_F(PipelineTest, AccountFailureCarriesTheServiceMessage) {
    fake->set_reply("/riot/account/v1/accounts/by-riot-id/Ace/EUW",
                    {404, fakes::riot_error_body(404, "Data not found")});
    auto out = analysis::download_from_web_api(kKey, "Ace#EUW", "eu", 6, nullptr, settings);
    EXPECT_THAT(std::get<std::string>(out), StartsWith("Riot API: "));
    EXPECT_THAT(std::get<std::string>(out), HasSubstr("Data not found"));
    // A successful reply without the player's id is a failure too. It has no service message to
    // pass on, so the source uses its own text.
    fake->set_reply("/riot/account/v1/accounts/by-riot-id/Ace/EUW", {200, "{\"gameName\":\"Ace\"}"});
    out = analysis::download_from_web_api(kKey, "Ace#EUW", "eu", 6, nullptr, settings);
    EXPECT_EQ(std::get<std::string>(out), "Riot API: Couldn't resolve your Riot ID.");
}

TEST_F(PipelineTest, AHangingServiceFailsWithinTheTimeLimit) {
    settings.api.timeout = std::chrono::milliseconds(1500);
    // The fake now leaves every request unanswered, so the call can only end through the shortened
    // time limit. The result is an ordinary note, not an exception.
    fake->hold("*");
    auto out = analysis::download_from_web_api(kKey, "Ace#EUW", "eu", 6, nullptr, settings);
    ASSERT_TRUE(std::holds_alternative<std::string>(out));
    EXPECT_THAT(std::get<std::string>(out), StartsWith("Riot API: "));
}

// The steps build on each other: the request keeps its fields from one run to the next, and the
// matches merged halfway stay cached to the end.
TEST_F(PipelineTest, SavedMatchPathAndFinalFailures) {
    // Nothing cached.
    struct Case {
        std::optional<std::string> key;
        bool live, saved_only;
        std::string failure;
    };
    // With the live view on, the failure is the live source's own note, without the tip to enable
    // what is already enabled.
    const std::vector<Case> empty_cases = {
        {std::nullopt, false, false,
         "Add a Riot API key in Setup, or enable \"Live client view\" to analyze your running game (no key needed)."},
        {std::nullopt, true, false, analysis::kNoLockfileNote},
    };
    for (const auto& c : empty_cases) {
        request.key = c.key;
        request.live_enabled = c.live;
        auto out = run();
        EXPECT_FALSE(out.report);
        EXPECT_EQ(out.failure, c.failure);
    }
    request.key.reset();
    request.live_enabled = false;
    request.saved_only = true;
    // An empty cache is not a failure when only saved matches were asked for: there is a report,
    // with no games in it.
    auto none = run();
    ASSERT_TRUE(none.report);
    EXPECT_EQ(*none.report, Json::parse(R"({"games":0,"matches":[],"agg":null,"dataSource":"none"})"));

    // Matches of the cache's owner are cached: the saved path serves them.
    std::vector<analysis::MatchDoc> docs;
    for (int i : {1, 2, 3}) docs.push_back(analysis::MatchDoc::from_json(match(i)));
    // The cache is filled under another Riot ID than the one in the request, so the name in the
    // report shows where it was taken from.
    analysis::merge_matches(docs, player_id(Dialect::web_api, 0), "Owner#TAG");
    fake->clear_requests();

    auto saved_only = run();
    ASSERT_TRUE(saved_only.report);
    EXPECT_EQ((*saved_only.report)["dataSource"], "saved");
    // Saved matches were asked for, so no reason is given. The same cache used as a fallback, as
    // in the next run, has to say why.
    EXPECT_FALSE(saved_only.report->contains("offlineReason"));
    EXPECT_EQ((*saved_only.report)["riotId"], "Owner#TAG");
    EXPECT_EQ((*saved_only.report)["newMatches"], 0);

    request.saved_only = false;
    auto offline = run();
    ASSERT_TRUE(offline.report);
    EXPECT_EQ((*offline.report)["offlineReason"], "No Riot API key or live client to download new matches with.");

    // A failing source's note becomes the offline reason.
    request.key = "RGAPI-wrong";
    auto noted = run();
    ASSERT_TRUE(noted.report);
    EXPECT_THAT((*noted.report)["offlineReason"].get<std::string>(), StartsWith("Riot API: your key was rejected"));
    EXPECT_EQ(rejected, 1);
    EXPECT_EQ((*noted.report)["_matches"], 3);
}

}  // namespace

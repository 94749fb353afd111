// The live-client match source and its place in the analysis, against the Riot Client and
// game-service fakes with the real match cache on disk.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "analysis/matchstore/match_cache.h"
#include "analysis/valclient/client_source.h"
#include "core/app_paths.h"
#include "live_test_support.h"
#include "tests/unit/analysis_report/fixtures.h"

namespace fs = std::filesystem;
using analysis::fixtures::Dialect;
using core::Json;

namespace {

// Compared as a whole, so the status in brackets and the hint about the region are both part of
// what the user must see.
const std::string kHistoryNote =
    "Live client: Match-history request failed (400). Check that your region in Setup matches this account.";

// The static initialiser runs once, on the first call, and also points core::match_dir at the new
// directory. All tests in this process therefore share one cache directory, and the fixture
// empties it before each of them.
fs::path matches_dir() {
    static const fs::path dir = [] {
        fs::path d = iotest::temp_dir("matches");
        core::match_dir.set(d);
        return d;
    }();
    return dir;
}

// Pads the number to twelve digits to give an id in UUID form: 7 gives
// "9c1e2d3c-0000-4000-8000-000000000007". That is 36 characters, which fits the buffer with its
// closing null.
std::string match_id(int i) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "9c1e2d3c-0000-4000-8000-%012d", i);
    return buf;
}

std::string match_text(int i) {
    analysis::fixtures::MatchSpec spec;
    spec.dialect = Dialect::game_services;
    spec.match_id = match_id(i);
    // Matches start one hour apart, so a higher number is a later match: number 2 starts at
    // 1714007200000.
    spec.start_ms = 1714000000000.0 + 3600000.0 * i;
    spec.queue = "unrated";
    spec.rounds = {analysis::fixtures::Round{}, analysis::fixtures::Round{"Red"}};
    return analysis::fixtures::build_match(spec).dump();
}

// Runs the real download code against the fakes, with an empty match cache at the start of each
// test.
class ClientSource : public livetest::LiveWorld {
protected:
    // player_id is set before the base SetUp so that the world is set up with the same player the
    // match fixtures contain. The cache is cleared because a match left by an earlier test would
    // be passed over and change the request counts.
    void SetUp() override {
        player_id = analysis::fixtures::player_id(Dialect::game_services, 0);
        LiveWorld::SetUp();
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(matches_dir(), ec)) fs::remove_all(e.path(), ec);
    }

    std::string history_path() const { return "/match-history/v1/history/" + client->puuid(); }

    // Serves this history reply (with the matches it names, when `serve`).
    void set_history(const Json& entries) {
        services->set_reply(history_path(), {200, Json{{"History", entries}}.dump()});
    }

    // Returns the ids in the order the requests arrived. The id is whatever follows the last slash
    // of the path.
    std::vector<std::string> detail_requests() const {
        std::vector<std::string> out;
        for (const auto& r : services->requests())
            if (r.path.rfind("/match-details/", 0) == 0) out.push_back(r.path.substr(r.path.rfind('/') + 1));
        return out;
    }

    // Reads settings at the time of the call, so a test can change the timeout just before it.
    analysis::SourceOutcome download(const std::string& region = "eu", std::size_t n = 10) {
        return analysis::download_from_client(region, n, settings);
    }
};

// Covers two early stops: a client that runs without a session fails at the entitlements step, and
// a stopped client already fails at the lockfile.
TEST_F(ClientSource, NoRiotClientOrNoSessionIsOneRecordAndOneNote) {
    client->set_signed_out(true);
    iotest::LogTail signed_out;
    EXPECT_EQ(std::get<std::string>(download()), analysis::kNoSessionNote);
    EXPECT_EQ(signed_out.records("client:call").size(), 1u);
    // Comparing the whole record proves it has no further fields. The time cannot be predicted, so
    // it is copied from the record itself.
    EXPECT_EQ(
        signed_out.records("client:call")[0],
        (Json{
            {"at", signed_out.records()[0]["at"]}, {"step", "client:call"}, {"kind", "entitlements"}, {"ok", false}}));

    client->stop();
    // A second tail keeps the record of the signed-out attempt out of this count.
    iotest::LogTail stopped;
    EXPECT_EQ(std::get<std::string>(download()), analysis::kNoLockfileNote);
    const auto records = stopped.records("client:call");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["kind"], "lockfile");
    EXPECT_EQ(records[0]["ok"], false);
    // Holds for both attempts above: without a session the game services are never contacted.
    EXPECT_TRUE(services->requests().empty());
}

// A failed history request ends the download, so there is no "details" record after it. The record
// keeps the region as the caller wrote it, "KR".
TEST_F(ClientSource, AWrongRegionFailsTheHistoryWithItsStatus) {
    iotest::LogTail tail;
    EXPECT_EQ(std::get<std::string>(download("KR")), kHistoryNote);
    const auto records = tail.records("client:call");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["kind"], "history");
    EXPECT_EQ(records[0]["region"], "KR");
    EXPECT_EQ(records[0]["status"], 400);
    EXPECT_EQ(records[0]["version"], true);
    EXPECT_TRUE(records[0]["ms"].is_number_integer());
    EXPECT_FALSE(records[0].contains("error"));
}

TEST_F(ClientSource, TakesNIdsPassingOverCachedEntriesWithoutIdsAndUnsafeIds) {
    Json entries = Json::array();
    entries.push_back({{"GameStartTime", 1}});               // no id: does not count
    entries.push_back({{"MatchID", 7}});                     // not a text: does not count
    entries.push_back({{"MatchID", "../../name-service"}});  // counts, never requested
    for (int i = 0; i < 14; ++i) {
        entries.push_back({{"MatchID", match_id(i)}});
        ASSERT_TRUE(services->add_match_text(match_text(i)));
    }
    set_history(entries);
    std::vector<analysis::MatchDoc> cached;
    // Three of the offered matches go into the cache before the download, stored for the same
    // player, so that they are known when the ids are compared.
    for (int i : {0, 4, 7}) cached.push_back(*analysis::MatchDoc::parse(match_text(i)));
    analysis::merge_matches(cached, client->puuid(), "");

    iotest::LogTail tail;
    auto outcome = download("eu", 10);
    auto* result = std::get_if<analysis::SourceResult>(&outcome);
    ASSERT_TRUE(result) << std::get<std::string>(outcome);
    EXPECT_EQ(result->player, client->puuid());
    EXPECT_EQ(result->riot_id, "");
    EXPECT_EQ(result->data_source, "live");
    // Ten ids taken: the unsafe one and match_id(0..8); 0, 4 and 7 are cached.
    EXPECT_EQ(detail_requests(),
              (std::vector<std::string>{match_id(1), match_id(2), match_id(3), match_id(5), match_id(6), match_id(8)}));
    // The result carries just the newly downloaded matches: ten ids taken, less one unsafe and
    // three cached, leaves six.
    EXPECT_EQ(result->matches.size(), 6u);
    const auto records = tail.records("client:call");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["kind"], "history");
    EXPECT_EQ(records[0]["status"], 200);
    EXPECT_EQ(records[1]["kind"], "details");
    // "count" is the number of ids taken, not of requests sent, while "matches" is the number that
    // came back.
    EXPECT_EQ(records[1]["count"], 10);
    EXPECT_EQ(records[1]["matches"], 6);
    EXPECT_EQ(records[1]["status"], 200);
    // The history request asks for n matches of the signed-in player.
    EXPECT_EQ(services->requests()[0].target, history_path() + "?startIndex=0&endIndex=10");
}

TEST_F(ClientSource, WithoutAVersionThreeHeadersGoOut) {
    // With a null version in the content reply there is nothing to put in the version header. The
    // download must go on without it and record "version" as false.
    content->set_content("version", {{"data", {{"riotClientVersion", nullptr}}}});
    services->set_client_version(std::nullopt);
    iotest::LogTail tail;
    auto outcome = download();
    ASSERT_TRUE(std::holds_alternative<analysis::SourceResult>(outcome)) << std::get<std::string>(outcome);
    const auto records = tail.records("client:call");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["version"], false);
    // Only the history request is expected, since an empty history gives no ids to fetch.
    ASSERT_EQ(services->requests().size(), 1u);
    const auto sent = services->requests()[0];
    for (const char* h : {"Authorization", "X-Riot-Entitlements-JWT", "X-Riot-ClientPlatform"})
        EXPECT_TRUE(sent.has_header(h)) << h;
    EXPECT_FALSE(sent.has_header("X-Riot-ClientVersion"));
    EXPECT_FALSE(sent.has_header("User-Agent"));
    // Zero ids still succeed, with an empty list and a details record.
    EXPECT_EQ(records[1], (Json{{"at", records[1]["at"]},
                                {"step", "client:call"},
                                {"kind", "details"},
                                {"count", 0},
                                {"matches", 0},
                                {"status", 0},
                                {"ms", records[1]["ms"]}}));
}

// One details request gets a 500 and the other gets no reply at all. The record must keep the 500
// and not fall back to 0, and losing every match still counts as a result with an empty list.
TEST_F(ClientSource, TheLastStatusThatArrivedIsRecorded) {
    set_history(Json::array({{{"MatchID", match_id(1)}}, {{"MatchID", match_id(2)}}}));
    services->set_reply("/match-details/v1/matches/" + match_id(1), {500, "{}"});
    services->hold("/match-details/v1/matches/" + match_id(2));
    settings.timeout = std::chrono::seconds(5);  // cuts the held one; the others go through meanwhile
    iotest::LogTail tail;
    auto outcome = download();
    ASSERT_TRUE(std::holds_alternative<analysis::SourceResult>(outcome));
    const auto details = tail.records("client:call").back();
    EXPECT_EQ(details["kind"], "details");
    EXPECT_EQ(details["count"], 2);
    EXPECT_EQ(details["matches"], 0);
    EXPECT_EQ(details["status"], 500);
}

// A body that cannot be parsed and a missing reply both end in a note with the "Live client: "
// prefix. Only the first has a fixed text after it.
TEST_F(ClientSource, HistoryWithoutAReplyOrWithABodyThatIsNotJson) {
    services->set_reply(history_path(), {200, "not json"});
    EXPECT_EQ(std::get<std::string>(download()),
              "Live client: error decoding response body: the reply body is not valid JSON");

    // Takes over from the reply set above for the same path, so the second download waits until
    // its timeout.
    services->hold(history_path());
    settings.timeout = std::chrono::milliseconds(1500);
    iotest::LogTail tail;
    const std::string note = std::get<std::string>(download());
    EXPECT_EQ(note.rfind("Live client: ", 0), 0u);
    EXPECT_GT(note.size(), std::string("Live client: ").size());
    const auto records = tail.records("client:call");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["status"], 0);
    EXPECT_EQ(records[0]["error"], "timeout");
    // "version" is written only when a reply arrived, so here it is absent rather than false.
    EXPECT_FALSE(records[0].contains("version"));
}

// The fake sends the headers and keeps back the body, which separates the moment the record is
// written from the end of the transfer.
TEST_F(ClientSource, TheHistoryRecordIsWrittenOnceTheHeadersAreIn) {
    services->hold_body(history_path());
    settings.timeout = std::chrono::seconds(120);  // only ends a transfer that is never released
    iotest::LogTail tail;
    // download() blocks until the body is complete, so it needs its own thread while this one
    // watches the log.
    auto outcome = std::async(std::launch::async, [&] { return download(); });
    // Shorter than the 120 second timeout, so the wait gives up before the transfer could be cut
    // and write a different record.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (tail.records("client:call").empty() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto records = tail.records("client:call");
    // Taken before the release: a download that is still running here proves the record did not
    // wait for the body.
    const bool reading = outcome.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
    // Must come before the first ASSERT. A failed ASSERT leaves the test, and the future from
    // std::async waits for its thread when destroyed, so an unreleased body would block until the
    // timeout.
    services->http().release_held();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["kind"], "history");
    EXPECT_EQ(records[0]["status"], 200);
    EXPECT_EQ(records[0]["version"], true);
    EXPECT_TRUE(records[0]["ms"].is_number_integer());
    EXPECT_TRUE(reading) << "the record came only after the body";
    const auto result = outcome.get();
    ASSERT_TRUE(std::holds_alternative<analysis::SourceResult>(result)) << std::get<std::string>(result);
    EXPECT_EQ(tail.records("client:call").size(), 2u);  // and "details"
}

// Follows live matches through the full analysis into the report and the cache. No key is set, so
// the live client is the only source, and a count of 0 still brings in all three matches.
TEST_F(ClientSource, AnalysisReportsLiveMatchesWithTheirQueue) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(services->add_match_text(match_text(i)));
    analysis::AnalysisRequest req;
    req.region = "eu";
    req.count = 0;
    req.live_enabled = true;
    const auto outcome = analysis::run_analysis(req, {}, settings);
    ASSERT_TRUE(outcome.report) << outcome.failure;
    const Json& report = *outcome.report;
    EXPECT_EQ(report["dataSource"], "live");
    EXPECT_EQ(report["newMatches"], 3);
    EXPECT_EQ(report["games"], 3);
    EXPECT_FALSE(report.contains("offlineReason"));
    for (const Json& m : report["matches"]) EXPECT_EQ(m["queue"], "unrated");
    // Read back through the cache's own index, to show that the matches were stored under the
    // signed-in player and not merely reported.
    const Json index = analysis::load_index();
    EXPECT_EQ(index["owner"], client->puuid());
    EXPECT_EQ(index["matches"].size(), 3u);
    EXPECT_EQ(report["saved"]["count"], 3);
}

// Both sources fail here, and the failure text joins their notes with " | " in the order they were
// tried.
TEST_F(ClientSource, TheLiveNoteComesBeforeTheWebApiNote) {
    client->stop();
    analysis::AnalysisRequest req;
    req.region = "eu";
    req.live_enabled = true;
    req.key = "RGAPI-any";
    req.riot_id = "Nobody#Here";
    analysis::WebApiSettings web;
    // Sends the web API lookup to a local fake, so the test needs no outside network.
    web.api.domain = content->domain();
    web.api.timeout = std::chrono::seconds(30);
    const auto outcome = analysis::run_analysis(req, web, settings);
    ASSERT_FALSE(outcome.report);
    // Only the start is compared, because the text after "Riot API: " depends on how that lookup
    // fails.
    EXPECT_EQ(outcome.failure.rfind(std::string(analysis::kNoLockfileNote) + " | Riot API: ", 0), 0u)
        << outcome.failure;
}

}  // namespace

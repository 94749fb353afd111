// The analyze command end to end inside the process: settings and key in, one "riot:analyze"
// record out, against the loopback fake of the web API and the content API.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "analysis/riot/analyze_command.h"
#include "core/app_paths.h"
#include "core/command_error.h"
#include "core/http_client.h"
#include "tests/fakes/fake_riot.h"
#include "tests/unit/analysis_report/fixtures.h"
#include "tests/unit/core/test_support.h"

namespace fs = std::filesystem;
using core::Json;

namespace {

// Parses the whole log, one JSON object per line, and keeps the analyze records in file order. The
// log outlives a single test, so callers compare counts or take the last record instead of
// expecting a fixed total.
std::vector<Json> analyze_records() {
    std::vector<Json> out;
    std::ifstream in(*core::log_path.get());
    for (std::string line; std::getline(in, line);) {
        auto j = Json::parse(line);
        if (j["step"] == "riot:analyze") out.push_back(j);
    }
    return out;
}

// Each test gets its own fake, settings store and secrets. The secrets hold no key until a test
// adds one, so a test that adds none runs as a user without a key.
class AnalyzeCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fakes::make_temp_dir("tsd-analyze-cmd");
        fake = std::make_unique<fakes::FakeRiot>(dir / "pki");
        // The HTTP client has to trust the fake's certificate authority before the first request,
        // or the TLS handshake fails.
        core::set_http_test_routes({{}, fake->pki().ca_file.string()});
        fake->set_key("RGAPI-k");
        fake->add_account({"Ace", "EUW", analysis::fixtures::player_id(analysis::fixtures::Dialect::web_api, 0)});
        analysis::fixtures::MatchSpec spec;
        spec.rounds = {analysis::fixtures::Round{}};
        ASSERT_TRUE(fake->add_match_text(analysis::fixtures::build_match(spec).dump()));
        fake->start();
        settings.web.api.domain = fake->domain();
        settings.content.base_url = fake->content_base();
        store = std::make_unique<core::Store>(dir / "settings.json");
        // Each test gets a fresh cache folder below the process's match folder.
        std::error_code ec;
        // The error code keeps a match folder that does not exist yet from throwing; the loop is
        // then simply empty.
        for (auto& e : fs::directory_iterator(*core::match_dir.get(), ec)) fs::remove_all(e.path(), ec);
    }
    void TearDown() override {
        // The server stops before its folder, which holds its certificates, is deleted.
        fake->stop();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    fs::path dir;
    std::unique_ptr<fakes::FakeRiot> fake;
    std::unique_ptr<core::Store> store;
    analysis::AnalyzeSettings settings;
    testing_support::ScopedFakeSecrets secrets;
};

TEST_F(AnalyzeCommandTest, SuccessAnswersTheReportAndLogsItsSize) {
    secrets.fake.entries[{"net.tovrik.sightdeck", "riotKey"}] = "RGAPI-k";
    store->set("riotId", "Ace#EUW");
    store->set("riotRegion", "EU");
    fake->set_content("agents", Json::parse(R"({"data":[{"uuid":"A-1","displayName":"Jett"}]})"));
    // Earlier tests may have logged records of their own, so the check is for one more than
    // before.
    const auto before = analyze_records().size();
    Json report = analysis::riot_analyze(*store, Json::parse(R"({"count": 60})"), nullptr, settings);
    // The pipeline's report carries its match count as "_matches". The command takes it out of the
    // answer and logs it as "matches".
    EXPECT_FALSE(report.contains("_matches"));
    EXPECT_EQ(report["dataSource"], "api");
    auto records = analyze_records();
    ASSERT_EQ(records.size(), before + 1);
    const Json& r = records.back();
    EXPECT_EQ(r["ok"], true);
    // The request asked for 60, and the record shows the count after the cap of 50.
    EXPECT_EQ(r["count"], 50);
    EXPECT_EQ(r["matches"], 1);
    EXPECT_EQ(r["source"], "api");
    EXPECT_EQ(r["hasKey"], true);
    EXPECT_EQ(r["live"], false);
    // The region is logged as it was stored, in upper case.
    EXPECT_EQ(r["region"], "EU");
    EXPECT_TRUE(r["ms"].is_number_integer());
    EXPECT_FALSE(r.contains("why"));
    // The key never reaches the log or the answer.
    std::ifstream in(*core::log_path.get());
    // The whole log is searched, not just the new record, so a key written by any other step would
    // be found too.
    std::string log((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(log.find("RGAPI-k"), std::string::npos);
    EXPECT_EQ(report.dump().find("RGAPI-k"), std::string::npos);
    // The content tables were fetched once and kept in the settings.
    EXPECT_TRUE(store->get("valContent", nullptr).is_object());
}

TEST_F(AnalyzeCommandTest, FailuresThrowTheMessageAndLogTheReason) {
    store->set("riotRegion", 5);        // not text: "na"
    store->set("liveEnabled", "true");  // not JSON true: off
    // A try block is used because the message itself is checked. FAIL ends the test if nothing is
    // thrown.
    try {
        analysis::riot_analyze(*store, Json::object(), nullptr, settings);
        FAIL() << "expected a failure";
    } catch (const core::CommandError& e) {
        EXPECT_THAT(e.what(), ::testing::StartsWith("Add a Riot API key in Setup"));
    }
    // The record is written although the command throws. With no options given, its count is the
    // default of 6.
    const Json r = analyze_records().back();
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["why"], "no-key");
    EXPECT_EQ(r["region"], "na");
    EXPECT_EQ(r["live"], false);
    EXPECT_EQ(r["hasKey"], false);
    EXPECT_EQ(r["count"], 6);
    EXPECT_FALSE(r.contains("matches"));
    EXPECT_FALSE(r.contains("source"));
}

TEST_F(AnalyzeCommandTest, SavedOnlyWithNothingCachedIsTheNoneReport) {
    Json report = analysis::riot_analyze(*store, Json::parse(R"({"savedOnly": true})"), nullptr, settings);
    EXPECT_EQ(report, Json::parse(R"({"games":0,"matches":[],"agg":null,"dataSource":"none"})"));
    const Json r = analyze_records().back();
    EXPECT_EQ(r["ok"], true);
    // The none report has no "_matches", so the record holds a null here, whereas a failed run
    // leaves the key out.
    EXPECT_TRUE(r["matches"].is_null());
    EXPECT_EQ(r["source"], "none");
}

}  // namespace

// Game content tables: the 7-day cache rule, flattening of the three lists, and the fetch
// against the loopback content API fake.
#include "analysis/valclient/content.h"

#include <thread>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "tests/fakes/fake_https.h"
#include "tests/fakes/fake_riot.h"
#include "tests/support/fake_clock.h"
#include "tests/unit/analysis_io/io_test_support.h"

namespace {

using namespace std::chrono_literals;
using core::Json;

// Follows content tables from the stored "valContent" entry to the service and back. load_content
// uses the entry while its time is fresh; otherwise fetch_content_tables asks for agents, maps and
// weapons in that order and flattens each list into a map from lower-cased id to name. A fetch
// that yields at least one name table is stored with a new time, while one that yields nothing
// leaves the old entry in use and starts a pause for that host. ContentFetchTest provides the
// lists, and LoadContentTest adds a settings store on top.
TEST(ContentCache, FreshnessRule) {
    const std::int64_t now = 1'700'000'000'000;
    // Seven days are 604,800,000 ms, and an entry is fresh only while its age is below that. The
    // time must be a non-negative integer, so 1700000000000.0 is refused for being a float despite
    // its equal value. The largest unsigned value counts as a time in the future; read as a signed
    // number it would turn into -1 and be refused.
    struct Case {
        const char* name;
        Json cached;
        bool fresh;
    } cases[] = {
        {"just fetched", {{"at", now}}, true},
        {"in the future", {{"at", now + 5000}}, true},
        {"one ms short of 7 days", {{"at", now - 604'799'999}}, true},
        {"exactly 7 days", {{"at", now - 604'800'000}}, false},
        {"fractional", {{"at", 1.5}}, false},
        {"whole float", Json::parse(R"({"at": 1700000000000.0})"), false},
        {"negative", {{"at", -1}}, false},
        {"text", {{"at", "1700000000000"}}, false},
        {"missing", {{"data", Json::object()}}, false},
        {"not an object", Json::array({now}), false},
        {"null", nullptr, false},
        {"huge unsigned", Json::parse("{\"at\": 18446744073709551615}"), true},
    };
    for (const auto& c : cases) EXPECT_EQ(analysis::content_cache_fresh(c.cached, now), c.fresh) << c.name;
}

TEST(ContentCache, TablesFromStoredDataAreLenient) {
    // A name that is not a string drops only its own entry, while a list of the wrong type or null
    // becomes an empty table.
    auto t = analysis::content_from_json(Json::parse(R"({"agents":{"a":"Jett","b":5},"maps":[],"weapons":null})"));
    EXPECT_EQ(t.agents, (std::map<std::string, std::string>{{"a", "Jett"}}));
    EXPECT_TRUE(t.maps.empty());
    EXPECT_TRUE(t.weapons.empty());
    auto none = analysis::content_from_json(nullptr);
    EXPECT_TRUE(none.agents.empty() && none.maps.empty() && none.weapons.empty());
    // Empty tables are written as objects, so the stored form has the same shape whatever was
    // read.
    EXPECT_EQ(analysis::content_to_json(t), Json::parse(R"({"agents":{"a":"Jett"},"maps":{},"weapons":{}})"));
}

// Serves small lists that mix good entries with malformed ones; tests replace single replies where
// they need other input.
class ContentFetchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The last two agents have ids that differ only in letter case, so they collide once
        // lower-cased.
        fake.set_content("agents", Json::parse(R"({"status":200,"data":[
            {"uuid":"ADD6443A-41BD-E414-F6AD-E58D267F4E95","displayName":"Jett"},
            {"uuid":"no-name"},
            "not an object",
            {"uuid":"320b2a48","displayName":"Sova"},
            {"uuid":"320B2A48","displayName":"Sova 2"}]})"));
        fake.set_content("maps", Json::parse(R"({"data":[
            {"uuid":"7EAECC1B-aa","mapUrl":"/Game/Maps/Ascent/Ascent","displayName":"Ascent"},
            {"uuid":"Mixed-UUID","mapUrl":"/Game/Maps/Mixed/MIXED"},
            {"mapUrl":"/Game/Maps/OnlyPath","displayName":7}]})"));
        fake.set_content("weapons", Json::parse(R"({"data":[{"uuid":"9C82E19D","displayName":"Vandal"}]})"));
        fake.start();
        options.base_url = fake.content_base();
        options.timeout = 5s;
    }

    fakes::FakeRiot fake{iotest::pki()};
    analysis::ContentOptions options;
};

TEST_F(ContentFetchTest, ListsAreFlattenedByLowerCasedIds) {
    iotest::LogTail log;
    auto t = analysis::fetch_content_tables(options);
    // Five entries give two agents: the one without a name and the bare string are skipped, and of
    // the colliding pair the later one wins.
    EXPECT_EQ(t.agents, (std::map<std::string, std::string>{{"add6443a-41bd-e414-f6ad-e58d267f4e95", "Jett"},
                                                            {"320b2a48", "Sova 2"}}));
    // A map is entered under its uuid and its mapUrl, both lower-cased, so three entries give 2 +
    // 2 + 1 keys. Unlike an agent, a map whose name is missing or not a string is kept with an
    // empty name.
    EXPECT_EQ(t.maps, (std::map<std::string, std::string>{{"7eaecc1b-aa", "Ascent"},
                                                          {"/game/maps/ascent/ascent", "Ascent"},
                                                          {"mixed-uuid", ""},
                                                          {"/game/maps/mixed/mixed", ""},
                                                          {"/game/maps/onlypath", ""}}));
    EXPECT_EQ(t.weapons, (std::map<std::string, std::string>{{"9c82e19d", "Vandal"}}));

    auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].target, "/v1/agents?isPlayableCharacter=true");
    EXPECT_EQ(seen[1].target, "/v1/maps");
    EXPECT_EQ(seen[2].target, "/v1/weapons");
    EXPECT_EQ(seen[0].header("User-Agent"), "TovrikSightdeck");

    auto calls = log.records("riot:call");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0]["kind"], "content");
    EXPECT_EQ(calls[0]["ok"], true);
    // Counts the entries received, not the ones kept: 5 agents here although 2 remain, and 3 maps
    // although they fill 5 keys.
    EXPECT_EQ(calls[0]["count"], 5);
    EXPECT_EQ(calls[1]["count"], 3);
    EXPECT_TRUE(calls[2]["ms"].is_number_integer());
    // A content call that worked carries none of these fields in its record.
    for (const auto& c : calls) {
        EXPECT_FALSE(c.contains("status"));
        EXPECT_FALSE(c.contains("region"));
        EXPECT_FALSE(c.contains("error"));
    }
}

TEST_F(ContentFetchTest, StatusIsIgnoredAndBadBodiesGiveEmptyLists) {
    // The 500 reply has a readable list and is used, while the two 200 replies below do not: one
    // is not JSON, the other has an object where the list belongs.
    fake.set_reply("/v1/maps", {500, R"({"data":[{"uuid":"X","displayName":"Split"}]})"});
    fake.set_reply("/v1/weapons", {200, "not json"});
    fake.set_reply("/v1/agents?isPlayableCharacter=true", {200, R"({"data":{"uuid":"x"}})"});
    iotest::LogTail log;
    auto t = analysis::fetch_content_tables(options);
    EXPECT_EQ(t.maps, (std::map<std::string, std::string>{{"x", "Split"}}));
    EXPECT_TRUE(t.weapons.empty());
    EXPECT_TRUE(t.agents.empty());
    auto calls = log.records("riot:call");
    ASSERT_EQ(calls.size(), 3u);
    // Records follow the request order of agents, maps, weapons, and ok tells whether a list could
    // be read, not what the HTTP status was.
    EXPECT_EQ(calls[0]["ok"], false);
    EXPECT_EQ(calls[0]["count"], 0);
    EXPECT_EQ(calls[1]["ok"], true);
    EXPECT_EQ(calls[2]["ok"], false);

    // A body nested past any real document is one more body that is not read.
    fake.set_reply("/v1/agents?isPlayableCharacter=true",
                   {200, R"({"data":[{"uuid":"x","displayName":"A","more":)" + std::string(50000, '[') +
                             std::string(50000, ']') + "}]}"});
    // The body is well-formed and its agent has both id and name, so the empty table shows that
    // the whole body was refused for its depth.
    EXPECT_TRUE(analysis::fetch_content_tables(options).agents.empty());
}

class LoadContentTest : public ContentFetchTest {
protected:
    // Must stay declared before store, whose initializer uses it; members are initialized in
    // declaration order.
    std::filesystem::path dir = iotest::temp_dir("content");
    core::Store store{dir / "settings.json"};
};

TEST_F(LoadContentTest, FreshCacheIsUsedWithoutFetchOrWrite) {
    const Json data = Json::parse(R"({"agents":{"a":"Jett"},"maps":{},"weapons":{}})");
    store.set("valContent", {{"at", core::now_ms() - 1000}, {"data", data}});
    // Comparing the file's text also catches a rewrite that keeps the tables but renews the time.
    const std::string before = iotest::read_text(store.path());
    auto t = analysis::load_content(store, options);
    EXPECT_EQ(t.agents.at("a"), "Jett");
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_EQ(iotest::read_text(store.path()), before);

    // Fresh without "data": empty tables, and still nothing is rewritten.
    store.set("valContent", {{"at", core::now_ms()}});
    const std::string bare = iotest::read_text(store.path());
    auto empty = analysis::load_content(store, options);
    EXPECT_TRUE(empty.agents.empty() && empty.maps.empty() && empty.weapons.empty());
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_EQ(iotest::read_text(store.path()), bare);
}

TEST_F(LoadContentTest, StaleCacheIsFetchedAndStored) {
    for (const Json& stale : {Json(nullptr), Json{{"at", 1.5}, {"data", Json::object()}},
                              Json{{"at", core::now_ms() - analysis::kContentMaxAgeMs}}}) {
        // The null round stands for an empty store and has to run first, because each round leaves
        // a stored entry behind. The other two have an unusable time and an age of exactly the
        // limit.
        if (!stale.is_null()) store.set("valContent", stale);
        // Without this the count of three requests below would add up over the rounds.
        fake.clear_requests();
        const auto before = core::now_ms();
        auto t = analysis::load_content(store, options);
        EXPECT_EQ(t.weapons.at("9c82e19d"), "Vandal") << stale;
        EXPECT_EQ(fake.requests().size(), 3u) << stale;
        Json saved = store.get("valContent", nullptr);
        ASSERT_TRUE(saved.is_object());
        // Equality is allowed, since the fetch can end in the same millisecond in which it began.
        EXPECT_GE(saved["at"].get<std::int64_t>(), before);
        EXPECT_EQ(saved["data"], analysis::content_to_json(t));
    }
}

TEST_F(LoadContentTest, AnEmptyFetchKeepsTheOldTablesAndTheirTime) {
    // The pause after an empty fetch runs on this clock, so the test can step past it without
    // waiting.
    testing_support::ScopedFakeClock clock;
    analysis::ContentOptions dead;
    // Nothing listens on this port, so all three requests fail.
    dead.base_url = "https://localhost:" + std::to_string(fakes::closed_port());
    dead.timeout = 2s;

    // No cache yet: empty tables and nothing stored.
    iotest::LogTail log;
    auto t = analysis::load_content(store, dead);
    EXPECT_TRUE(t.agents.empty() && t.maps.empty() && t.weapons.empty());
    auto calls = log.records("riot:call");
    ASSERT_EQ(calls.size(), 3u);
    for (const auto& c : calls) {
        EXPECT_EQ(c["kind"], "content");
        EXPECT_EQ(c["ok"], false);
        EXPECT_EQ(c["count"], 0);
    }
    EXPECT_TRUE(store.get("valContent", nullptr).is_null());

    // A stale cache, then a service answering three empty lists: the old tables are used and
    // stay stored as they were.
    const Json old{{"at", core::now_ms() - analysis::kContentMaxAgeMs - 1},
                   {"data", Json::parse(R"({"agents":{"a":"Jett"},"maps":{},"weapons":{"w":"Vandal"}})")}};
    store.set("valContent", old);
    const std::string before = iotest::read_text(store.path());
    for (const char* list : {"agents", "maps", "weapons"})
        fake.set_content(list, Json{{"status", 200}, {"data", Json::array()}});
    // The pause begun by the dead address does not cover this one, so the three lists are asked
    // for. They are readable but empty, which counts as a fetch that brought nothing.
    t = analysis::load_content(store, options);
    EXPECT_EQ(fake.requests().size(), 3u);
    EXPECT_EQ(t.agents.at("a"), "Jett");
    EXPECT_EQ(t.weapons.at("w"), "Vandal");
    EXPECT_EQ(iotest::read_text(store.path()), before);

    // One list back, once the pause after the empty fetch is over, is enough to store the new tables.
    fake.set_content("weapons", Json::parse(R"({"data":[{"uuid":"9C82E19D","displayName":"Vandal"}]})"));
    // Without this step load_content would keep to the old tables and not see the new weapon.
    clock.clock.advance(analysis::kContentRetryPause);
    t = analysis::load_content(store, options);
    // New tables replace the old set as a whole: with only weapons returned, the stored Jett is
    // gone and not merged in.
    EXPECT_TRUE(t.agents.empty());
    EXPECT_EQ(store.get("valContent", nullptr)["data"], analysis::content_to_json(t));
    EXPECT_TRUE(analysis::content_cache_fresh(store.get("valContent", nullptr), core::now_ms()));
}

// A host that never answers costs each fetch three request limits: after one that brought
// nothing, every use within the pause goes on with the stored tables without asking.
TEST_F(LoadContentTest, AnEmptyFetchIsNotRepeatedForAWhile) {
    testing_support::ScopedFakeClock clock;
    fakes::SilentListener silent;
    analysis::ContentOptions quiet;
    quiet.base_url = "https://localhost:" + std::to_string(silent.port());
    // Kept short because this limit is spent three times, once for each list, on each fetch from
    // the silent host.
    quiet.timeout = 300ms;
    const Json old{{"at", core::now_ms() - analysis::kContentMaxAgeMs - 1},
                   {"data", Json::parse(R"({"agents":{"a":"Jett"},"maps":{},"weapons":{}})")}};
    store.set("valContent", old);
    const std::string before = iotest::read_text(store.path());

    iotest::LogTail log;
    EXPECT_EQ(analysis::load_content(store, quiet).agents.at("a"), "Jett");
    EXPECT_EQ(log.records("riot:call").size(), 3u);

    // Uses within the pause (an analysis, overlay passes, roster calls) ask nothing.
    for (auto step : {0ms, 8000ms, std::chrono::milliseconds(analysis::kContentRetryPause) - 8001ms}) {
        // The steps add up to 0 + 8000 + (pause - 8001), so the last use falls one millisecond
        // before the pause ends.
        clock.clock.advance(step);
        EXPECT_EQ(analysis::load_content(store, quiet).agents.at("a"), "Jett");
    }
    EXPECT_EQ(log.records("riot:call").size(), 3u);
    EXPECT_EQ(iotest::read_text(store.path()), before);

    // The pause belongs to that host: another content API is still asked.
    EXPECT_EQ(analysis::load_content(store, options).weapons.at("9c82e19d"), "Vandal");
    EXPECT_EQ(fake.requests().size(), 3u);
    // The other host's fetch stored a fresh entry; without putting the stale one back, the next
    // calls would be served from the cache and ask nobody.
    store.set("valContent", old);

    // Once the pause is over the host is asked again, and an empty answer starts a new pause.
    clock.clock.advance(1ms);
    // This millisecond makes the elapsed time exactly the pause, which is enough to ask again.
    EXPECT_EQ(analysis::load_content(store, quiet).agents.at("a"), "Jett");
    // Three calls from the first fetch, three to the other host and three from this one. The
    // repeat below adds none, as it falls in the new pause.
    EXPECT_EQ(log.records("riot:call").size(), 9u);
    EXPECT_EQ(analysis::load_content(store, quiet).agents.at("a"), "Jett");
    EXPECT_EQ(log.records("riot:call").size(), 9u);
}

// While one fetch waits on a slow host, the overlay feed, the live view and an analysis go on with
// the stored tables: they neither ask the host again nor wait, and the fetch still stores its
// tables when it ends.
TEST_F(LoadContentTest, AFetchInFlightIsNotStartedTwice) {
    const std::string agents = "/v1/agents?isPlayableCharacter=true";
    // Agents is the first list asked for, so the fetch stops at its first request and the other
    // two are not sent yet.
    fake.hold(agents);
    const Json old{{"at", core::now_ms() - analysis::kContentMaxAgeMs - 1},
                   {"data", Json::parse(R"({"agents":{"a":"Jett"},"maps":{},"weapons":{}})")}};
    store.set("valContent", old);

    analysis::ContentOptions slow = options;
    slow.timeout = 60s;  // the held request is released below, long before this
    // Written by the other thread, so it may be read only after the join below.
    analysis::ContentTables first;
    std::thread first_caller([&] { first = analysis::load_content(store, slow); });
    // Cleans up when the assertion below leaves the test early: destroying a joinable std::thread
    // ends the process. It releases the held reply before joining, or the join would wait for the
    // 60 s limit. Being declared after the thread, it is destroyed before it; after a normal run
    // the thread is already joined, hence the check.
    struct Release {
        fakes::FakeRiot& fake;
        std::thread& caller;
        ~Release() {
            fake.http().release_held();
            if (caller.joinable()) caller.join();
        }
    } release{fake, first_caller};
    // Ensures that the first fetch is under way before others call; the deadline turns a fetch
    // that never starts into a failed assertion.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (fake.requests().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(fake.requests().size(), 1u);

    // A second caller's own limit would end a request of its own, so one it started shows as a
    // second request rather than a hang.
    analysis::ContentOptions other = options;
    other.timeout = 1s;
    const std::map<std::string, std::string> stored{{"a", "Jett"}};
    for (int i = 0; i < 2; ++i) EXPECT_EQ(analysis::load_content(store, other).agents, stored);
    EXPECT_EQ(fake.requests().size(), 1u);
    // The running fetch has stored nothing so far, and the callers that went on with the old
    // tables did not touch the entry either.
    EXPECT_EQ(store.get("valContent", nullptr), old);

    fake.http().release_held();
    first_caller.join();
    EXPECT_EQ(first.weapons.at("9c82e19d"), "Vandal");
    // The held request plus the two lists that the first caller asked for after the release.
    EXPECT_EQ(fake.requests().size(), 3u);
    EXPECT_EQ(store.get("valContent", nullptr)["data"], analysis::content_to_json(first));
    EXPECT_TRUE(analysis::content_cache_fresh(store.get("valContent", nullptr), core::now_ms()));
}

}  // namespace

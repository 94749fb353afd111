// The match cache on a private folder: ids, scrubbing, atomic writes, the index rules (order,
// ties, the 50 places, owner) and recovery from damaged files.
#include "analysis/matchstore/match_cache.h"

#include <fstream>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "tests/support/kill_points.h"
#include "tests/unit/analysis_io/io_test_support.h"

namespace {

using analysis::MatchCache;
using analysis::MatchDoc;
using core::Json;
namespace fs = std::filesystem;

// A small Riot web API style match.
MatchDoc match(const std::string& id, double at, std::vector<std::string> players = {"me"}) {
    // The start is stored as a whole number, as a download has it; the index keeps it as a
    // floating one.
    Json doc{{"matchInfo", {{"matchId", id}, {"gameStartMillis", static_cast<std::int64_t>(at)}}}};
    Json list = Json::array();
    for (auto& p : players) list.push_back({{"puuid", p}});
    doc["players"] = list;
    // Goes through text and the real parser, so the document is built the way a downloaded one is.
    return *MatchDoc::parse(doc.dump());
}

std::vector<std::string> index_ids(const Json& index) {
    std::vector<std::string> out;
    for (const auto& e : index["matches"]) {
        const Json* id = core::find_member(e, "id");
        // An entry without a text id shows up as "?", so a stray entry fails the comparison
        // instead of throwing or going unnoticed.
        out.push_back(id && id->is_string() ? id->get<std::string>() : "?");
    }
    return out;
}

// Names of the direct children only, leftover temporary files included, which lets a test state
// exactly what a merge may leave behind.
std::set<std::string> files_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

class MatchCacheTest : public ::testing::Test {
protected:
    // Declared before the cache because members are initialised in this order and the cache is
    // built from the folder.
    fs::path dir = iotest::temp_dir("matches");
    MatchCache cache{dir};
};

// An id becomes a file name, so only ASCII letters, digits and hyphens pass, from 1 to 64 of them.
// Dots and slashes are refused because they could lead out of the folder. The NUL case is built
// with its length, so the rule sees all three bytes.
TEST(MatchId, Rule) {
    struct Case {
        std::string id;
        bool valid;
    } cases[] = {
        {"ABC-123-def", true},
        {"a", true},
        {std::string(64, 'x'), true},
        {std::string(65, 'x'), false},
        {"", false},
        {"a_b", false},
        {"a.b", false},
        {"..", false},
        {"a/b", false},
        {"../etc", false},
        {"a b", false},
        {"\xC3\xA9", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) EXPECT_EQ(analysis::valid_match_id(c.id), c.valid) << c.id;
}

// A member goes, with its whole value, when its name contains "location" anywhere: playerLocations
// and LOCATIONx do, "locatio" doesn't. Array elements that aren't objects, like the 7, stay as
// they are.
TEST(Scrub, RemovesLocationMembersAtAnyDepthInAnyAsciiCase) {
    Json v = Json::parse(R"({
        "location": 1, "keep": {"Location": {"x": 1}, "playerLocations": [], "LOCATIONx": 2, "locatio": 3},
        "rounds": [{"plantLocation": {"x": 1}, "events": [{"victimLocation": 5, "killer": "a"}]}, 7],
        "LoCaTiOn": null})");
    analysis::scrub_location_keys(v);
    EXPECT_EQ(v, Json::parse(R"({"keep": {"locatio": 3}, "rounds": [{"events": [{"killer": "a"}]}, 7]})"));
}

TEST_F(MatchCacheTest, WriteAtomicUsesTheTempNameAndLeavesNothingHalfWritten) {
    EXPECT_TRUE(analysis::write_atomic(dir / "index.json", "{}"));
    EXPECT_EQ(iotest::read_text(dir / "index.json"), "{}");
    EXPECT_TRUE(analysis::write_atomic(dir / "M-1.json", "[1]"));
    // After a success the temporary file has become the target, so no .tmp name is left.
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"index.json", "M-1.json"}));

    // A rename that fails (the target is a folder) keeps the target and the temporary file.
    fs::create_directories(dir / "busy.json" / "inside");
    // Renaming a file onto a folder fails, and the .tmp file shows that the new text was written
    // there first and not into the target.
    EXPECT_FALSE(analysis::write_atomic(dir / "busy.json", "new"));
    EXPECT_TRUE(fs::is_directory(dir / "busy.json"));
    EXPECT_EQ(iotest::read_text(dir / "busy.json.tmp"), "new");
    // A missing folder fails without creating anything.
    EXPECT_FALSE(analysis::write_atomic(dir / "missing" / "index.json", "{}"));
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(MatchCacheTest, LoadIndexFallsBackToTheDefault) {
    const Json def = analysis::default_match_index();
    EXPECT_EQ(cache.load_index(), def) << "no file";
    // Each text lacks an array under "matches": another top-level type, an object in its place,
    // broken JSON, a missing member, an empty file.
    for (const char* text : {"[1,2]", R"({"matches":{}})", "not json", R"({"owner":"x"})", ""}) {
        iotest::write_text(dir / "index.json", text);
        EXPECT_EQ(cache.load_index(), def) << text;
    }
    iotest::write_text(dir / "index.json", R"({"matches":[],"extra":{"a":1}})");
    // One valid member is enough: the index is returned as read, with the unknown member kept and
    // no defaults filled in.
    EXPECT_EQ(cache.load_index(), Json::parse(R"({"matches":[],"extra":{"a":1}})"));
}

TEST_F(MatchCacheTest, MergeWritesScrubbedFilesAndANewestFirstIndex) {
    Json raw = Json::parse(R"({"matchInfo":{"matchId":"M-old","gameStartMillis":1700000000000,"mapId":"/Game/X"},
        "players":[{"puuid":"me","z":1,"a":2},{"subject":"other"},{"name":"nobody"},5],
        "rounds":[{"plantLocation":{"x":1},"n":1}]})");
    // The older match comes first and is indented, so both the sorting and the compact rewriting
    // have something to do.
    std::vector<MatchDoc> docs{*MatchDoc::parse(raw.dump(2)), match("M-new", 1700000005000, {"me", "you"})};
    cache.merge_matches(docs, "me", "Me#EU1");

    const std::string file = iotest::read_text(dir / "M-old.json");
    // Keys come out sorted, spaces are gone and plantLocation is removed, while players without an
    // id are kept as they were.
    EXPECT_EQ(file,
              R"({"matchInfo":{"gameStartMillis":1700000000000,"mapId":"/Game/X","matchId":"M-old"},)"
              R"("players":[{"a":2,"puuid":"me","z":1},{"subject":"other"},{"name":"nobody"},5],"rounds":[{"n":1}]})");

    const std::string text = iotest::read_text(dir / "index.json");
    // Checked on the raw text, since the parsed numbers would compare equal with or without the
    // ".0".
    EXPECT_NE(text.find(R"("at":1700000005000.0)"), std::string::npos) << text;
    Json index = Json::parse(text);
    EXPECT_EQ(index_ids(index), (std::vector<std::string>{"M-new", "M-old"}));
    // A player's id is taken from puuid, or from subject where that is missing. The named one
    // without an id and the 5 add nothing to the list.
    EXPECT_EQ(index["matches"][1]["players"], Json::array({"me", "other"}));
    EXPECT_EQ(index["owner"], "me");
    EXPECT_EQ(index["riotId"], "Me#EU1");
    EXPECT_GT(index["updatedAt"].get<std::int64_t>(), 0);
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"index.json", "M-old.json", "M-new.json"}));
}

// Downloads and what the cache stored for them before the merge wrote from the parsed document:
// the bytes must stay the same, or existing caches and new ones would differ.
TEST_F(MatchCacheTest, MergeStoresEachDownloadByteForByteAsBefore) {
    // The folder's path comes from the build. Each id has a .download.json to merge and a
    // .cached.json with the bytes expected.
    const fs::path fixture = TSD_MERGE_FIXTURE_DIR;
    const std::vector<std::string> ids{"M-plain", "M-wide", "M-zero"};
    std::vector<MatchDoc> docs;
    for (const auto& id : ids) {
        auto doc = MatchDoc::parse(iotest::read_text(fixture / (id + ".download.json")));
        ASSERT_TRUE(doc) << id;
        docs.push_back(std::move(*doc));
    }
    cache.merge_matches(docs, "me", "");
    for (const auto& id : ids) {
        EXPECT_EQ(iotest::read_text(dir / (id + ".json")), iotest::read_text(fixture / (id + ".cached.json"))) << id;
    }
}

// M-1 comes again with other contents and must not replace the stored file. "index" fits the id
// rule but would be written over index.json, and so would "INDEX" where file names ignore case.
// The last two documents have no usable id at all.
TEST_F(MatchCacheTest, KnownAndInvalidIdsAddNothing) {
    cache.merge_matches({match("M-1", 10)}, "me", "");
    const std::string before = iotest::read_text(dir / "M-1.json");
    Json bad_info = Json::parse(R"({"matchInfo":{"matchId":7},"players":[]})");
    cache.merge_matches({match("M-1", 99, {"changed"}), match("a/b", 5), match("..", 5), match("a.b", 5), match("", 5),
                         match(std::string(65, 'x'), 5), match("index", 5), match("INDEX", 5),
                         MatchDoc::from_json(bad_info), MatchDoc::from_json(nullptr)},
                        "me", "");
    EXPECT_EQ(iotest::read_text(dir / "M-1.json"), before);
    EXPECT_EQ(index_ids(cache.load_index()), (std::vector<std::string>{"M-1"}));
    // Checks the folder as well as the index, so a refused match can't leave a file behind without
    // an entry.
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"index.json", "M-1.json"}));
    EXPECT_TRUE(cache.match_is_cached("M-1"));
    for (const char* id : {"M-2", "a/b", "..", "index", ""}) EXPECT_FALSE(cache.match_is_cached(id)) << id;
}

// An empty merge still records who owns the cache. The empty Riot id means "unknown" and leaves
// the old one, and the time stays because no match was added.
TEST_F(MatchCacheTest, MergeAddingNothingSetsOwnerButKeepsTimeAndRiotId) {
    cache.merge_matches({match("M-1", 10)}, "me", "Me#1");
    Json first = cache.load_index();
    cache.merge_matches({}, "someone", "");
    Json second = cache.load_index();
    EXPECT_EQ(second["owner"], "someone");
    EXPECT_EQ(second["riotId"], "Me#1");
    EXPECT_EQ(second["updatedAt"], first["updatedAt"]);
    EXPECT_EQ(index_ids(second), index_ids(first));
}

TEST_F(MatchCacheTest, OrderIsByStartTimeWithStableTies) {
    iotest::write_text(dir / "index.json", R"({"owner":null,"riotId":"","updatedAt":0,"extra":[1],"matches":[
        {"id":"old-a","at":5.0,"players":[]},{"id":"text-at","at":"soon","players":[]},
        {"id":"old-b","at":5.0,"players":[]},{"id":"neg","at":-1.0,"players":[]},{"id":"no-at","players":[]}]})");
    // A merge drops entries whose files are missing, so each listed id gets a file; its content
    // doesn't matter for the order.
    for (const char* id : {"old-a", "text-at", "old-b", "neg", "no-at"})
        iotest::write_text(dir / (std::string(id) + ".json"), "{}");
    cache.merge_matches({match("new-a", 5), match("new-b", 5), match("new-top", 9)}, "me", "");
    Json index = cache.load_index();
    // By start time: 9 first, then the four at 5 with the listed ones before the new ones and each
    // pair in its own order. A start that is text or missing counts as 0, so those two stand above
    // -1.
    EXPECT_EQ(index_ids(index),
              (std::vector<std::string>{"new-top", "old-a", "old-b", "new-a", "new-b", "text-at", "no-at", "neg"}));
    // Members of the index that the cache doesn't know survive a merge.
    EXPECT_EQ(index["extra"], Json::array({1}));
}

// 49 matches, one entry with a path as its id and three new matches make 53 entries. The path
// entry goes, then the two oldest matches, M-0 and M-1, go with their files, which leaves 50 with
// M-2 last.
TEST_F(MatchCacheTest, KeepsFiftyAndDeletesTheFilesOfDroppedEntries) {
    std::vector<MatchDoc> first;
    for (int i = 0; i < 49; ++i) first.push_back(match("M-" + std::to_string(i), 1000 + i));
    cache.merge_matches(first, "me", "");
    // An entry that names no valid id must never turn into a path when it is dropped.
    Json index = cache.load_index();
    index["matches"].push_back({{"id", "../outside"}, {"at", -5.0}, {"players", Json::array()}});
    iotest::write_text(dir / "index.json", index.dump());
    // Where the entry's id would lead if it were joined to the folder and given ".json".
    const fs::path outside = dir.parent_path() / "outside.json";
    iotest::write_text(outside, "{}");

    cache.merge_matches({match("N-1", 5000), match("N-2", 5001), match("N-3", 5002)}, "me", "");
    Json after = cache.load_index();
    EXPECT_EQ(after["matches"].size(), 50u);
    auto ids = index_ids(after);
    EXPECT_EQ(ids.front(), "N-3");
    EXPECT_EQ(ids.back(), "M-2");
    EXPECT_FALSE(fs::exists(dir / "M-0.json"));
    EXPECT_FALSE(fs::exists(dir / "M-1.json"));
    EXPECT_TRUE(fs::exists(dir / "M-2.json"));
    EXPECT_TRUE(fs::exists(outside));
    // Lies in the root that the tests of this process share, so it is removed by hand.
    fs::remove(outside);
    EXPECT_EQ(files_in(dir).size(), 51u);  // 50 matches and the index
}

// The index lists 51 entries for 50 files. The copy of K-49 has start 1 and sorts last, so it is
// the one dropped. Deleting its file by id would take away the file of the entry that stays at the
// top.
TEST_F(MatchCacheTest, DroppedDuplicateEntryKeepsTheFileOfTheKeptOne) {
    Json index = analysis::default_match_index();
    for (int i = 0; i < 50; ++i)
        index["matches"].push_back({{"id", "K-" + std::to_string(i)}, {"at", 100.0 + i}, {"players", {"me"}}});
    index["matches"].push_back({{"id", "K-49"}, {"at", 1.0}, {"players", {"me"}}});  // a stray copy
    iotest::write_text(dir / "index.json", index.dump());
    for (int i = 0; i < 50; ++i) iotest::write_text(dir / ("K-" + std::to_string(i) + ".json"), "{}");
    cache.merge_matches({}, "me", "");
    EXPECT_TRUE(fs::exists(dir / "K-49.json"));
    EXPECT_EQ(cache.load_index()["matches"].size(), 50u);
}

// A limit of 0 means no limit. Player ids are compared exactly, so "ME" is not "me" and D is left
// out.
TEST_F(MatchCacheTest, CachedMatchesOfAPlayerNewestFirstWithinTheLimit) {
    cache.merge_matches({match("A", 1, {"me"}), match("B", 2, {"you"}), match("C", 3, {"me", "you"}),
                         match("D", 4, {"ME"}), match("E", 5, {"me"})},
                        "me", "");
    auto ids = [](const std::vector<MatchDoc>& docs) {
        std::vector<std::string> out;
        for (const auto& d : docs) out.emplace_back(d.root()["matchInfo"]["matchId"].str());
        return out;
    };
    EXPECT_EQ(ids(cache.cached_matches_for("me", 0)), (std::vector<std::string>{"E", "C", "A"}));
    EXPECT_EQ(ids(cache.cached_matches_for("me", 1)), (std::vector<std::string>{"E"}));
    fs::remove(dir / "E.json");
    // The limit counts the documents returned, not the entries looked at: E's file is gone, and
    // two still come back.
    EXPECT_EQ(ids(cache.cached_matches_for("me", 2)), (std::vector<std::string>{"C", "A"}));
    EXPECT_EQ(ids(cache.cached_matches_for("you", 0)), (std::vector<std::string>{"C", "B"}));
    EXPECT_TRUE(cache.cached_matches_for("nobody", 0).empty());

    // An entry whose id is not a match id is never read, even when such a path exists.
    Json index = cache.load_index();
    // Placed first with the newest time, so it would lead the result if its path were followed.
    index["matches"].insert(index["matches"].begin(), Json{{"id", "../escape"}, {"at", 9.0}, {"players", {"me"}}});
    iotest::write_text(dir / "index.json", index.dump());
    iotest::write_text(dir.parent_path() / "escape.json", R"({"matchInfo":{"matchId":"escape"}})");
    EXPECT_EQ(ids(cache.cached_matches_for("me", 0)), (std::vector<std::string>{"C", "A"}));
    fs::remove(dir.parent_path() / "escape.json");
}

TEST_F(MatchCacheTest, DamagedIndexIsRebuiltFromTheMatchFilesByTheNextMerge) {
    cache.merge_matches({match("A", 1), match("B", 2)}, "me", "Me#1");
    iotest::write_text(dir / "index.json", "{\"matches\": [trunc");
    // Reading alone repairs nothing. Until a merge runs, the cache looks empty although both match
    // files are still there.
    EXPECT_EQ(cache.load_index(), analysis::default_match_index());
    EXPECT_TRUE(cache.cached_matches_for("me", 0).empty());
    EXPECT_FALSE(cache.match_is_cached("A")) << "an unlisted file does not count";

    cache.merge_matches({match("C", 3)}, "me", "");
    Json index = cache.load_index();
    // A and B return from their own files, which hold the id, start and players an index entry
    // needs.
    EXPECT_EQ(index_ids(index), (std::vector<std::string>{"C", "B", "A"}));
    EXPECT_EQ(index["owner"], "me");
    EXPECT_EQ(cache.cached_matches_for("me", 0).size(), 3u);
}

// Entry and file part ways here: the read deletes B's damaged file but leaves its entry, and
// match_is_cached asks for both. That makes the caller fetch B again.
TEST_F(MatchCacheTest, DamagedMatchFileIsSkippedThenDownloadedAndStoredAgain) {
    cache.merge_matches({match("A", 1), match("B", 2)}, "me", "");
    iotest::write_text(dir / "B.json", "{\"matchInfo\":");
    // B is the newest, yet it doesn't use up the limit of 1; the search goes on to A.
    auto docs = cache.cached_matches_for("me", 1);
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0].root()["matchInfo"]["matchId"].str(), "A");
    // The damaged file is gone, so the next analysis downloads the match again...
    EXPECT_FALSE(cache.match_is_cached("B"));
    cache.merge_matches({match("B", 2)}, "me", "");
    // ...and the merge stores it under its existing entry.
    EXPECT_TRUE(cache.match_is_cached("B"));
    // B is listed once, so the second merge reused the entry instead of adding one.
    EXPECT_EQ(index_ids(cache.load_index()), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(cache.cached_matches_for("me", 0).size(), 2u);
}

// Bytes this thread has read from files so far (the kernel's count), or -1 where it is not kept.
long long bytes_read_by_thread() {
    // The kernel lists "name: number" pairs here. rchar counts the bytes handed over by read
    // calls, whether they came from the disk or from memory, so a file read from the page cache
    // still shows.
    std::ifstream io("/proc/thread-self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    // Reached when the file can't be opened or has no such line; the caller then leaves out its
    // check.
    return -1;
}

TEST_F(MatchCacheTest, AFileThatHoldsNoMatchIsRemovedAndDownloadedAgain) {
    // Each text replaces B's file while its index entry stays. "kept" says whether the text still
    // counts as match B: an object with the right matchId and a players array holding at least one
    // text id.
    struct Case {
        const char* name;
        std::string text;
        bool kept;
    };
    const Case cases[] = {
        {"array", "[1,2,3]", false},
        {"number as matchInfo", R"({"matchInfo": 7})", false},
        {"text", R"("just a string")", false},
        {"null", "null", false},
        {"matchId a number", R"({"matchInfo":{"matchId":5},"players":[{"puuid":"me"}]})", false},
        {"another match", match("other", 2).text(), false},
        {"players an object", R"({"matchInfo":{"matchId":"B"},"players":{"puuid":"me"}})", false},
        {"players without ids", R"({"matchInfo":{"matchId":"B"},"players":[1,{"puuid":7},{"subject":null}]})", false},
        {"no players", R"({"matchInfo":{"matchId":"B"},"players":[]})", false},
        // What a summary reads past this falls back to its defaults: still a match.
        {"other members of other types",
         R"({"matchInfo":{"matchId":"B","gameStartMillis":"x"},"players":[2,{"subject":"me"}],"roundResults":5,"teams":"x"})",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from an empty folder, so a removal in one case can't hide a result in
        // the next.
        fs::remove_all(dir);
        fs::create_directories(dir);
        cache.merge_matches({match("A", 1), match("B", 2)}, "me", "");
        iotest::write_text(dir / "B.json", c.text);
        // Both readers: the analysis visits, other callers take copies.
        std::size_t visited = cache.visit_cached_matches("me", 0, [](analysis::View) {});
        // The visit ran first, so for a bad text this pass already finds the file gone and must
        // still give the same number.
        std::size_t copied = cache.cached_matches_for("me", 0).size();
        EXPECT_EQ(visited, c.kept ? 2u : 1u);
        EXPECT_EQ(copied, c.kept ? 2u : 1u);
        // Counting works from the index and the files present, so it agrees only after the reads
        // above have removed the bad file.
        EXPECT_EQ(cache.count_held(cache.load_index(), "me"), c.kept ? 2u : 1u);
        EXPECT_EQ(cache.match_is_cached("B"), c.kept);
        if (c.kept) continue;
        EXPECT_FALSE(fs::exists(dir / "B.json"));
        // Storing B again under its remaining entry must bring the count back to two.
        cache.merge_matches({match("B", 2)}, "me", "");
        EXPECT_EQ(cache.cached_matches_for("me", 0).size(), 2u);
    }
}

// The size has to be judged before the content is read. Both ways to meet such a file are covered:
// B is listed and met by a visit, D is unlisted and met by a merge.
TEST_F(MatchCacheTest, AMatchFileAboveTheSizeLimitIsRemovedUnreadAndDownloadedAgain) {
    cache.merge_matches({match("A", 1), match("B", 2), match("C", 3)}, "me", "");
    // A valid match, padded past the limit.
    {
        std::ofstream out(dir / "B.json", std::ios::binary | std::ios::trunc);
        out << match("B", 2).text();
        // One MiB of blanks. The loop writes one block more than the limit has whole MiB, which
        // together with the match text goes past it; trailing blanks keep the JSON valid.
        const std::string spaces(1 << 20, ' ');
        for (std::size_t i = 0; i <= MatchDoc::kMaxFileBytes >> 20; ++i) out << spaces;
    }
    ASSERT_GT(fs::file_size(dir / "B.json"), MatchDoc::kMaxFileBytes);
    // An unlisted one, as a stopped merge leaves it: not taken in.
    fs::copy_file(dir / "B.json", dir / "D.json");

    // Taken around both calls on this thread. The small index and match files stay far below 1 MiB
    // together, while a single outsized file would exceed it.
    const long long before = bytes_read_by_thread();
    EXPECT_EQ(cache.visit_cached_matches("me", 0, [](analysis::View) {}), 2u);
    cache.merge_matches({}, "me", "");
    const long long after = bytes_read_by_thread();
    // A negative value means that the kernel doesn't offer the count; the removals below are
    // checked in any case.
    if (before >= 0) {
        EXPECT_LT(after - before, 1 << 20) << "an outsized file was read";
    }
    EXPECT_FALSE(fs::exists(dir / "B.json"));
    EXPECT_FALSE(fs::exists(dir / "D.json"));
    // B's entry goes too, as the merge found no file for it.
    EXPECT_EQ(index_ids(cache.load_index()), (std::vector<std::string>{"C", "A"}));
    EXPECT_FALSE(cache.match_is_cached("B"));
    cache.merge_matches({match("B", 2)}, "me", "");
    EXPECT_EQ(cache.cached_matches_for("me", 0).size(), 3u);
}

TEST_F(MatchCacheTest, EntriesWithoutTheirFilesLeaveTheIndexAndNoneNamesAPathOutside) {
    // Two levels down, as in the program's folders, so "../../" stays inside the test's folder.
    const fs::path deep = dir / "roaming" / "matches";
    // From here "../../settings" with ".json" leads to settings.json in the test's own folder, the
    // file written below.
    fs::create_directories(deep);
    MatchCache nested(deep);
    nested.merge_matches({match("A", 1), match("B", 2), match("C", 3)}, "me", "");
    // A file deleted by hand; entries that can have no file (a path, not an id; no id; no object);
    // and a file where the path would lead, which must stay untouched.
    fs::remove(deep / "C.json");
    Json index = nested.load_index();
    auto& entries = index["matches"];
    // The newest time puts it first, where a reader that follows ids without checking them would
    // open it.
    entries.insert(entries.begin(), Json{{"id", "../../settings"}, {"at", 9.0}, {"players", {"me"}}});
    entries.push_back(Json{{"at", 0.5}, {"players", {"me"}}});
    entries.push_back("junk");
    iotest::write_text(deep / "index.json", index.dump());
    const fs::path outside = dir / "settings.json";
    // The content claims the path as its matchId and lists the player, so comparing id and content
    // would accept it. Only the rule for ids keeps it out.
    const std::string settings = R"({"matchInfo":{"matchId":"../../settings"},"players":[{"puuid":"me"}]})";
    iotest::write_text(outside, settings);

    // A and B. C has lost its file, and the path, the entry without an id and the text entry can't
    // have one.
    EXPECT_EQ(nested.count_held(nested.load_index(), "me"), 2u) << "the page counts the files that are there";
    EXPECT_EQ(nested.cached_matches_for("me", 0).size(), 2u);
    EXPECT_FALSE(nested.match_is_cached("../../settings"));
    EXPECT_FALSE(nested.match_file("../../settings"));
    MatchDoc named_so = *MatchDoc::parse(settings);
    // The same id now arrives as a download too. The merge must refuse it and, in the same run,
    // clear the index of the four entries without files.
    nested.merge_matches({named_so}, "me", "");
    EXPECT_EQ(index_ids(nested.load_index()), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(nested.count_held(nested.load_index(), "me"), 2u);
    // Neither read as a match, overwritten nor deleted.
    EXPECT_EQ(iotest::read_text(outside), settings);
    EXPECT_EQ(files_in(deep), (std::set<std::string>{"index.json", "A.json", "B.json"}));
}

// A merge writes match files before the index, so a stop in between leaves files that no entry
// names. Readers ignore them, and the next merge sorts them out even when it brings no match of
// its own.
TEST_F(MatchCacheTest, UnlistedFilesAreTakenInOrRemovedByTheNextMerge) {
    cache.merge_matches({match("A", 1)}, "me", "");
    const Json before = cache.load_index();
    // What a merge stopped before its index leaves behind: match files, a temporary file, and
    // files that are not their match.
    ASSERT_TRUE(analysis::write_atomic(dir / "B.json", match("B", 3).text()));
    ASSERT_TRUE(analysis::write_atomic(dir / "C.json", match("C", 2, {"you"}).text()));
    iotest::write_text(dir / "D.json", "{\"matchInfo\":");
    // Valid JSON, but its matchId is not the file's name, so it must go rather than be listed as
    // E.
    iotest::write_text(dir / "E.json", match("not-E", 4).text());
    iotest::write_text(dir / "F.json.tmp", "{\"ma");
    iotest::write_text(dir / "notes.txt", "kept");
    EXPECT_FALSE(cache.match_is_cached("B"));
    EXPECT_EQ(cache.load_index(), before);
    EXPECT_EQ(cache.cached_matches_for("me", 0).size(), 1u);

    cache.merge_matches({}, "me", "");
    Json index = cache.load_index();
    // Ordered by the starts found in the files: 3, 2, 1. C is taken in although "me" didn't play
    // in it.
    EXPECT_EQ(index_ids(index), (std::vector<std::string>{"B", "C", "A"}));
    EXPECT_EQ(index["matches"][1]["players"], Json::array({"you"}));
    // Files taken in count as added matches, so the time moves on, unlike in a merge that adds
    // nothing.
    EXPECT_GT(index["updatedAt"].get<std::int64_t>(), before["updatedAt"].get<std::int64_t>());
    EXPECT_TRUE(cache.match_is_cached("B"));
    // D, E and the temporary file are removed. notes.txt stays, as it has neither a match file's
    // name nor a temporary one's.
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"index.json", "A.json", "B.json", "C.json", "notes.txt"}));
}

// Each round works on the folder as the killed round before left it, so leftovers pile up and the
// cache has to cope with its own half-finished work. The final merge then has to reach the same
// state as if nothing had been stopped.
TEST_F(MatchCacheTest, AMergeKilledAtAnyPointLosesNoMatch) {
    // 120 matches; the newest 50 are the ones a full cache must hold.
    std::vector<MatchDoc> all;
    for (int i = 0; i < 120; ++i) all.push_back(match("K-" + std::to_string(i), 1000 + i));
    // As an analysis does: download what is not cached, merge it; over and over until killed.
    const auto analyse = [&](std::mt19937& random) {
        std::vector<MatchDoc> fresh;
        for (int n = 0; n < 12; ++n) {
            // The pick may repeat within a round, so one merge can be given the same match twice.
            const MatchDoc& doc = all[random() % all.size()];
            if (!cache.match_is_cached(doc.root()["matchInfo"]["matchId"].str())) fresh.push_back(doc);
        }
        cache.merge_matches(fresh, "me", "Me#1");
    };
    testing_support::kill_at_random_points(100, [&](unsigned round) {
        // Seeded with the round's number, so each round asks for the same matches whenever the
        // test runs.
        std::mt19937 random(round);
        testing_support::writes_begin();
        // Has no end of its own; the kill stops it.
        for (;;) analyse(random);
    });

    // Whatever the cache doesn't claim to hold is offered once more. A match wrongly reported as
    // cached would be left out here and then be absent from the lists below.
    std::vector<MatchDoc> missing;
    for (const MatchDoc& doc : all)
        if (!cache.match_is_cached(doc.root()["matchInfo"]["matchId"].str())) missing.push_back(doc);
    cache.merge_matches(missing, "me", "Me#1");

    std::vector<std::string> newest;
    std::set<std::string> expected_files{"index.json"};
    // Starts rise with the number, so the newest 50 run from K-119 down to K-70.
    for (int i = 119; i >= 70; --i) {
        newest.push_back("K-" + std::to_string(i));
        expected_files.insert("K-" + std::to_string(i) + ".json");
    }
    EXPECT_EQ(index_ids(cache.load_index()), newest);
    std::vector<std::string> analysed;
    for (const MatchDoc& doc : cache.cached_matches_for("me", 0))
        analysed.emplace_back(doc.root()["matchInfo"]["matchId"].str());
    // The index alone could name matches whose files are damaged; reading them all shows that each
    // file is whole.
    EXPECT_EQ(analysed, newest);
    // No temporary file and no file of a dropped match may outlast the final merge.
    EXPECT_EQ(files_in(dir), expected_files);
}

// Each merge reads the index, adds one entry and writes it back, so two that overlap without a
// lock would lose an entry. Four threads with ten matches each make 40, below the limit of 50, so
// nothing may be dropped for space.
TEST_F(MatchCacheTest, ConcurrentMergesLoseNothing) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 10; ++i)
                cache.merge_matches({match("T" + std::to_string(t) + "-" + std::to_string(i), t * 10 + i)}, "me", "");
        });
    }
    for (auto& th : threads) th.join();
    Json index = cache.load_index();
    EXPECT_EQ(index["matches"].size(), 40u);
    // The 40 match files and the index, with no temporary file left over.
    EXPECT_EQ(files_in(dir).size(), 41u);
}

TEST(MatchCacheUnset, NoMatchFolderMeansNoCache) {
    // The free functions below take their folder from this process-wide setting, so the test means
    // something only while no one in this program has set it.
    ASSERT_FALSE(core::match_dir.is_set());
    EXPECT_EQ(analysis::load_index(), analysis::default_match_index());
    EXPECT_FALSE(analysis::match_is_cached("M-1"));
    EXPECT_TRUE(analysis::cached_matches_for("me", 0).empty());
    analysis::merge_matches({match("M-1", 1)}, "me", "");  // nothing to write to; must not fail
}

}  // namespace

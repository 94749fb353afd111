/*
 * Checks the JSON settings store, its loading from a folder and the move of an older
 * installation's data to the new places. The tests work on real files in temporary folders and
 * compare three things: the values in memory, the bytes on disk and the records the log gained. A
 * log tap has to be made before the call under test, because it sees only later records. The
 * migration tests share a fixture that replaces the credential backend with an in-memory one and
 * counts calls of the kill callback.
 */
#include "core/settings_store.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/app_paths.h"
#include "core/credentials.h"
#include "platform/process.h"
#include "test_support.h"

using core::Json;
using namespace testing_support;

namespace {

// The fields of a record without its "at" and "step".
Json fields_of(Json record) {
    // The record is taken by value, so the caller's copy keeps both fields. What remains is
    // compared as a whole object, so an unexpected extra field fails a test just as a missing one
    // does.
    record.erase("at");
    record.erase("step");
    return record;
}

TEST(Store, GetSetLen) {
    TempDir dir;
    core::Store store(dir / "settings.json");
    EXPECT_EQ(store.len(), 0u);
    EXPECT_EQ(store.get("riotRegion", "na"), "na");
    store.set("riotRegion", "eu");
    store.set("valContent", nullptr);
    store.set("foo", {1, 2});
    store.set("riotRegion", "kr");
    EXPECT_EQ(store.get("riotRegion", "na"), "kr");
    EXPECT_TRUE(store.get("valContent", "default").is_null());  // null is a value, not a miss
    EXPECT_EQ(store.get("foo", nullptr), Json({1, 2}));
    // Four calls of set but three keys: the second riotRegion replaced the first, and the null
    // under valContent counts as an entry.
    EXPECT_EQ(store.len(), 3u);
}

TEST(Store, SavesSortedKeysWithTwoSpaceIndentation) {
    TempDir dir;
    core::Store store(dir / "settings.json");
    store.set("riotId", "Name#Tag");
    store.set("nested", {{"z", Json::array()}, {"e", Json::object()}, {"n", 1.5}});
    store.set("foo", {1, 2});
    store.set("liveEnabled", true);
    // The keys went in as riotId, nested, foo, liveEnabled and come out in alphabetical order,
    // inside the nested object too. Empty containers stay on one line, and no line feed follows
    // the last brace.
    EXPECT_EQ(read_file(dir / "settings.json"),
              "{\n"
              "  \"foo\": [\n"
              "    1,\n"
              "    2\n"
              "  ],\n"
              "  \"liveEnabled\": true,\n"
              "  \"nested\": {\n"
              "    \"e\": {},\n"
              "    \"n\": 1.5,\n"
              "    \"z\": []\n"
              "  },\n"
              "  \"riotId\": \"Name#Tag\"\n"
              "}");
    EXPECT_FALSE(fs::exists(dir / "settings.json.tmp"));
}

TEST(Store, FailedSaveKeepsTheValueInMemoryAndTheLastFileOnDisk) {
    TempDir dir;
    core::Store store(dir / "settings.json");
    store.set("a", 1);
    const std::string saved = read_file(dir / "settings.json");
    // A folder at the temporary file's name cannot be opened for writing, and the entry inside it
    // keeps a plain remove from clearing it away.
    fs::create_directories(dir / "settings.json.tmp" / "blocker");  // the temporary file cannot be made
    store.set("b", 2);
    EXPECT_EQ(store.get("b", nullptr), 2);
    EXPECT_EQ(read_file(dir / "settings.json"), saved);
    fs::remove_all(dir / "settings.json.tmp");
    store.set("c", 3);  // the next successful save carries the earlier change too
    // A save writes the whole map, not just the key that changed, so b reaches the disk together
    // with c.
    EXPECT_EQ(core::parse_json(read_file(dir / "settings.json")), Json({{"a", 1}, {"b", 2}, {"c", 3}}));
}

TEST(LoadSettings, FileContents) {
    enum Outcome { kLoaded, kParseFailure };
    // The map is compared only for kLoaded; the failure rows leave it null.
    struct Case {
        const char* name;
        std::string content;
        Outcome outcome;
        Json map;
    };
    // An array, a number, a text and null are valid JSON but still count as parse failures,
    // because the top level must be an object. In the expected maps, {"clicks", 5} is a pair, one
    // more pair of braces makes it an object, and a third makes an array holding that object.
    const Case cases[] = {
        {"empty object", "{}", kLoaded, Json::object()},
        {"object with JSON whitespace", " \t\r\n{\"a\": 1}\n \r\t", kLoaded, {{"a", 1}}},
        {"nested values",
         R"({"strafeSessions":[{"clicks":5}],"liveEnabled":false})",
         kLoaded,
         {{"strafeSessions", {{{"clicks", 5}}}}, {"liveEnabled", false}}},
        {"empty array", "[]", kParseFailure, {}},
        {"number", "5", kParseFailure, {}},
        {"text", "\"x\"", kParseFailure, {}},
        {"null", "null", kParseFailure, {}},
        {"nothing", "", kParseFailure, {}},
        {"only whitespace", " \n", kParseFailure, {}},
        {"two objects", "{}{}", kParseFailure, {}},
        {"object and text", "{\"a\":1} x", kParseFailure, {}},
        {"not JSON", "settings", kParseFailure, {}},
        {"truncated", "{\"a\":", kParseFailure, {}},
        {"byte order mark", "\xEF\xBB\xBF{}", kParseFailure, {}},
        {"form feed is not JSON whitespace", "\f{}", kParseFailure, {}},
        {"malformed UTF-8", "{\"a\":\"\xff\"}", kParseFailure, {}},
        {"nested too deeply", "{\"a\":" + std::string(50000, '[') + std::string(50000, ']') + "}", kParseFailure, {}},
    };
    // The backup's name carries the process id. The loading runs in this same process, so the test
    // can work out the name beforehand.
    const std::string backup_name = "settings.corrupt-" + std::to_string(platform::current_pid()) + ".json";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir / "settings.json", c.content);
        LogTap tap;
        core::Store store = core::load_settings(dir.path());
        EXPECT_EQ(store.path(), dir / "settings.json");
        const auto recs = tap.records("store:load");
        if (c.outcome == kLoaded) {
            EXPECT_TRUE(recs.empty());
            EXPECT_EQ(store.len(), c.map.size());
            // The fallback "absent" equals none of the table's values, so a missing key cannot
            // pass for a loaded one.
            for (auto it = c.map.begin(); it != c.map.end(); ++it) EXPECT_EQ(store.get(it.key(), "absent"), *it);
            EXPECT_TRUE(fs::exists(dir / "settings.json"));
        } else {
            EXPECT_EQ(store.len(), 0u);
            ASSERT_EQ(recs.size(), 1u);
            // The unparsable file is moved aside, not copied: the original name is free afterwards
            // and the backup holds the same bytes.
            EXPECT_EQ(fields_of(recs[0]), Json({{"ok", false}, {"why", "parse"}, {"backup", true}}));
            EXPECT_FALSE(fs::exists(dir / "settings.json"));
            EXPECT_EQ(read_file(dir / backup_name), c.content);
        }
        // Whatever was loaded, the next save writes a readable file.
        store.set("saved", true);
        EXPECT_EQ(core::load_settings(dir.path()).get("saved", nullptr), true);
    }
}

TEST(LoadSettings, MissingFileOrFolderStartsEmptySilently) {
    TempDir dir;
    LogTap tap;
    EXPECT_EQ(core::load_settings(dir.path()).len(), 0u);
    EXPECT_EQ(core::load_settings(dir / "not-there").len(), 0u);
    write_file(dir / "file", "x");
    EXPECT_EQ(core::load_settings(dir / "file").len(), 0u);  // a path component that is a file
    // Asked without a tag, the tap returns records of any step, so a message under another name
    // would fail this too.
    EXPECT_TRUE(tap.records().empty());
}

TEST(LoadSettings, UnreadableFileStaysAndIsReported) {
    TempDir dir;
    fs::create_directories(dir / "settings.json");  // exists but cannot be read as a file
    LogTap tap;
    core::Store store = core::load_settings(dir.path());
    EXPECT_EQ(store.len(), 0u);
    const auto recs = tap.records("store:load");
    ASSERT_EQ(recs.size(), 1u);
    // A file that cannot be read is not moved aside, so the record has no "backup" field, unlike
    // the one for a parse failure.
    EXPECT_EQ(fields_of(recs[0]), Json({{"ok", false}, {"why", "read"}}));
    EXPECT_TRUE(fs::is_directory(dir / "settings.json"));
    // The single entry is the settings.json folder itself; neither a backup nor a temporary file
    // was left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(LoadSettings, BackupReplacesAnOlderOneAndReportsAFailedRename) {
    const std::string backup_name = "settings.corrupt-" + std::to_string(platform::current_pid()) + ".json";
    {
        TempDir dir;
        write_file(dir / backup_name, "older backup");
        write_file(dir / "settings.json", "[1]");
        LogTap tap;
        core::load_settings(dir.path());
        EXPECT_EQ(read_file(dir / backup_name), "[1]");
        // With no record written, at(0) throws and the test fails, where plain indexing would read
        // past the end.
        EXPECT_EQ(tap.records("store:load").at(0)["backup"], true);
    }
    {
        TempDir dir;
        // A file cannot be renamed onto a folder, so the backup step fails while the settings file
        // itself stays readable.
        fs::create_directories(dir / backup_name / "blocker");
        write_file(dir / "settings.json", "[1]");
        LogTap tap;
        core::Store store = core::load_settings(dir.path());
        EXPECT_EQ(fields_of(tap.records("store:load").at(0)),
                  Json({{"ok", false}, {"why", "parse"}, {"backup", false}}));
        EXPECT_EQ(store.len(), 0u);
        store.set("k", 1);  // the next save overwrites the unparsable file
        EXPECT_EQ(core::parse_json(read_file(dir / "settings.json")), Json({{"k", 1}}));
    }
}

// The older installation's places around a fresh application data folder.
class MigrateLegacy : public ::testing::Test {
protected:
    // The old folder is deliberately not made here: tests that need it create it, and for the
    // others its absence is part of the case.
    void SetUp() override {
        fs::create_directories(app_dir);
        fs::create_directories(local_dir);
        kills = 0;
    }
    void run() {
        core::migrate_legacy(app_dir, &local, [] { ++kills; });
    }
    // Fills the map directly and not through write, so the write counter stays at zero and
    // fail_write has no effect on the preparation.
    void put(const char* service, const char* user, const char* secret) { keys.fake.entries[{service, user}] = secret; }
    std::optional<std::string> entry(const char* service, const char* user) {
        auto it = keys.fake.entries.find({service, user});
        if (it == keys.fake.entries.end()) return std::nullopt;
        return it->second;
    }
    // The fields of the only "store:migrate" record, or null when none was written.
    Json migrate_record(const LogTap& tap) {
        // A second record would be a failure. The null result lets a test tell "nothing logged"
        // from a record whose counts are zero.
        const auto recs = tap.records("store:migrate");
        EXPECT_LE(recs.size(), 1u);
        return recs.empty() ? Json() : fields_of(recs[0]);
    }

    // Members are initialised in the order declared, so root has to come before the paths built
    // from it.
    TempDir root;
    fs::path app_dir = root / "roaming" / core::kIdentifier;
    fs::path old_dir = root / "roaming" / core::kLegacyIdentifier;
    fs::path local_dir = root / "local";
    fs::path local = local_dir;
    // The test framework builds a new fixture for each test, so the fake starts with no entries,
    // zero counters and its failure switches off.
    ScopedFakeSecrets keys;
    // Static, so that the callback in run can count without capturing anything. The value outlives
    // a fixture, which is why SetUp resets it.
    static inline int kills = 0;
};

TEST_F(MigrateLegacy, Credentials) {
    const char* kOld = core::kLegacyService;
    const char* kNew = core::kService;
    struct Case {
        const char* name;
        std::vector<std::tuple<const char*, const char*, const char*>> before;  // service, user, secret
        bool fail_write, fail_erase;
        std::vector<std::tuple<const char*, const char*, const char*>> after;
        int moved;  // -1: no record
    };
    // An old secret counts as moved once the new service holds an entry for that user, whether
    // copied now or there before. The old entry is deleted only after that, so a failed copy loses
    // nothing, and a failed delete leaves the secret in both places and still counts 1.
    const std::vector<Case> cases = {
        {"old token only", {{kOld, "token", "t-old"}}, false, false, {{kNew, "token", "t-old"}}, 1},
        {"old and new token: the new one stays",
         {{kOld, "token", "t-old"}, {kNew, "token", "t-new"}},
         false,
         false,
         {{kNew, "token", "t-new"}},
         1},
        {"both secrets",
         {{kOld, "token", "t"}, {kOld, "riotKey", "RGAPI-k"}},
         false,
         false,
         {{kNew, "token", "t"}, {kNew, "riotKey", "RGAPI-k"}},
         2},
        {"copy fails: the old entry stays", {{kOld, "token", "t-old"}}, true, false, {{kOld, "token", "t-old"}}, -1},
        {"a failed delete still counts",
         {{kOld, "riotKey", "k"}},
         false,
         true,
         {{kOld, "riotKey", "k"}, {kNew, "riotKey", "k"}},
         1},
        {"new entries only", {{kNew, "token", "t"}}, false, false, {{kNew, "token", "t"}}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases run in one fixture and share its fake, so the entries and both failure
        // switches must be set afresh for each of them.
        keys.fake.entries.clear();
        for (auto [s, u, v] : c.before) put(s, u, v);
        keys.fake.fail_write = c.fail_write;
        keys.fake.fail_erase = c.fail_erase;
        LogTap tap;
        run();
        std::map<FakeSecrets::Key, std::string> expected;
        for (auto [s, u, v] : c.after) expected[{s, u}] = v;
        // Comparing the whole map also catches stray entries and old ones that should be gone.
        EXPECT_EQ(keys.fake.entries, expected);
        // No case creates the old folder, so both folder fields stay false and only the number of
        // secrets varies.
        const Json want = c.moved < 0 ? Json() : Json({{"secrets", c.moved}, {"settings", false}, {"removed", false}});
        EXPECT_EQ(migrate_record(tap), want);
    }
}

TEST_F(MigrateLegacy, UnreadableOldEntryIsLeftAlone) {
    put(core::kLegacyService, "token", "t");
    // The fake returns the same empty result for a failed read as for a missing entry, so there is
    // nothing to copy and the old entry must not be deleted.
    keys.fake.fail_read = true;
    LogTap tap;
    run();
    EXPECT_EQ(keys.fake.writes + keys.fake.erases, 0);
    EXPECT_TRUE(migrate_record(tap).is_null());
}

TEST_F(MigrateLegacy, OldSettingsAreCopiedAndTheOldFolderRemoved) {
    fs::create_directories(old_dir);
    write_file(old_dir / "settings.json", "{\"riotId\": \"Old#1\"}");
    LogTap tap;
    run();
    // The store would have written this object over several indented lines, so equal text shows
    // that the bytes were copied as they were.
    EXPECT_EQ(read_file(app_dir / "settings.json"), "{\"riotId\": \"Old#1\"}");
    EXPECT_FALSE(fs::exists(old_dir));
    EXPECT_FALSE(fs::exists(app_dir / "settings.json.tmp"));
    EXPECT_EQ(migrate_record(tap), Json({{"removed", true}, {"secrets", 0}, {"settings", true}}));
    EXPECT_EQ(kills, 0);

    LogTap again;  // once everything is gone, a later start finds nothing
    run();
    EXPECT_TRUE(migrate_record(again).is_null());
}

TEST_F(MigrateLegacy, ExistingNewSettingsWin) {
    // The snapkey subfolder is what makes the callback run; the previous test removes an old
    // folder without one and expects no call.
    fs::create_directories(old_dir / "snapkey");
    write_file(old_dir / "settings.json", "{\"a\": 1}");
    write_file(app_dir / "settings.json", "{\"b\": 2}");
    LogTap tap;
    run();
    EXPECT_EQ(read_file(app_dir / "settings.json"), "{\"b\": 2}");
    EXPECT_FALSE(fs::exists(old_dir));
    EXPECT_EQ(kills, 1);  // SnapKey is ended before its folder goes
    EXPECT_EQ(migrate_record(tap), Json({{"removed", true}, {"secrets", 0}, {"settings", false}}));
}

TEST_F(MigrateLegacy, FailedCopyKeepsTheOldFolder) {
    // The old folder may go only once its settings are carried over or the new place has its own.
    // Here neither holds, so it has to survive.
    fs::create_directories(old_dir / "settings.json" / "x");  // present but not readable as a file
    LogTap tap;
    run();
    EXPECT_TRUE(fs::exists(old_dir / "settings.json"));
    EXPECT_FALSE(fs::exists(app_dir / "settings.json"));
    EXPECT_TRUE(migrate_record(tap).is_null());  // nothing moved, nothing removed
}

TEST_F(MigrateLegacy, LocalFolderIsRemovedWithoutARecord) {
    fs::create_directories(local_dir / core::kLegacyIdentifier / "EBWebView");
    write_file(local_dir / core::kLegacyIdentifier / "EBWebView" / "f", "x");
    LogTap tap;
    run();
    EXPECT_FALSE(fs::exists(local_dir / core::kLegacyIdentifier));
    EXPECT_TRUE(fs::exists(local_dir));
    EXPECT_TRUE(migrate_record(tap).is_null());
    core::migrate_legacy(app_dir, nullptr, nullptr);  // no local folder known: nothing to do
}

TEST_F(MigrateLegacy, SecretsAndFolderTogether) {
    put(core::kLegacyService, "token", "t");
    fs::create_directories(old_dir);
    LogTap tap;
    run();
    // An old folder without a settings file is removed as well, and one record covers both the
    // secret and the folder.
    EXPECT_EQ(migrate_record(tap), Json({{"removed", true}, {"secrets", 1}, {"settings", false}}));
}

}  // namespace

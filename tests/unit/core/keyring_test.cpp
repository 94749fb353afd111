// The credential store through the real Secret Service. Keyring.* runs under tests/with-keyring.sh
// (a private session bus with an unlocked gnome-keyring); NoBus.* runs with no usable session bus.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "core/app_paths.h"
#include "core/credentials.h"
#include "core/settings_store.h"
#include "platform/secrets.h"
#include "test_support.h"

using namespace testing_support;

namespace {

// Output of a command line (fixed text, no outside input).
std::string run_command(const std::string& cmd) {
    // Collects whatever the command prints until the pipe closes. The exit status is not used, and
    // a pipe that can't be opened gives an empty text.
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// These tests write to a real store, whose entries outlive a single test, so the fixture clears
// the entries they share before each one.
class Keyring : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so nothing is tried
        // without a bus address.
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run through tests/with-keyring.sh";
        for (const char* user : {"token", "riotKey"}) {
            core::secret_set(user, std::nullopt);
            // The older service is cleared as well, or a leftover entry there would upset the
            // migration test.
            core::secret_set_in(core::kLegacyService, user, std::nullopt);
        }
    }
};

TEST_F(Keyring, StoreReadReplaceDelete) {
    EXPECT_EQ(core::secret_get("riotKey"), std::nullopt);
    core::secret_set("token", std::nullopt);  // nothing there: nothing happens
    core::secret_set("riotKey", "RGAPI-0000-first");
    EXPECT_EQ(core::secret_get("riotKey"), "RGAPI-0000-first");
    core::secret_set("riotKey", "RGAPI-0000-second");
    EXPECT_EQ(core::secret_get("riotKey"), "RGAPI-0000-second");
    EXPECT_EQ(core::secret_get("token"), std::nullopt);  // entries are per user name
    core::secret_set("riotKey", std::nullopt);
    EXPECT_EQ(core::secret_get("riotKey"), std::nullopt);
}

TEST_F(Keyring, EntryIsAnItemOfTheServiceWithOurAttributes) {
    core::secret_set("token", "session-token");
    // Asks the service itself through gdbus instead of core, so the stored attributes are checked
    // independently. 2>&1 brings error messages into the text that a failed check prints.
    const std::string items = run_command(
        "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
        "--method org.freedesktop.Secret.Service.SearchItems "
        "\"{'service': 'net.tovrik.sightdeck', 'user': 'token'}\" 2>&1");
    // The reply lists the paths of matching items, so this path shows that the entry lies in the
    // login collection.
    EXPECT_NE(items.find("/org/freedesktop/secrets/collection/login/"), std::string::npos) << items;
    core::secret_set("token", std::nullopt);
    // The same search again after the deletion, which must no longer find an item there.
    const std::string after = run_command(
        "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
        "--method org.freedesktop.Secret.Service.SearchItems "
        "\"{'service': 'net.tovrik.sightdeck', 'user': 'token'}\" 2>&1");
    EXPECT_EQ(after.find("/collection/login/"), std::string::npos) << after;
}

TEST_F(Keyring, LimitIs1280Utf16Units) {
    const std::string accent = "\xc3\xa9", smile = "\xf0\x9f\x98\x80";
    struct Case {
        const char* name;
        std::string secret;
        bool stored;
    };
    // 640 pairs fill the limit of 1,280 units exactly, so the one extra letter makes 1,281 and the
    // whole secret is refused.
    const Case cases[] = {
        {"1,280 ASCII", std::string(1280, 'k'), true},
        {"1,281 ASCII", std::string(1281, 'k'), false},
        {"1,280 accented letters", repeat(accent, 1280), true},
        {"640 pairs and one more unit", repeat(smile, 640) + "k", false},
        {"non-ASCII key", "RGAPI-cl" + accent + "-" + smile + "-\xe6\x97\xa5", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each case: a refused secret must leave this value, and a stored one
        // must replace it.
        core::secret_set("riotKey", "previous");
        core::secret_set("riotKey", c.secret);
        EXPECT_EQ(core::secret_get("riotKey"), c.stored ? c.secret : "previous");
    }
}

TEST_F(Keyring, ZeroCharactersAtTheEndsAreNotPartOfTheSecret) {
    // Goes straight to the platform store, so the raw bytes arrive without core's checks and only
    // the reading side is tested.
    ASSERT_TRUE(platform::system_secrets().write(core::kService, "token", std::string("\0\0abc\0", 6)));
    EXPECT_EQ(core::secret_get("token"), "abc");
    ASSERT_TRUE(platform::system_secrets().write(core::kService, "token", "bad\xff"));
    EXPECT_EQ(core::secret_get("token"), std::nullopt);  // unreadable counts as absent
}

TEST_F(Keyring, LegacyEntriesMoveOnlyThroughMigration) {
    core::secret_set_in(core::kLegacyService, "token", "old-token");
    core::secret_set_in(core::kLegacyService, "riotKey", "old-key");
    // Now "token" exists only under the older service, while "riotKey" exists under both with
    // different values. The migration has to copy the first and leave the newer value of the
    // second.
    core::secret_set("riotKey", "new-key");
    // Before the migration a normal read doesn't fall back to the older service.
    EXPECT_EQ(core::secret_get("token"), std::nullopt);

    TempDir root;
    const auto app_dir = root / "config" / core::kIdentifier;
    // The folder is created beforehand, inside a temporary root, and handed to the migration.
    fs::create_directories(app_dir);
    LogTap tap;
    core::migrate_legacy(app_dir, nullptr, nullptr);
    EXPECT_EQ(core::secret_get("token"), "old-token");
    EXPECT_EQ(core::secret_get("riotKey"), "new-key");  // the newer entry stays
    EXPECT_EQ(core::secret_get_from(core::kLegacyService, "token"), std::nullopt);
    // The older entry goes away even though its value was not taken over.
    EXPECT_EQ(core::secret_get_from(core::kLegacyService, "riotKey"), std::nullopt);
    const auto recs = tap.records("store:migrate");
    ASSERT_EQ(recs.size(), 1u);
    // Both older entries count, the one that was copied and the one that gave way to a newer
    // value.
    EXPECT_EQ(recs[0]["secrets"], 2);
}

TEST_F(Keyring, CallableFromManyThreads) {
    std::vector<std::thread> threads;
    // One slot per thread, sized before the threads start. Each thread changes only its own
    // element, so no lock is needed.
    std::vector<int> good(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &good] {
            // A separate user name per thread, so a read can't find a value that another thread
            // has just written.
            const std::string user = "thread" + std::to_string(t);
            for (int i = 0; i < 10; ++i) {
                const std::string value = user + "-" + std::to_string(i);
                core::secret_set(user, value);
                if (core::secret_get(user) == value) ++good[t];
            }
            // SetUp doesn't know these names, so each thread removes its own entry.
            core::secret_set(user, std::nullopt);
        });
    for (auto& th : threads) th.join();
    // All ten reads of each thread must have returned the value written just before.
    EXPECT_EQ(good, std::vector<int>(4, 10));
}

// Without a session bus every call gives up at once: a stalled call would wait out the store's
// 4-second call limit, so all of these together must take less than one such wait.
TEST(NoBus, CallsFailFastAndFindNothing) {
    const auto start = std::chrono::steady_clock::now();
    core::secret_set("token", "t");
    EXPECT_EQ(core::secret_get("token"), std::nullopt);
    core::secret_set("token", std::nullopt);
    EXPECT_EQ(core::secret_get("riotKey"), std::nullopt);
    // Unlike the secret_set calls above, this one is checked for its result, which tells that
    // nothing was stored.
    EXPECT_FALSE(core::secret_set_in(core::kService, "riotKey", "k"));
    // The limit covers all five calls together, so even a single stalled one would break it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

}  // namespace

/*
 * Checks how secrets are measured, stored and read back, with a fake store in place of the system
 * one. The core calls and the tests work on the same fake, so a test can plant an entry directly,
 * make operations fail, or look at the call counters. The tests take no result from secret_set, so
 * its outcome is judged by a later read or by the fake's own state.
 */
#include "core/credentials.h"

#include <gtest/gtest.h>

#include "test_support.h"

using namespace testing_support;

namespace {

const std::string kAccent = "\xc3\xa9";         // é: one UTF-16 unit, two bytes
const std::string kSmile = "\xf0\x9f\x98\x80";  // U+1F600: two UTF-16 units, four bytes

TEST(Utf16Units, CountsUnitsAndRejectsMalformedText) {
    struct Case {
        std::string text;
        std::optional<std::size_t> units;
    };
    // Empty text is valid and gives 0, while malformed text gives no count at all. The explicit
    // length in the "a\0b" case keeps the zero byte, at which a plain literal would end.
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {kAccent, 1},
        {"\xe2\x82\xac", 1},  // €
        {kSmile, 2},
        {std::string("a\0b", 3), 3},
        {"\xff", std::nullopt},
        {"\xc3", std::nullopt},              // truncated
        {"\xc0\xaf", std::nullopt},          // overlong
        {"\xed\xa0\x80", std::nullopt},      // a surrogate
        {"\xf4\x90\x80\x80", std::nullopt},  // past U+10FFFF
        {"\x80", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(core::utf16_units(c.text), c.units) << c.text.size();
}

class Credentials : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so this member is built again too; the
    // call-counter check below relies on counters that start at zero.
    ScopedFakeSecrets keys;
    // Returns a reference, so a test can plant values that secret_set would refuse.
    std::map<FakeSecrets::Key, std::string>& entries() { return keys.fake.entries; }
};

TEST_F(Credentials, StoreReadReplaceDelete) {
    EXPECT_EQ(core::secret_get("riotKey"), std::nullopt);  // never saved
    core::secret_set("riotKey", "RGAPI-one");
    EXPECT_EQ(core::secret_get("riotKey"), "RGAPI-one");
    EXPECT_EQ(entries().count({core::kService, "riotKey"}), 1u);
    core::secret_set("riotKey", "RGAPI-two");
    EXPECT_EQ(core::secret_get("riotKey"), "RGAPI-two");
    core::secret_set("riotKey", std::nullopt);
    EXPECT_EQ(core::secret_get("riotKey"), std::nullopt);
    core::secret_set("token", std::nullopt);  // deleting what is not there reports nothing
    EXPECT_TRUE(entries().empty());
}

TEST_F(Credentials, SecretLimitIs1280Utf16Units) {
    struct Case {
        const char* name;
        std::string secret;
        bool stored;
    };
    // The accented case shows that bytes don't matter: 2,560 bytes are still 1,280 units. The pair
    // case ends at 1,279 + 2 = 1,281 units and is refused whole, not cut to fit.
    const Case cases[] = {
        {"1,280 ASCII", std::string(1280, 'k'), true},
        {"1,281 ASCII", std::string(1281, 'k'), false},
        {"1,280 accented letters (2,560 bytes)", repeat(kAccent, 1280), true},
        {"1,281 accented letters", repeat(kAccent, 1281), false},
        {"640 pairs", repeat(kSmile, 640), true},
        {"1,279 units and a pair", std::string(1279, 'k') + kSmile, false},
        {"empty", "", true},
        {"malformed UTF-8", "key\xff", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        entries().clear();
        // An earlier value is needed to tell a refused secret, which leaves the entry alone, from
        // one that deletes it.
        core::secret_set("riotKey", "previous");
        core::secret_set("riotKey", c.secret);
        EXPECT_EQ(core::secret_get("riotKey"), c.stored ? c.secret : "previous");
    }
}

TEST_F(Credentials, NonAsciiRoundTrips) {
    const std::string key = "RGAPI-cl" + kAccent + "-\xc3\xbc\xc3\xaf" + kSmile + "-\xe6\x97\xa5";
    core::secret_set("riotKey", key);
    EXPECT_EQ(core::secret_get("riotKey"), key);
}

TEST_F(Credentials, ReadRules) {
    struct Case {
        const char* name;
        std::string stored;
        std::optional<std::string> read;
    };
    const Case cases[] = {
        {"zero characters at both ends trimmed", std::string("\0\0abc\0", 6), "abc"},
        {"inner zero kept", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"only zeros", std::string("\0\0", 2), ""},
        {"malformed UTF-8 is unreadable", "abc\xff", std::nullopt},
        {"a surrogate is unreadable", "\xed\xa0\x80", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Planted past secret_set, which refuses malformed text, to test the read side alone.
        entries()[{core::kService, "token"}] = c.stored;
        EXPECT_EQ(core::secret_get("token"), c.read);
    }
}

TEST_F(Credentials, FailuresCountAsAbsentAndAreNotReported) {
    entries()[{core::kService, "token"}] = "t";
    keys.fake.fail_read = true;
    EXPECT_EQ(core::secret_get("token"), std::nullopt);
    // Reads work again from here, so the last check can show that neither the failed replacement
    // nor the failed deletion changed the entry.
    keys.fake.fail_read = false;
    keys.fake.fail_write = keys.fake.fail_erase = true;
    core::secret_set("token", "other");
    core::secret_set("token", std::nullopt);
    EXPECT_EQ(core::secret_get("token"), "t");
}

TEST_F(Credentials, UnaddressableNamesNeverReachTheStore) {
    for (const std::string& user :
         {std::string(), std::string(514, 'u'), std::string("tok\0en", 6), std::string("\xff")}) {
        core::secret_set(user, "s");
        EXPECT_EQ(core::secret_get(user), std::nullopt);
        core::secret_set(user, std::nullopt);
    }
    // An absent result could also come from a store that was asked and found nothing; zero
    // counters show that the names were refused earlier.
    EXPECT_EQ(keys.fake.reads + keys.fake.writes + keys.fake.erases, 0);
    // 513 units is the longest name accepted; the 514 in the loop above is one too many.
    const std::string longest(513, 'u');
    core::secret_set(longest, "s");
    EXPECT_EQ(core::secret_get(longest), "s");
}

TEST_F(Credentials, OlderIdentifierIsNotSeen) {
    entries()[{core::kLegacyService, "token"}] = "old";
    EXPECT_EQ(core::secret_get("token"), std::nullopt);
    EXPECT_EQ(core::secret_get_from(core::kLegacyService, "token"), "old");
}

}  // namespace

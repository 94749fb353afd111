/*
 * Checks how the riot settings are read from and written to a core::Store, while the API key lives
 * apart in fake secrets. Each case starts with a new folder and new secrets, so nothing carries
 * over.
 */
#include "analysis/riot/riot_settings.h"

#include <gtest/gtest.h>

#include "../core/test_support.h"

using core::Json;
using testing_support::ScopedFakeSecrets;
using testing_support::TempDir;

namespace {
const testing_support::FakeSecrets::Key kRiotKey{"net.tovrik.sightdeck", "riotKey"};
}

TEST(RiotSettings, DefaultsAndValuesAsStored) {
    TempDir dir;
    ScopedFakeSecrets secrets;
    core::Store store(dir / "settings.json");
    EXPECT_EQ(analysis::riot_get_config(store),
              Json({{"hasKey", false}, {"riotId", ""}, {"region", "na"}, {"liveEnabled", false}}));
    store.set("riotId", 42);
    secrets.fake.entries[kRiotKey] = "";
    auto view = analysis::riot_get_config(store);
    // The view passes on the stored value without checking its type, so the number stays a number.
    EXPECT_EQ(view["riotId"], 42);
    EXPECT_EQ(view["hasKey"], true);  // an empty stored key still counts
}

TEST(RiotSettings, UpdatesApplyOnlyPresentMembersWithTheirRules) {
    struct Case {
        Json cfg;
        Json expect_settings;  // riotId, riotRegion, liveEnabled after the call (null = unset)
        std::optional<std::string> expect_key;
    };
    // Members that are absent change nothing, and a cfg that is not an object, such as 5, still
    // answers ok. Wrong types become defaults: region 3 is stored as "na", riotId 7 as "",
    // liveEnabled "true" as false. An empty or null apiKey deletes the entry, while other text is
    // kept with its spaces.
    const std::vector<Case> cases = {
        {{{"liveEnabled", true}}, {nullptr, nullptr, true}, "RGAPI-old"},
        {{{"liveEnabled", "true"}}, {nullptr, nullptr, false}, "RGAPI-old"},
        {{{"apiKey", ""}}, {nullptr, nullptr, nullptr}, std::nullopt},
        {{{"apiKey", nullptr}}, {nullptr, nullptr, nullptr}, std::nullopt},
        {{{"apiKey", " RGAPI-new "}}, {nullptr, nullptr, nullptr}, " RGAPI-new "},
        {Json::object(), {nullptr, nullptr, nullptr}, "RGAPI-old"},
        {{{"region", 3}, {"riotId", 7}}, {"", "na", nullptr}, "RGAPI-old"},
        {{{"region", "mars"}, {"riotId", " Ace#EUW "}}, {" Ace#EUW ", "mars", nullptr}, "RGAPI-old"},
        {5, {nullptr, nullptr, nullptr}, "RGAPI-old"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        ScopedFakeSecrets secrets;
        secrets.fake.entries[kRiotKey] = "RGAPI-old";
        core::Store store(dir / "settings.json");
        EXPECT_EQ(analysis::riot_set_config(store, c.cfg), Json({{"ok", true}})) << c.cfg;
        const char* keys[] = {"riotId", "riotRegion", "liveEnabled"};
        for (int i = 0; i < 3; ++i) {
            // The default "unset" comes back only for a missing key, so a stored null would fail
            // this check.
            if (c.expect_settings[i].is_null()) EXPECT_EQ(store.get(keys[i], "unset"), "unset") << c.cfg << keys[i];
            else EXPECT_EQ(store.get(keys[i], "unset"), c.expect_settings[i]) << c.cfg << keys[i];
        }
        // Uses find because operator[] would create the entry whose absence is being tested.
        auto it = secrets.fake.entries.find(kRiotKey);
        EXPECT_EQ(it == secrets.fake.entries.end() ? std::nullopt : std::optional<std::string>(it->second),
                  c.expect_key)
            << c.cfg;
        // The key never reaches the settings file or the view.
        EXPECT_EQ(analysis::riot_get_config(store).dump().find("RGAPI"), std::string::npos);
    }
}

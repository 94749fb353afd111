// Pure tables: lockfile text, base64, regions, request headers, presences and the status record.
#include <gtest/gtest.h>

#include <thread>

#include "analysis/valclient/game_services.h"
#include "analysis/valclient/live_status.h"
#include "analysis/valclient/local_client.h"
#include "core/base64.h"
#include "tests/fakes/fake_game_services.h"
#include "tests/unit/analysis_io/io_test_support.h"

namespace {

using analysis::Entitlements;
using core::Json;

// The text is split at colons: the third field is the port and the fourth the password. Fewer than
// four fields are refused, and later ones are ignored.
TEST(Lockfile, FieldsAndPorts) {
    struct Case {
        std::string text;
        std::optional<std::pair<std::string, std::string>> want;
    };
    // The port must be ASCII digits with a value from 1 to 65535, and its text is kept as it came:
    // "00443" stays "00443". An empty password passes, and white space around the whole text does
    // no harm. A want of nullopt means the text must be refused.
    const std::vector<Case> cases = {
        {"Riot Client:1234:51234:pass-word:https\r\n", {{"51234", "pass-word"}}},
        {"\u00a0 Riot Client:1:443:pw:https:extra \u2028", {{"443", "pw"}}},
        {"a:b:443:pw:x:y", {{"443", "pw"}}},
        {"a:b:443:", {{"443", ""}}},
        {"a:b:443", std::nullopt},
        {"", std::nullopt},
        {"a:b:1:pw", {{"1", "pw"}}},
        {"a:b:65535:pw", {{"65535", "pw"}}},
        {"a:b:00443:pw", {{"00443", "pw"}}},
        {"a:b:0:pw", std::nullopt},
        {"a:b:65536:pw", std::nullopt},
        {"a:b:123456:pw", std::nullopt},
        {"a:b:1@host.example:pw", std::nullopt},
        {"a:b: 443:pw", std::nullopt},
        {"a:b:+443:pw", std::nullopt},
        {"a:b:\xd9\xa3:pw", std::nullopt},  // an Arabic-Indic digit is not an ASCII digit
        {"a:b:443:p\xff", std::nullopt},    // not UTF-8
    };
    for (const auto& c : cases) {
        auto got = analysis::parse_lockfile(c.text);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
        if (got) {
            EXPECT_EQ(got->port, c.want->first) << c.text;
            EXPECT_EQ(got->password, c.want->second) << c.text;
        }
    }
}

TEST(Base64, StrictDecodingKeepsNoPadding) {
    EXPECT_EQ(core::base64_decode("e30="), std::optional<std::string>("{}"));
    EXPECT_EQ(core::base64_decode("eyJhIjoxfQ=="), std::optional<std::string>("{\"a\":1}"));
    EXPECT_EQ(core::base64_decode(""), std::optional<std::string>(""));
    // Refused are missing, misplaced or surplus padding and characters outside the alphabet. In
    // "eyJhIjoxfR==" the last letter R is 17, binary 010001, and its low four bits belong to no
    // byte. Q, 010000, has them zero, so only the spelling with Q is accepted.
    for (const char* bad : {"e30", "e3=0", "e30==", "e===", "====", "e3!=", "eyJhIjoxfR==", "e 30"})
        EXPECT_FALSE(core::base64_decode(bad)) << bad;
    // The length is given because the first byte is zero, where a plain C string would end. The
    // literal spells out 13 bytes, so the 14th is its closing zero.
    const std::string bytes("\x00\xff\x10 all bytes", 14);
    // Lengths 0 to 14 go through each remainder of a division by 3, so no padding, "=" and "=="
    // all occur.
    for (std::size_t n = 0; n <= bytes.size(); ++n) {
        const std::string part = bytes.substr(0, n);
        EXPECT_EQ(core::base64_decode(core::base64_encode(part)), part);
        // A round trip alone would pass if both directions shared a mistake, so the text is also
        // compared with the fake's encoder.
        EXPECT_EQ(core::base64_encode(part), fakes::base64(part));
    }
}

TEST(GameServices, RegionToShardAndGameLoopOriginInAnyCase) {
    analysis::GameServiceOrigins origins;
    origins.game_loop = {"glz-na", "glz-latam", "glz-br", "glz-eu", "glz-ap", "glz-kr"};
    origins.player_data_template = "https://pd.{shard}.example";
    // Each row is the region, its shard and its game-loop origin. latam and br have their own
    // origin but use the na shard, and an unknown or empty region counts as na.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"na", "na", "glz-na"},
        {"LATAM", "na", "glz-latam"},
        {"Br", "na", "glz-br"},
        {"EU", "eu", "glz-eu"},
        {"ap", "ap", "glz-ap"},
        {"kr", "kr", "glz-kr"},
        // KELVIN SIGN lower-cases to "k".
        {"\u212aR", "kr", "glz-kr"},
        {"oce", "na", "glz-na"},
        {"", "na", "glz-na"},
    };
    for (const auto& [region, shard, origin] : cases) {
        EXPECT_EQ(analysis::shard_for_region(region), shard) << region;
        EXPECT_EQ(analysis::game_loop_origin(origins, region), origin) << region;
    }
    EXPECT_EQ(analysis::player_data_origin(origins, "eu"), "https://pd.eu.example");
    const auto defaults = analysis::GameServiceOrigins::build_defaults();
    EXPECT_EQ(analysis::game_loop_origin(defaults, "latam"), "https://glz-latam-1.na.a.pvp.net");
    EXPECT_EQ(analysis::player_data_origin(defaults, "kr"), "https://pd.kr.a.pvp.net");
}

TEST(GameServices, HeadersInOrderWithoutInvalidValues) {
    const Entitlements e{"access", "entitle", "me"};
    const core::HttpHeaders three = analysis::pvp_headers(e, std::nullopt);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[0], (std::pair<std::string, std::string>{"Authorization", "Bearer access"}));
    EXPECT_EQ(three[1], (std::pair<std::string, std::string>{"X-Riot-Entitlements-JWT", "entitle"}));
    EXPECT_EQ(three[2].first, "X-Riot-ClientPlatform");
    const core::HttpHeaders four = analysis::pvp_headers(e, std::string("release-1"));
    ASSERT_EQ(four.size(), 4u);
    EXPECT_EQ(four[3], (std::pair<std::string, std::string>{"X-Riot-ClientVersion", "release-1"}));

    // A line break in a value drops that header as a whole; it is not trimmed or escaped. Two of
    // the four fall out here, and the remaining two keep their order.
    const core::HttpHeaders broken = analysis::pvp_headers({"acc\r\nX-Evil: 1", "ent", "me"}, std::string("v\n"));
    ASSERT_EQ(broken.size(), 2u);
    EXPECT_EQ(broken[0].first, "X-Riot-Entitlements-JWT");
    EXPECT_EQ(broken[1].first, "X-Riot-ClientPlatform");

    const std::string platform(analysis::kClientPlatform);
    // 192 characters are 48 groups of four, or 144 bytes; "==" takes two away, which gives the 142
    // checked below.
    EXPECT_EQ(platform.size(), 192u);
    EXPECT_EQ(platform.substr(190), "==");
    const auto descriptor = core::base64_decode(platform);
    ASSERT_TRUE(descriptor);
    EXPECT_EQ(descriptor->size(), 142u);
    EXPECT_EQ(*descriptor, fakes::kPlatformDescriptor);
}

TEST(GameServices, ServiceIdsAreIdsOnly) {
    // Such ids become part of a request path, so a slash, "?", a space, "%" or a non-ASCII letter
    // makes one invalid, as does an empty text.
    EXPECT_TRUE(analysis::valid_service_id("0b7e1c5a-1f2e-4d3c-9a8b-7c6d5e4f3a2b"));
    for (const char* bad : {"", "../x", "a/b", "a?b", "a b", "a%2e", "é"})
        EXPECT_FALSE(analysis::valid_service_id(bad)) << bad;
}

TEST(LiveStatus, MapDisplayNames) {
    // The part after the last slash is looked up with its case: Port is Icebox, but port is
    // unknown and comes back as it is. A path that ends in a slash has nothing after it and gives
    // an empty name.
    const std::vector<std::pair<std::string, std::string>> cases = {{"/Game/Maps/Port/Port", "Icebox"},
                                                                    {"/Game/Maps/Bonsai/Bonsai", "Split"},
                                                                    {"Triad", "Haven"},
                                                                    {"/Game/Maps/port/port", "port"},
                                                                    {"/Game/Maps/", ""},
                                                                    {"", ""},
                                                                    {"/Game/Maps/Newmap/Newmap", "Newmap"}};
    for (const auto& [path, name] : cases) EXPECT_EQ(analysis::map_display_name(path), name) << path;
}

// A presences reply holding one own VALORANT presence with this private object.
Json own(const Json& priv, const std::string& name = "Me") {
    return {{"presences", Json::array({fakes::presence_entry("me", "valorant", priv, name)})}};
}

TEST(LiveStatus, PresenceShapesAndFallbacks) {
    const Json session = {{"puuid", "me"}};
    // The Riot Client answers but the game isn't seen. Without any session reply riotClient is
    // left out, so the two cases can be told apart.
    const Json not_found = {{"running", false}, {"riotClient", true}};
    EXPECT_EQ(analysis::presence_status(std::nullopt, std::nullopt), (Json{{"running", false}}));
    // This session has no puuid, so the presence can't be matched to the player, although it is
    // the player's own.
    EXPECT_EQ(analysis::presence_status(Json{{"loaded", false}}, own(Json::object())), not_found);
    EXPECT_EQ(analysis::presence_status(session, std::nullopt), not_found);
    EXPECT_EQ(analysis::presence_status(session, Json{{"presences", "none"}}), not_found);

    // Other products, other players and a null "private" are passed over.
    const Json skipped = {{"presences", Json::array({fakes::presence_entry("me", "league_of_legends", Json::object()),
                                                     fakes::presence_entry("other", "valorant", Json::object()),
                                                     fakes::presence_entry("me", "valorant", nullptr), 7})}};
    EXPECT_EQ(analysis::presence_status(session, skipped), not_found);

    // "private" that is not base64: the defaults, with the name and id filled.
    Json bad = own(Json::object());
    bad["presences"][0]["private"] = "not base64!";
    EXPECT_EQ(analysis::presence_status(session, bad), (Json{{"running", true},
                                                             {"state", "MENUS"},
                                                             {"inGame", false},
                                                             {"map", ""},
                                                             {"queue", ""},
                                                             {"scoreAlly", nullptr},
                                                             {"scoreEnemy", nullptr},
                                                             {"name", "Me"},
                                                             {"puuid", "me"}}));

    struct Case {
        const char* what;
        Json priv;
        Json want;  // the members to compare
    };
    // For the state, matchPresenceData comes before the top level, and the party data serves when
    // neither has a text. A value of another type is skipped, so the number 3 gives way to
    // PREGAME. A score falls back only when it is missing or null: 0 beats the party's 9, and the
    // text "7" is passed on without conversion.
    const std::vector<Case> cases = {
        {"match data first",
         {{"matchPresenceData",
           {{"sessionLoopState", "INGAME"}, {"matchMap", "/Game/Maps/Port/Port"}, {"queueId", "unrated"}}},
          {"sessionLoopState", "MENUS"},
          {"matchMap", "/Game/Maps/Triad/Triad"},
          {"queueId", "x"}},
         {{"state", "INGAME"}, {"inGame", true}, {"map", "Icebox"}, {"queue", "unrated"}}},
        {"party owner state last",
         {{"partyPresenceData",
           {{"partyOwnerSessionLoopState", "INGAME"}, {"partyOwnerMatchMap", "/Game/Maps/Jam/Jam"}}}},
         {{"state", "INGAME"}, {"inGame", true}, {"map", "Lotus"}, {"queue", ""}}},
        {"first text skips other types",
         {{"matchPresenceData", {{"sessionLoopState", 3}}}, {"sessionLoopState", "PREGAME"}},
         {{"state", "PREGAME"}, {"inGame", false}}},
        {"a member that is no object counts as empty",
         {{"matchPresenceData", "INGAME"}, {"partyPresenceData", 1}},
         {{"state", "MENUS"}}},
        {"score 0 is kept",
         {{"partyOwnerMatchScoreAllyTeam", 0}, {"partyPresenceData", {{"partyOwnerMatchScoreAllyTeam", 9}}}},
         {{"scoreAlly", 0}, {"scoreEnemy", nullptr}}},
        {"null score falls back",
         {{"partyOwnerMatchScoreAllyTeam", nullptr},
          {"partyOwnerMatchScoreEnemyTeam", "7"},
          {"partyPresenceData", {{"partyOwnerMatchScoreAllyTeam", 9}, {"partyOwnerMatchScoreEnemyTeam", 4}}}},
         {{"scoreAlly", 9}, {"scoreEnemy", "7"}}},
    };
    for (const auto& c : cases) {
        const Json got = analysis::presence_status(session, own(c.priv));
        for (const auto& [key, value] : c.want.items()) EXPECT_EQ(got[key], value) << c.what << ": " << key;
    }

    // "=" and "==" padding both decode (a decoder that keeps padding bytes breaks these).
    for (const Json& priv : {Json{{"sessionLoopState", "INGAME"}}, Json{{"sessionLoopState", "INGAMEX"}},
                             Json{{"sessionLoopState", "INGAMEXY"}}}) {
        Json presences = own(Json::object());
        // The JSON texts are 29, 30 and 31 bytes long, which gives one, no and two padding
        // characters.
        presences["presences"][0]["private"] = core::base64_encode(priv.dump());
        EXPECT_EQ(analysis::presence_status(session, presences)["state"], priv["sessionLoopState"]) << priv.dump();
    }
}

TEST(LiveStatus, RecordsOnlyChangesOfTheCoarseState) {
    iotest::LogTail tail;
    {
        // The last logged key is shared by the whole process. An earlier test may have left one,
        // and the first status here could then count as no change. The mutex must be held while
        // the key is touched.
        std::lock_guard<std::mutex> lock(analysis::last_client_status().mu);
        analysis::last_client_status().key.clear();
    }
    const Json off = {{"running", false}};
    const Json menus = {{"running", true}, {"state", "MENUS"}, {"map", "Ascent"}, {"scoreAlly", 1}};
    const Json menus_elsewhere = {{"running", true}, {"state", "MENUS"}, {"map", "Haven"}, {"scoreAlly", 5}};
    const Json ingame = {{"running", true}, {"state", "INGAME"}};
    const Json client_only = {{"running", false}, {"riotClient", true}};
    // Eight statuses give five records. The second off, the second ingame and menus_elsewhere,
    // which differs only in map and score, change nothing. The last menus is logged again because
    // a status is compared with the one before it, not with every earlier one.
    for (const Json& s : {off, off, menus, menus_elsewhere, ingame, ingame, client_only, menus})
        analysis::log_client_status(s);
    const auto records = tail.records("client:status");
    std::vector<std::string> seen;
    for (const auto& r : records)
        seen.push_back(r["running"].dump() + "|" + r["state"].get<std::string>() + "|" + r["riotClient"].dump());
    EXPECT_EQ(seen, (std::vector<std::string>{"false||false", "true|MENUS|false", "true|INGAME|false", "false||true",
                                              "true|MENUS|false"}));
    EXPECT_EQ(analysis::client_status_key(off), "false||false");
    EXPECT_EQ(analysis::client_status_key(ingame), "true|INGAME|false");

    // Two callers seeing one change at the same time write one record.
    iotest::LogTail both;
    // The last status logged above was MENUS, so this is one real change for the threads to meet.
    const Json pregame = {{"running", true}, {"state", "PREGAME"}};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&] {
            // Of the 100 calls only the first to arrive may write. That holds only if comparing
            // the key and storing the new one happen under one lock.
            for (int k = 0; k < 50; ++k) analysis::log_client_status(pregame);
        });
    // Both threads must end before the count, and before the locals they capture by reference go
    // away.
    for (auto& t : threads) t.join();
    EXPECT_EQ(both.records("client:status").size(), 1u);
}

}  // namespace

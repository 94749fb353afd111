/*
 * Checks how one match document becomes a MatchSummary for one player, from raw kill records up to
 * the finished JSON. Most tests describe a match with a MatchSpec, let the fixtures build its
 * JSON, and read the result through summarise or must_summarise; some edit the JSON first to give
 * it wrong types or missing parts. Smaller tests call the helpers for kill times, kill events and
 * team membership directly. Two rules run through the cases: malformed input falls back to a
 * neutral value while the match is still summarised, and the summary is absent only when the
 * player cannot be found. In the fixtures players 0 to 4 form one team and 5 to 9 the other, and
 * player 0 is the one summarised.
 */
#include "analysis/riot/summary.h"

#include <gtest/gtest.h>

#include "core/json_util.h"
#include "fixtures.h"

namespace analysis {
namespace {

using namespace fixtures;
using nlohmann::json;

// Kills that name no weapon of their own are counted under this id. It is in lower case because
// the summary stores weapon keys that way.
const std::string kWeapon = "9c82e19d-4575-0200-1a81-3eacf00cf872";

// An empty result means that the player was not found. The document is a temporary that lives
// until the end of the return expression, so its root view stays valid for the whole call.
std::optional<MatchSummary> summarise(const json& match, const ContentTables& content = {},
                                      Dialect d = Dialect::web_api) {
    return match_summary(player_id(d, 0), doc_of(match).root(), content);
}

// A fatal gtest assertion cannot be used in a function that returns a value. The failure is
// recorded instead and an empty summary returned, so callers never read an empty optional. The id
// is taken from the spec's dialect so that it matches the match being built.
MatchSummary must_summarise(const MatchSpec& spec, const ContentTables& content = {}) {
    auto s = summarise(build_match(spec), content, spec.dialect);
    EXPECT_TRUE(s);
    return s ? *s : MatchSummary{};
}

// The single round makes per-round results easy to read: a percentage over rounds such as "kast"
// can only be 0 or 100.
MatchSpec one_round(std::vector<Kill> kills, Dialect d = Dialect::web_api) {
    MatchSpec spec;
    spec.dialect = d;
    spec.rounds = {Round{.kills = std::move(kills)}};
    return spec;
}

class BothDialects : public ::testing::TestWithParam<Dialect> {};
// The suffix function puts the dialect's name in the test name, so a failure shows which spelling
// of the keys broke.
INSTANTIATE_TEST_SUITE_P(Summary, BothDialects, ::testing::Values(Dialect::web_api, Dialect::game_services),
                         [](const auto& info) { return std::string(dialect_name(info.param)); });

// Three rounds with first blood, a traded death, a 1v4 clutch and all three economy classes.
MatchSpec whole_match(Dialect d) {
    MatchSpec spec;
    spec.dialect = d;
    spec.rounds = {
        // Two kills, first blood, survives; full buy.
        Round{.winner = "Blue",
              .kills = {{0, 5, 1000}, {0, 6, 2000}, {7, 1, 2500}},
              .loadout = 4200,
              .damage = {{150, 2, 3, 1}}},
        // Dies first, traded 2900 ms later; eco.
        Round{.winner = "Red",
              .kills = {{5, 0, 40000}, {1, 5, 42900}, {7, 1, 50000}},
              .loadout = 1000,
              .damage = {{40, 0, 1, 0}}},
        // Last alive against four and wins: a 1v4 clutch with five kills; force buy.
        Round{.winner = "Blue",
              .kills = {{5, 1, 1000},
                        {0, 5, 1500},
                        {6, 2, 2000},
                        {6, 3, 3000},
                        {6, 4, 4000},
                        {0, 6, 5000},
                        {0, 7, 6000},
                        {0, 8, 7000},
                        {0, 9, 8000}},
              .loadout = 2500,
              .damage = {{100, 1, 1, 1}, {0, 0, 0, 0}}},
    };
    return spec;
}

// Runs one rich match through every field and requires the same record from both dialects.
TEST_P(BothDialects, SummarisesAWholeMatch) {
    const MatchSpec spec = whole_match(GetParam());
    ContentTables content;
    content.agents["5f8d3a7f-467b-97f3-062c-13acf203c006"] = "Killjoy";
    const MatchSummary s = must_summarise(spec, content);

    // The figures follow from the three rounds. Damage is 150 + 40 + 100 = 290, and 290 / 3 rounds
    // to 97. Head hits are 3 of 10, giving 30.0. "deaths" is 1 because it is counted from kill
    // events, whereas "kd" uses the match totals, 20 / 15 = 1.33. "kast" is 100 because the one
    // death was traded.
    const json expected = {
        {"map", "Triad"},
        {"agent", "Killjoy"},
        {"queue", "competitive"},
        {"when", 1714000000000.0},
        {"won", true},
        {"rounds", 3},
        {"kills", 20.0},
        {"deaths", 1},
        {"assists", 7},
        {"acs", 1667},
        {"kast", 100},
        {"hsPct", 30.0},
        {"adr", 97},
        {"kd", 1.33},
        {"fb", 1},
        {"fd", 1},
        {"tradedDeaths", 1},
        {"mk", {{"2", 1}, {"3", 0}, {"4", 0}, {"5", 1}}},
        {"clutchWon", 1},
        {"clutchAtt", 1},
        {"clutchBySizeWon", {{"1", 0}, {"2", 0}, {"3", 0}, {"4", 1}}},
        {"clutchBySizeAtt", {{"1", 0}, {"2", 0}, {"3", 0}, {"4", 1}}},
        {"weapons", {{kWeapon, 7}}},
        {"econ",
         {{"eco", {{"rounds", 1}, {"wins", 0}, {"dmg", 40.0}}},
          {"force", {{"rounds", 1}, {"wins", 1}, {"dmg", 100.0}}},
          {"full", {{"rounds", 1}, {"wins", 1}, {"dmg", 150.0}}}}},
        {"timeline",
         {{{"won", true}, {"eco", "full"}}, {{"won", false}, {"eco", "eco"}}, {{"won", true}, {"eco", "force"}}}},
    };
    EXPECT_TRUE(core::strict_equal(s.to_json(), expected)) << s.to_json().dump();

    // match_summary leaves the map as "Triad"; it is summary_step that replaces such codenames, so
    // the same match gives another map name here.
    auto steps = summary_step(player_id(GetParam(), 0), content, {doc_of(build_match(spec))});
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].map, "Haven");
}

// The time is taken from the first of four keys that holds a number: the two round clocks, then
// the two game clocks. Text, null and booleans are passed over, negative numbers are accepted, and
// 0 is the result when nothing fits.
TEST(KillTime, ReadsBothSpellingsRoundClockFirst) {
    struct Case {
        const char* kill;
        double time;
    };
    const Case cases[] = {
        {R"({"roundTime":1200,"timeSinceRoundStartMillis":1300,"gameTime":9000,"timeSinceGameStartMillis":9100})",
         1200},
        {R"({"timeSinceRoundStartMillis":1300,"gameTime":9000,"timeSinceGameStartMillis":9100})", 1300},
        {R"({"roundTime":"1200","gameTime":9000,"timeSinceGameStartMillis":9100})", 9000},
        {R"({"timeSinceRoundStartMillis":null,"timeSinceGameStartMillis":9100.5})", 9100.5},
        {R"({"roundTime":-5})", -5},
        {R"({"gameTime":true})", 0},
        {R"({})", 0},
        {R"("not a kill")", 0},
    };
    for (const Case& c : cases) {
        auto d = MatchDoc::parse(c.kill);
        ASSERT_TRUE(d);
        EXPECT_EQ(kill_time(d->root()), c.time) << c.kill;
    }
}

// The kill that is just the number 3 still yields an event, with empty ids and time 0. The player
// entry 7 and the "kills" that is text yield none, so two events remain. Members of the wrong type
// become empty, and the assistant 2 is skipped between "a" and "b".
TEST(KillEvents, NonObjectKillsAndMistypedMembersGiveEmptyEvents) {
    auto d = MatchDoc::parse(R"({"playerStats":[7,{"kills":[3,{"killer":1,"victim":"v","assistants":["a",2,"b"],
        "finishingDamage":{"damageItem":5},"roundTime":10}]},{"kills":"x"}]})");
    ASSERT_TRUE(d);
    // The assistants are string views, which own no text, so the document is held in a local for
    // as long as the events are read.
    auto events = round_kill_events(d->root());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].victim, "");
    EXPECT_EQ(events[0].time, 0);
    EXPECT_EQ(events[1].killer, "");
    EXPECT_EQ(events[1].victim, "v");
    EXPECT_EQ(events[1].weapon, "");
    EXPECT_EQ(events[1].assistants, (std::vector<std::string_view>{"a", "b"}));
}

// A death is traded when a teammate kills the killer from 0 to 3000 ms after it, both ends
// included. An earlier kill, one at 3001 ms, or one by a player who is not a teammate does not
// count.
TEST_P(BothDialects, TradeWindowIsThreeSecondsInclusive) {
    struct Case {
        int avenger;
        double after_ms;
        bool traded;
    };
    const Case cases[] = {
        {1, 0, true},      {1, 2900, true}, {1, 3000, true},
        {1, 3001, false},  {1, -1, false},  {6, 1000, false},  // the killer's killer is an enemy
        {42, 1000, false},                                     // or not in the match at all
    };
    for (const Case& c : cases) {
        // Player 5 kills the summarised player, and then the avenger kills player 5. At +0
        // teammate 1's kill is ordered before the death and still trades it, so the window depends
        // on the times and not on the position in the list.
        const MatchSummary s =
            must_summarise(one_round({{5, 0, 40000}, {c.avenger, 5, 40000 + c.after_ms}}, GetParam()));
        EXPECT_EQ(s.traded_deaths, c.traded ? 1 : 0) << c.avenger << " at +" << c.after_ms;
        // The player has no kill or assist and does not survive, so the trade alone decides
        // between 0 and 100.
        EXPECT_EQ(s.kast, c.traded ? 100 : 0);
        EXPECT_EQ(s.deaths, 1);
        // The death opens the round unless the other kill comes first (earlier, or equal and
        // gathered first from an earlier player's record).
        const bool other_first = c.after_ms < 0 || (c.after_ms == 0 && c.avenger < 5);
        EXPECT_EQ(s.fd, other_first ? 0 : 1);
    }
}

// First blood and first death look only at the earliest event of the round, so a wrong order would
// credit the opening to the wrong player.
TEST(Summary, EventsAreOrderedByTimeWithGatheringOrderForTies) {
    // My own kill is gathered first but happens later: the opening belongs to the teammate death.
    EXPECT_EQ(must_summarise(one_round({{0, 5, 3000}, {6, 2, 1000}})).fb, 0);
    EXPECT_EQ(must_summarise(one_round({{6, 2, 3000}, {0, 5, 1000}})).fb, 1);
    // Same time: the earlier "playerStats" entry's kill counts as the first.
    MatchSummary tie = must_summarise(one_round({{6, 0, 1000}, {1, 5, 1000}}));
    EXPECT_EQ(tie.fd, 0);
    EXPECT_EQ(tie.fb, 0);
    EXPECT_EQ(must_summarise(one_round({{0, 5, 1000}, {6, 1, 1000}})).fb, 1);
}

// A clutch needs all four teammates dead and the player alive at the end of the round. Its size is
// the number of enemies alive when the last teammate fell, held between 1 and 4, and it is won
// when the player's team wins the round.
TEST(Summary, ClutchSizes) {
    struct Case {
        const char* name;
        std::vector<Kill> kills;
        std::string winner;
        bool clutch;
        int size;
    };
    // The last teammate falls at 4000, so that is the moment at which living enemies are counted.
    const std::vector<Kill> mates_fall = {{5, 1, 1000}, {5, 2, 2000}, {5, 3, 3000}, {5, 4, 4000}};
    // Appends to a copy, so each case starts from the same four deaths. The extra kills may carry
    // earlier times, because events are ordered by time later.
    auto with = [&](std::vector<Kill> extra) {
        std::vector<Kill> k = mates_fall;
        k.insert(k.end(), extra.begin(), extra.end());
        return k;
    };
    // At the boundary, enemy 8 dying at 4000 leaves only player 9, giving size 1. Dying at 4001
    // leaves 8 and 9, giving size 2. With nobody left the count is 0 and is raised to 1.
    const Case cases[] = {
        {"five enemies alive count under 4", mates_fall, "Red", true, 4},
        {"every enemy dead before the last teammate",
         with({{0, 5, 100}, {0, 6, 200}, {0, 7, 300}, {0, 8, 400}, {0, 9, 500}}), "Blue", true, 1},
        {"an enemy dying at the last teammate's time is dead",
         with({{0, 5, 100}, {0, 6, 200}, {0, 7, 300}, {0, 8, 4000}}), "Blue", true, 1},
        {"an enemy dying just after is alive", with({{0, 5, 100}, {0, 6, 200}, {0, 7, 300}, {0, 8, 4001}}), "Blue",
         true, 2},
        {"the player dies as well", with({{6, 0, 5000}}), "Red", false, 0},
        {"a teammate survives", {{5, 1, 1000}, {5, 2, 2000}, {5, 3, 3000}}, "Blue", false, 0},
        {"no kills at all", {}, "Blue", false, 0},
    };
    for (const Case& c : cases) {
        const MatchSummary s = must_summarise(MatchSpec{.rounds = {Round{.winner = c.winner, .kills = c.kills}}});
        SCOPED_TRACE(c.name);
        EXPECT_EQ(s.clutch_att, c.clutch ? 1 : 0);
        const bool won = c.clutch && c.winner == "Blue";
        EXPECT_EQ(s.clutch_won, won ? 1 : 0);
        // "wins" is copied while every size is still 0, so setting the attempt below does not mark
        // a win as well.
        json att = {{"1", 0}, {"2", 0}, {"3", 0}, {"4", 0}}, wins = att;
        if (c.clutch) att[std::to_string(c.size)] = 1;
        if (won) wins[std::to_string(c.size)] = 1;
        EXPECT_EQ(counts_object(s.clutch_by_size_att, kClutchSizeKeys), att);
        EXPECT_EQ(counts_object(s.clutch_by_size_won, kClutchSizeKeys), wins);
    }
}

// Below 2000 is eco, from 2000 up to but not including 3900 is force, and 3900 or more is full.
// The values just under each limit show that the loadout is not rounded before it is compared.
TEST(Summary, EconomyClassEdges) {
    struct Case {
        std::optional<double> loadout;
        const char* cls;
    };
    const Case cases[] = {{1999.99, "eco"}, {2000, "force"}, {3899, "force"},      {3899.99, "force"},
                          {3900, "full"},   {0, "eco"},      {std::nullopt, "eco"}};
    for (const Case& c : cases) {
        const MatchSummary s =
            must_summarise(MatchSpec{.rounds = {Round{.loadout = c.loadout, .damage = {{30, 0, 0, 0}}}}});
        const json t = s.to_json();
        EXPECT_EQ(t["timeline"], json::array({{{"won", true}, {"eco", c.cls}}})) << c.cls;
        EXPECT_EQ(t["econ"][c.cls], (json{{"rounds", 1}, {"wins", 1}, {"dmg", 30.0}}));
    }
    // A loadout that is text, an "economy" that is not an object, and no entry for the player.
    json m = build_match(MatchSpec{.rounds = {Round{}, Round{}, Round{}}});
    // Text is not converted to a number, so "5000" counts as no loadout and not as a full buy.
    m["roundResults"][0]["playerStats"][0]["economy"]["loadoutValue"] = "5000";
    m["roundResults"][1]["playerStats"][0]["economy"] = 5000;
    // Removes the player's own record from the last round; the round must still appear in the
    // timeline and count as eco.
    m["roundResults"][2]["playerStats"].erase(0);
    auto s = summarise(m);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->econ_of(EconClass::eco).rounds, 3);
    EXPECT_EQ(s->timeline.size(), 3u);
}

// A round counts as a multi-kill from two kills upwards, and anything above five goes under "5".
// For "kast" a round counts if the player had a kill or an assist, survived, or was traded.
TEST(Summary, MultiKillsAndKast) {
    // The sixth victim is teammate 1, so kills of teammates are counted too. Without the cap the
    // round would be stored under 6, which is not among the written keys.
    const MatchSummary six =
        must_summarise(one_round({{0, 5, 1}, {0, 6, 2}, {0, 7, 3}, {0, 8, 4}, {0, 9, 5}, {0, 1, 6}}));
    EXPECT_EQ(counts_object(six.mk, kMultiKillKeys), (json{{"2", 0}, {"3", 0}, {"4", 0}, {"5", 1}}));
    EXPECT_EQ(must_summarise(one_round({{0, 5, 1}})).mk.size(), 0u);

    struct Case {
        const char* name;
        std::vector<Kill> kills;
        std::int64_t kast;
    };
    // A round without any kill events counts as survived, since survival means only that no event
    // has the player as its victim.
    const Case cases[] = {
        {"dies without kill, assist or trade", {{5, 0, 100}}, 0},
        {"dies after a kill", {{0, 6, 50}, {5, 0, 100}}, 100},
        {"dies after an assist", {{1, 6, 50, kWeapon, {0}}, {5, 0, 100}}, 100},
        {"no kill events at all", {}, 100},
        {"survives without doing anything", {{5, 1, 100}}, 100},
    };
    for (const Case& c : cases) EXPECT_EQ(must_summarise(one_round(c.kills)).kast, c.kast) << c.name;

    // A kill of oneself is a death as well as a kill.
    const MatchSummary self = must_summarise(one_round({{0, 0, 100}}));
    EXPECT_EQ(self.deaths, 1);
    EXPECT_EQ(self.fb, 1);
    EXPECT_EQ(self.kast, 100);
}

// Each value is compared strictly, type included, so 12.0 and 12 are different results. Halves
// round away from zero on both sides: 5 / 2 gives 3 and -5 / 2 gives -3.
TEST(Summary, RoundingOfMatchFigures) {
    struct Case {
        const char* name;
        MatchSpec spec;
        const char* key;
        json value;
    };
    const auto rounds_of = [](int n, Round r = {}) { return std::vector<Round>(static_cast<std::size_t>(n), r); };
    // In seven rounds the player dies without contributing and in the eighth survives, so "kast"
    // is 1 / 8 = 12.5, rounded to 13.
    std::vector<Round> one_of_eight = rounds_of(7, Round{.kills = {{5, 0, 100}}});
    one_of_eight.push_back(Round{});
    // The head-hit share divides by head, body and leg hits together: 5 / (5 + 14 + 2) is 23.81,
    // shown as 23.8. Damage without any hits gives 0.0 instead of dividing by zero, and a match
    // without rounds is divided by 1.
    const Case cases[] = {
        {"no deaths: kd is the kills", {.kills = 12, .deaths = 0}, "kd", 12.0},
        {"13 over 7", {.kills = 13, .deaths = 7}, "kd", 1.86},
        {"kd half rounds away", {.kills = 1, .deaths = 8}, "kd", 0.13},  // 12.5 -> 13
        {"acs half rounds away", {.score = 5, .rounds = rounds_of(2)}, "acs", 3},
        {"negative acs half rounds away", {.score = -5, .rounds = rounds_of(2)}, "acs", -3},
        {"no rounds: acs is the score", {.score = 4321.5}, "acs", 4322},
        {"kast 1 of 8", {.rounds = one_of_eight}, "kast", 13},
        {"adr half", {.rounds = {Round{.damage = {{2.5, 0, 0, 0}, {2.5, 0, 0, 0}}}, Round{}}}, "adr", 3},
        {"hs 5/14/2", {.rounds = {Round{.damage = {{100, 5, 14, 2}}}}}, "hsPct", 23.8},
        {"hs without shots", {.rounds = {Round{.damage = {{100, 0, 0, 0}}}}}, "hsPct", 0.0},
        {"hs whole", {.rounds = {Round{.damage = {{100, 1, 1, 0}}}}}, "hsPct", 50.0},
    };
    for (const Case& c : cases) {
        const json got = must_summarise(c.spec).to_json()[c.key];
        EXPECT_TRUE(core::strict_equal(got, c.value)) << c.name << ": " << got;
    }
}

// The map name comes from the content table if its lower-cased id is listed there, and otherwise
// from the last part of the path. "?" is used when that part is empty, as with a trailing slash.
TEST(Summary, MapAgentAndWeaponNames) {
    ContentTables content;
    content.maps["/game/maps/ascent/ascent"] = "Ascent (table)";
    content.maps["/game/maps/empty/empty"] = "";
    content.agents["5f8d3a7f-467b-97f3-062c-13acf203c006"] = "";
    struct Case {
        std::string map_id;
        std::string map;
    };
    const Case cases[] = {
        {"/Game/Maps/Triad/Triad", "Triad"},
        {"/Game/Maps/Ascent/Ascent", "Ascent (table)"},  // looked up lower-cased
        {"/Game/Maps/Empty/Empty", ""},                  // an empty table name still counts
        {"/Game/Maps/Triad/", "?"},
        {"Bonsai", "Bonsai"},
        {"", "?"},
    };
    for (const Case& c : cases) {
        const MatchSummary s = must_summarise(MatchSpec{.map_id = c.map_id}, content);
        EXPECT_EQ(s.map, c.map) << c.map_id;
        EXPECT_EQ(s.agent, "");
    }
    // With no table entry the agent is "?", unlike the maps, where the id itself can supply a
    // name.
    EXPECT_EQ(must_summarise(MatchSpec{}).agent, "?");
    json m = build_match(MatchSpec{});
    // A character id that is not text cannot be looked up, so the result is "?" even with a filled
    // table.
    m["players"][0]["characterId"] = 5;
    EXPECT_EQ(summarise(m, content)->agent, "?");
    // With "matchInfo" unusable, map, queue and time each fall back to their own default, and the
    // summary is still produced.
    m["matchInfo"] = "not an object";
    EXPECT_EQ(summarise(m)->map, "?");
    EXPECT_EQ(summarise(m)->queue, "");
    EXPECT_EQ(summarise(m)->when, 0.0);

    // Codenames are replaced whatever their case; other names keep theirs.
    std::vector<MatchDoc> docs;
    // "ROO" + KELVIN SIGN lower-cases to "rook" only with full Unicode case mapping.
    for (const char* id :
         {"/Game/Maps/TRIAD/TRIAD", "/Game/Maps/Port/Port", "/x/Bonsai2", "/x/ROO\u212A", "/x/İnfinity"})
        docs.push_back(doc_of(build_match(MatchSpec{.map_id = id})));
    std::vector<std::string> maps;
    for (const MatchSummary& s : summary_step(player_id(Dialect::web_api, 0), {}, docs)) maps.push_back(s.map);
    // "Bonsai2" is kept because a codename must match the whole name and not just its beginning.
    EXPECT_EQ(maps, (std::vector<std::string>{"Haven", "Icebox", "Bonsai2", "Corrode", "İnfinity"}));

    // Weapon ids are counted lower-cased; abilities keep their names lower-cased too.
    const MatchSummary w = must_summarise(one_round({{0, 5, 1, "9C82E19D-4575-0200-1A81-3EACF00CF872"},
                                                     {0, 6, 2, "9c82e19d-4575-0200-1a81-3eacf00cf872"},
                                                     {0, 7, 3, "Ultimate"},
                                                     {0, 8, 4, ""},
                                                     {6, 1, 5, "Other"}}));
    // The two spellings of the same id add up to 2. The empty weapon name is counted under an
    // empty key, and "Other" is left out because player 6 made that kill.
    EXPECT_EQ(w.weapons, (std::map<std::string, std::int64_t>{{kWeapon, 2}, {"ultimate", 1}, {"", 1}}));
}

// Player ids must match exactly, including case, in contrast to team ids. Documents of the wrong
// shape give an empty result rather than an error.
TEST(Summary, PlayerNotFound) {
    const std::string me = player_id(Dialect::web_api, 0);
    json base = build_match(MatchSpec{});
    std::vector<json> cases;
    cases.push_back(json::array());
    cases.push_back("text");
    json no_players = base;
    no_players.erase("players");
    cases.push_back(no_players);
    json empty = base;
    empty["players"] = json::array();
    cases.push_back(empty);
    json object_players = base;
    // nlohmann::json reads a list of pairs that start with text as an object, so "players" becomes
    // {"a": 1} and not an array.
    object_players["players"] = {{"a", 1}};
    cases.push_back(object_players);
    json other = base;
    other["players"][0]["puuid"] = me + "X";
    cases.push_back(other);
    // This case works only if the id contains an upper-case letter; otherwise the lowered copy
    // would be the same id and the player would be found.
    std::string lowered = me;
    for (char& ch : lowered) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    json other_case = base;
    other_case["players"][0]["puuid"] = lowered;
    cases.push_back(other_case);
    for (const json& c : cases) EXPECT_FALSE(summarise(c)) << c.dump().substr(0, 80);

    // A non-text "puuid" with a text "subject" is found by the subject.
    json by_subject = base;
    by_subject["players"][0]["puuid"] = 17;
    by_subject["players"][0]["subject"] = me;
    EXPECT_TRUE(summarise(by_subject));

    // Indexes 2 and 5 are the match without "players" and the one with a changed id, so the order
    // of the push_back calls above matters. Only the unchanged match yields a summary.
    std::vector<MatchDoc> docs = {doc_of(cases[2]), doc_of(base), doc_of(cases[5]), MatchDoc{}};
    EXPECT_EQ(summary_step(me, {}, docs).size(), 1u);
}

// "rounds" is reported as 1 when there are none, which keeps the per-round divisions defined and
// makes "acs" equal to the score. "kast" is 0 because no round counted.
TEST(Summary, MatchWithoutRounds) {
    json m = build_match(MatchSpec{.score = 4321});
    m.erase("roundResults");
    auto s = summarise(m);
    ASSERT_TRUE(s);
    const json j = s->to_json();
    EXPECT_EQ(j["rounds"], 1);
    EXPECT_EQ(j["acs"], 4321);
    EXPECT_EQ(j["kast"], 0);
    EXPECT_EQ(j["deaths"], 0);
    EXPECT_EQ(j["timeline"], json::array());
    EXPECT_EQ(j["mk"], (json{{"2", 0}, {"3", 0}, {"4", 0}, {"5", 0}}));
    EXPECT_TRUE(core::strict_equal(j["econ"]["full"], json{{"rounds", 0}, {"wins", 0}, {"dmg", 0.0}}));
    EXPECT_EQ(j["weapons"], json::object());

    // Rounds that are not objects still count: survived, eco, lost.
    m["roundResults"] = {1, "two"};
    s = summarise(m);
    // With no kill events the player survived both rounds, with no loadout they are eco, and with
    // no winning team they are lost.
    EXPECT_EQ(s->rounds, 2);
    EXPECT_EQ(s->kast, 100);
    EXPECT_EQ(s->econ_of(EconClass::eco).rounds, 2);
    EXPECT_EQ(s->econ_of(EconClass::eco).wins, 0);
}

// Team ids that are numbers are equal only if their JSON type matches as well, so the integer 1
// and the float 1.0 are different teams. This affects the match result, the round winner and who
// counts as a teammate.
TEST(Summary, TeamsCompareByStrictJsonEquality) {
    json m = build_match(MatchSpec{
        .won = true,
        .rounds = {Round{.winner = "Blue", .kills = {{5, 1, 1000}, {5, 2, 2000}, {5, 3, 3000}, {5, 4, 4000}}}}});
    for (json& p : m["players"]) p["teamId"] = p["teamId"] == "Blue" ? json(1) : json(2);
    // The first entry has the wrong number type and the second matches but has text in "won", so
    // neither may turn the match into a win.
    m["teams"] = {{{"teamId", 1.0}, {"won", true}}, {{"teamId", 1}, {"won", "yes"}}};
    m["roundResults"][0]["winningTeam"] = 1.0;
    auto s = summarise(m);
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->won);  // 1.0 is not 1; the next team's "won" is not a boolean
    EXPECT_FALSE(s->timeline[0].won);
    EXPECT_EQ(s->clutch_att, 1);  // teammates with integer team 1 all died
    // The clutch was attempted, but the round's winning team is 1.0 and not the integer 1, so it
    // is not counted as won.
    EXPECT_EQ(s->clutch_won, 0);

    // Floats as teams: the teammates (1.0) are not my team (1) either, so there is no clutch.
    for (std::size_t i = 1; i < 5; ++i) m["players"][i]["teamId"] = 1.0;
    EXPECT_EQ(summarise(m)->clutch_att, 0);
    const MatchDoc md = doc_of(m);
    const View players = md.root()["players"];
    EXPECT_EQ(teammate_ids(players, players.at(0)["teamId"], player_id(Dialect::web_api, 0)).size(), 0u);
    // The four former teammates join the five real opponents, and only the player is left out.
    EXPECT_EQ(enemy_ids(players, players.at(0)["teamId"]).size(), 9u);

    // No team on anybody: everyone else is an enemy, and my team is null.
    json n = build_match(MatchSpec{.won = true});
    for (json& p : n["players"]) p.erase("teamId");
    n["teams"] = {{{"teamId", nullptr}, {"won", true}}};
    // A missing team reads as null, and null equals the null "teamId" in "teams", so the match
    // counts as won.
    EXPECT_TRUE(summarise(n)->won);
    const MatchDoc nd = doc_of(n);
    // enemy_ids is not given the player's id, so without team data the player is among the ten ids
    // returned.
    EXPECT_EQ(enemy_ids(nd.root()["players"], nd.root()["players"].at(0)["teamId"]).size(), 10u);
    EXPECT_EQ(
        teammate_ids(nd.root()["players"], nd.root()["players"].at(0)["teamId"], player_id(Dialect::web_api, 0)).size(),
        0u);
}

// Text team ids are compared without regard to ASCII case, so a match whose parts spell the team
// differently must give exactly the same record as the consistent one.
TEST(Summary, TeamIdsIgnoreAsciiCase) {
    const json same_case = build_match(whole_match(Dialect::web_api));
    const json mixed = with_upper_case_team_ids(same_case);
    // Confirms that the player list and the team list really differ in case; if they agreed, the
    // checks below would prove nothing.
    ASSERT_EQ(mixed["players"][0]["teamId"], "BLUE");
    ASSERT_EQ(mixed["teams"][0]["teamId"], "Blue");
    auto s = summarise(mixed);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->won);
    EXPECT_EQ(s->traded_deaths, 1);
    EXPECT_EQ(s->clutch_att, 1);
    EXPECT_EQ(s->clutch_won, 1);
    ASSERT_EQ(s->timeline.size(), 3u);
    EXPECT_TRUE(s->timeline[0].won && !s->timeline[1].won && s->timeline[2].won);
    EXPECT_TRUE(core::strict_equal(s->to_json(), summarise(same_case)->to_json())) << s->to_json().dump();
    const MatchDoc md = doc_of(mixed);
    const View players = md.root()["players"];
    // The team is passed as "Blue" from the team list while the players carry "BLUE", so both
    // helpers have to ignore case themselves.
    EXPECT_EQ(teammate_ids(players, md.root()["teams"].at(0)["teamId"], player_id(Dialect::web_api, 0)).size(), 4u);
    EXPECT_EQ(enemy_ids(players, md.root()["teams"].at(0)["teamId"]).size(), 5u);

    // Case is all that is ignored: another name is another team.
    json other = mixed;
    // One name is a letter shorter and the other a letter longer, which rules out a comparison
    // that stops at the end of the shorter text.
    other["teams"][0]["teamId"] = "Blu";
    other["roundResults"][0]["winningTeam"] = "BLUEE";
    EXPECT_FALSE(summarise(other)->won);
    EXPECT_FALSE(summarise(other)->timeline[0].won);
}

// The value must be stored as a JSON integer that fits a signed 64-bit number. A float such as
// 7.0, the largest unsigned value and text all give 0, while a negative integer is kept.
TEST(Summary, AssistsAreSignedIntegersOnly) {
    struct Case {
        json assists;
        std::int64_t expected;
    };
    const Case cases[] = {{7, 7}, {-2, -2}, {7.0, 0}, {18446744073709551615ull, 0}, {"7", 0}, {nullptr, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(must_summarise(MatchSpec{.assists = c.assists}).assists, c.expected) << c.assists;
}

// Pins the complete set of keys, listed alphabetically because that is how nlohmann::json
// iterates, so a field that is added, removed or renamed fails here.
TEST(Summary, RecordHasExactlyTheFieldsAndTypes) {
    const json j = must_summarise(MatchSpec{.kills = 12, .deaths = 0, .rounds = {Round{}}}).to_json();
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{
                  "acs",          "adr",     "agent", "assists", "clutchAtt", "clutchBySizeAtt", "clutchBySizeWon",
                  "clutchWon",    "deaths",  "econ",  "fb",      "fd",        "hsPct",           "kast",
                  "kd",           "kills",   "map",   "mk",      "queue",     "rounds",          "timeline",
                  "tradedDeaths", "weapons", "when",  "won"}));
    for (const char* f : {"kills", "kd", "hsPct", "when"}) EXPECT_TRUE(j[f].is_number_float()) << f;
    for (const char* f :
         {"rounds", "deaths", "assists", "acs", "kast", "adr", "fb", "fd", "tradedDeaths", "clutchWon", "clutchAtt"})
        EXPECT_TRUE(j[f].is_number_integer()) << f;
    // 12 kills without deaths are divided by 1, and the whole result must still be written with
    // its decimal part.
    EXPECT_EQ(core::dump_compact(j["kd"]), "12.0");
}

}  // namespace
}  // namespace analysis

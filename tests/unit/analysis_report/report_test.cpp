/*
 * Checks how per-match summaries are turned into one report: the aggregate, the per-map and
 * per-agent groups, the trend and the JSON they produce. Two tests go the whole way from match
 * documents through build_report, while the others fill MatchSummary values by hand and pass them
 * to aggregate_summaries, group_matches or the build_report overload taking a list. That keeps
 * each expected figure traceable to a few inputs. Many inputs sit exactly on a rounding half or a
 * tie, because those are the places where a changed formula or sort would show.
 */
#include "analysis/riot/report.h"

#include <gtest/gtest.h>

#include "core/json_util.h"
#include "fixtures.h"

namespace analysis {
namespace {

using namespace fixtures;
using nlohmann::json;

// Fields not set here keep their MatchSummary defaults, so a test sets just the figures it checks.
// Since the agent defaults to one name, summaries differ by map alone unless a caller passes both.
MatchSummary summary(bool won, std::string map = "Ascent", std::string agent = "Jett") {
    MatchSummary s;
    s.won = won;
    s.map = std::move(map);
    s.agent = std::move(agent);
    return s;
}

// A document without the player and a default-constructed document both add nothing, so the result
// must equal the one for an empty list. In that case "agg" is null and the "trend" key is left out
// instead of being an empty array.
TEST(Report, EmptyReportWhenNoMatchListsThePlayer) {
    const json expected = {{"games", 0},
                           {"matches", json::array()},
                           {"agg", nullptr},
                           {"insights", {"No analyzable matches found for this account/region."}}};
    // A braced list holding one string could be taken as a plain string instead of a one-element
    // array, so the expected value is checked before it is compared.
    ASSERT_TRUE(expected["insights"].is_array());
    EXPECT_TRUE(core::strict_equal(build_report("nobody", {}, {}), expected));
    const std::vector<MatchDoc> docs = {doc_of(build_match(MatchSpec{})), MatchDoc{}};
    const json r = build_report("nobody", docs, {});
    EXPECT_TRUE(core::strict_equal(r, expected)) << r.dump();
    EXPECT_FALSE(r.contains("trend"));
}

// Feeds the same match in both dialects and expects two identical records, so every total in the
// aggregate is twice that of one match. The player wins one round with two kills and loses the
// other by dying first.
TEST(Report, BuildsFromDocumentsOfBothDialects) {
    std::vector<MatchDoc> docs;
    for (Dialect d : {Dialect::web_api, Dialect::game_services}) {
        MatchSpec spec{.dialect = d,
                       .rounds = {Round{.kills = {{0, 5, 1000}, {0, 6, 2000}}, .damage = {{140, 1, 3, 0}}},
                                  Round{.winner = "Red", .kills = {{7, 0, 3000}}, .loadout = 800}}};
        spec.kills = 2;
        spec.deaths = 1;
        // The same player under both spellings of the id.
        json m = build_match(spec);
        // The two dialects give player 0 different ids, but build_report looks for one id in all
        // documents. The id is therefore rewritten wherever player 0 occurs: the player list, the
        // round records, the killer of each own kill and the victim of the kill by player 7.
        if (d == Dialect::game_services) m["players"][0]["subject"] = player_id(Dialect::web_api, 0);
        for (json& r : m["roundResults"])
            r["playerStats"][0][d == Dialect::web_api ? "puuid" : "subject"] = player_id(Dialect::web_api, 0);
        for (json& r : m["roundResults"])
            for (json& k : r["playerStats"][0]["kills"]) k["killer"] = player_id(Dialect::web_api, 0);
        // Without this change the second round's death would belong to an unknown player, and the
        // "fd" and "kd" values below would not hold.
        m["roundResults"][1]["playerStats"][7]["kills"][0]["victim"] = player_id(Dialect::web_api, 0);
        docs.push_back(doc_of(m));
    }
    ContentTables content;
    content.weapons["9c82e19d-4575-0200-1a81-3eacf00cf872"] = "Classic";
    const json r = build_report(player_id(Dialect::web_api, 0), docs, content);
    ASSERT_EQ(r["games"], 2);
    EXPECT_EQ(r["matches"][0], r["matches"][1]);
    EXPECT_EQ(r["matches"][0]["map"], "Haven");
    const json& agg = r["agg"];
    // Two kills per match over two matches give 4, and with two deaths in total "kd" is 4 / 2 =
    // 2.0.
    EXPECT_EQ(agg["topWeapons"], json::array({{{"name", "Classic"}, {"kills", 4}}}));
    EXPECT_EQ(agg["fb"], 2);
    EXPECT_EQ(agg["fd"], 2);
    EXPECT_EQ(agg["tradedPct"], 0);
    EXPECT_TRUE(core::strict_equal(agg["kd"], json(2.0)));
    // The round with loadout 800 is the eco one and is lost without damage in both matches. The
    // other is a full buy with 140 damage, so the average is 280 / 2 = 140.
    EXPECT_EQ(agg["econ"], (json{{"eco", {{"rounds", 2}, {"winRate", 0}, {"adr", 0}}},
                                 {"force", {{"rounds", 0}, {"winRate", 0}, {"adr", 0}}},
                                 {"full", {{"rounds", 2}, {"winRate", 100}, {"adr", 140}}}}));
    std::vector<std::string> keys;
    for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
    // nlohmann::json objects iterate in key order, so this list is alphabetical and pins the exact
    // set of top-level keys.
    EXPECT_EQ(keys, (std::vector<std::string>{"agg", "byAgent", "byMap", "games", "insights", "matches", "trend"}));
}

// The streak counts losses from the front of the list and stops at the first win, so {false,
// false, false, true, false} gives 3 and a leading win gives 0. The trend runs the other way: the
// last summary comes first.
TEST(Report, LossStreakAndTrendOrder) {
    struct Case {
        std::vector<bool> won;
        std::int64_t streak;
    };
    const Case cases[] = {
        {{false, true}, 1}, {{false, false, false, true, false}, 3}, {{false, false}, 2}, {{true, false}, 0}};
    for (const Case& c : cases) {
        std::vector<MatchSummary> list;
        for (bool w : c.won) list.push_back(summary(w));
        EXPECT_EQ(aggregate_summaries(list, {}).loss_streak, c.streak);
    }
    std::vector<MatchSummary> list;
    for (int i = 0; i < 3; ++i) {
        // Every field gets a value derived from the index, so a swapped order or a mixed-up field
        // cannot pass unnoticed.
        list.push_back(summary(i == 1, "M" + std::to_string(i), "A" + std::to_string(i)));
        list.back().acs = 100 + i;
        list.back().hs_pct = 20.5 + i;
        list.back().kd = 1.0 + i;
    }
    const json trend = build_report(list, {})["trend"];
    EXPECT_TRUE(core::strict_equal(
        trend,
        json::array({{{"acs", 102}, {"hs", 22.5}, {"kd", 3.0}, {"won", false}, {"map", "M2"}, {"agent", "A2"}},
                     {{"acs", 101}, {"hs", 21.5}, {"kd", 2.0}, {"won", true}, {"map", "M1"}, {"agent", "A1"}},
                     {{"acs", 100}, {"hs", 20.5}, {"kd", 1.0}, {"won", false}, {"map", "M0"}, {"agent", "A0"}}})))
        << trend.dump();
}

// Per-match figures are averaged over the matches, whereas "kd", the traded share and the opening
// share are divided from summed counts. A zero divisor gives 0 for the percentages, and for "kd"
// it is replaced by 1.
TEST(Report, AggregateAveragesAndGuards) {
    MatchSummary a = summary(true), b = summary(false);
    a.hs_pct = 23.5;
    b.hs_pct = 24.0;
    a.kills = 10;
    b.kills = 5;
    a.acs = 200;
    b.acs = 201;  // 200.5 rounds away from zero
    a.kast = 70;
    b.kast = 71;
    a.adr = 1;
    b.adr = 2;
    std::vector<MatchSummary> list = {a, b};
    ReportAggregate agg = aggregate_summaries(list, {});
    EXPECT_EQ(agg.hs_pct, 23.8);  // 23.75 x 10 = 237.5 -> 238
    EXPECT_EQ(agg.acs, 201);
    EXPECT_EQ(agg.kast, 71);
    EXPECT_EQ(agg.adr, 2);
    EXPECT_EQ(agg.win_rate, 50);
    EXPECT_EQ(agg.traded_pct, 0);   // no deaths
    EXPECT_EQ(agg.kd, 15.0);        // kills over max(0, 1)
    EXPECT_EQ(agg.opening_win, 0);  // no opening duels
    EXPECT_EQ(aggregate_summaries({a}, {}).hs_pct, 23.5);
    MatchSummary quarter = a;
    quarter.hs_pct = 20.25;  // 202.5 rounds away from zero, not to even
    EXPECT_EQ(aggregate_summaries({quarter}, {}).hs_pct, 20.3);

    // Moves the divisors off zero: 8 deaths and 8 opening duels in total, with one traded death
    // and one opening won. Both shares are 1 / 8 = 12.5 and round up to 13.
    list[0].deaths = 3;
    list[1].deaths = 5;
    list[0].traded_deaths = 1;
    list[0].fb = 1;
    list[1].fd = 7;
    // The third summary has no kills or deaths, so the sums stay as they were and the win rate
    // falls to 1 of 3.
    list.push_back(summary(false));
    agg = aggregate_summaries(list, {});
    EXPECT_EQ(agg.traded_pct, 13);   // 12.5
    EXPECT_EQ(agg.kd, 1.88);         // 15 / 8 = 1.875
    EXPECT_EQ(agg.opening_win, 13);  // 12.5
    EXPECT_EQ(agg.win_rate, 33);
    EXPECT_EQ(agg.fb, 1);
    EXPECT_EQ(agg.fd, 7);

    // The JSON number type is part of the contract: a whole-valued "kd" must still be a float, and
    // the rounded percentages must be integers.
    const json j = agg.to_json();
    for (const char* f : {"hsPct", "kd"}) EXPECT_TRUE(j[f].is_number_float()) << f;
    for (const char* f : {"games", "winRate", "acs", "kast", "adr", "openingWin", "fb", "fd", "tradedPct", "clutchWon",
                          "clutchAtt", "lossStreak"})
        EXPECT_TRUE(j[f].is_number_integer()) << f;
    EXPECT_EQ(j["econ"]["force"], (json{{"rounds", 0}, {"winRate", 0}, {"adr", 0}}));
}

// Count maps are added key by key and then written with a fixed set of keys, so sizes that never
// occurred appear as 0. For two kills the sum is 3 + 1 = 4.
TEST(Report, CountsAndEconomyAreSummed) {
    MatchSummary a = summary(true), b = summary(false);
    a.mk = {{2, 3}, {5, 1}};
    b.mk = {{2, 1}, {4, 2}, {6, 9}};  // keys outside the list are dropped
    a.clutch_by_size_att = {{1, 2}, {4, 1}};
    b.clutch_by_size_att = {{1, 1}};
    a.clutch_by_size_won = {{1, 1}};
    a.clutch_won = 1;
    a.clutch_att = 3;
    b.clutch_att = 1;
    // The entry holds rounds, wins and damage. Rates are worked out after summing: 3 of 8 rounds
    // won is 37.5, and 500.5 damage over 8 rounds is 62.5625. Averaging the two matches' own rates
    // would give other numbers.
    a.econ[static_cast<std::size_t>(EconClass::force)] = {3, 1, 100.5};
    b.econ[static_cast<std::size_t>(EconClass::force)] = {5, 2, 400};
    const json j = aggregate_summaries({a, b}, {}).to_json();
    EXPECT_EQ(j["mk"], (json{{"2", 4}, {"3", 0}, {"4", 2}, {"5", 1}}));
    EXPECT_EQ(j["clutchBySizeAtt"], (json{{"1", 3}, {"2", 0}, {"3", 0}, {"4", 1}}));
    EXPECT_EQ(j["clutchBySizeWon"], (json{{"1", 1}, {"2", 0}, {"3", 0}, {"4", 0}}));
    EXPECT_EQ(j["clutchWon"], 1);
    EXPECT_EQ(j["clutchAtt"], 4);
    EXPECT_EQ(j["econ"]["force"], (json{{"rounds", 8}, {"winRate", 38}, {"adr", 63}}));  // 37.5, 62.5625

    // Zero rounds must give zeros and not a division by zero.
    EXPECT_EQ(econ_entry(0, 0, 0).to_json(), (json{{"rounds", 0}, {"winRate", 0}, {"adr", 0}}));
    EXPECT_EQ(econ_entry(8, 1, 20).to_json(), (json{{"rounds", 8}, {"winRate", 13}, {"adr", 3}}));  // 12.5, 2.5
    EXPECT_EQ(counts_object({{9, 1}}, kClutchSizeKeys), (json{{"1", 0}, {"2", 0}, {"3", 0}, {"4", 0}}));
}

// Kills are summed per weapon id before ranking: w-b has 9, w-a has 3 + 1 = 4, w-f has 2 and w-c
// has 1. Names are looked up for the result, so they play no part in breaking ties.
TEST(Report, TopWeaponsKeepFiveMostKillsWithTiesById) {
    std::vector<MatchSummary> list = {summary(true), summary(false)};
    list[0].weapons = {{"w-a", 3}, {"w-b", 9}, {"w-c", 1}, {"w-d", 4}};
    list[1].weapons = {{"w-a", 1}, {"w-e", 4}, {"w-f", 2}, {"w-g", 4}};
    ContentTables content;
    // An empty name in the table is kept as it is, while an id that the table lacks (w-e and w-g)
    // becomes "Unknown".
    content.weapons = {{"w-b", "Vandal"}, {"w-d", ""}, {"w-a", "Phantom"}};
    const auto top = aggregate_summaries(list, content).top_weapons;
    std::vector<std::pair<std::string, std::int64_t>> got;
    for (const TopWeapon& w : top) got.emplace_back(w.name, w.kills);
    // w-a, w-d, w-e and w-g tie at 4 and stay in id order; w-f and w-c fall off.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::int64_t>>{
                       {"Vandal", 9}, {"Phantom", 4}, {"", 4}, {"Unknown", 4}, {"Unknown", 4}}));
    EXPECT_TRUE(aggregate_summaries({summary(true)}, content).top_weapons.empty());
}

// Rows are sorted by falling number of games and then by name, and names are compared with case,
// so "bind" is a group apart from "Bind".
TEST(Report, GroupsByMostGamesThenName) {
    std::vector<MatchSummary> list;
    for (const char* m :
         {"Split", "Bind", "Split", "Ascent", "Bind", "Ascent", "Bind", "Ascent", "Bind", "Bind", "bind"})
        list.push_back(summary(false, m));
    // Entries 0 and 2 are the two "Split" matches; only they get figures, which the third row must
    // then combine.
    list[0].won = true;
    list[0].acs = 301;
    list[2].acs = 200;
    list[0].kills = 10;
    list[2].kills = 7;
    list[0].deaths = 5;
    list[0].hs_pct = 20.25;
    list[2].hs_pct = 20.2;
    list[0].adr = 3;
    const auto rows = group_matches(list, GroupField::map);
    std::vector<std::pair<std::string, std::int64_t>> order;
    for (const GroupEntry& g : rows) order.emplace_back(g.name, g.games);
    EXPECT_EQ(order, (std::vector<std::pair<std::string, std::int64_t>>{
                         {"Bind", 5}, {"Ascent", 3}, {"Split", 2}, {"bind", 1}}));
    const json split = rows[2].to_json();
    EXPECT_TRUE(core::strict_equal(split, json{{"name", "Split"},
                                               {"games", 2},
                                               {"wins", 1},
                                               {"winRate", 50},
                                               {"acs", 251},
                                               {"kd", 3.4},
                                               {"hsPct", 20.2},
                                               {"adr", 2}}))
        << split.dump();  // 250.5 -> 251, 17/5, 20.225 -> 20.2, 1.5 -> 2

    // Many groups of one game each stay in name order.
    std::vector<MatchSummary> many;
    // 17 and 40 share no factor, so the 40 names are all different and arrive out of order. Adding
    // 100 keeps each number at three digits, which makes text order the same as numeric order.
    for (int i = 0; i < 40; ++i) many.push_back(summary(false, "Map" + std::to_string(100 + (i * 17) % 40)));
    std::vector<std::string> names;
    for (const GroupEntry& g : group_matches(many, GroupField::map)) names.push_back(g.name);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(names.size(), 40u);

    // An empty agent name forms a group of its own instead of being dropped or merged; with one
    // game against ten it comes last.
    list[3].agent = "";
    const auto agents = group_matches(list, GroupField::agent);
    ASSERT_EQ(agents.size(), 2u);
    EXPECT_EQ(agents[0].name, "Jett");
    EXPECT_EQ(agents[1].name, "");
}

}  // namespace
}  // namespace analysis

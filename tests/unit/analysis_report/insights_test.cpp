/*
 * Pins down report_insights, which turns a ReportAggregate into a JSON array of [tag, text] pairs,
 * in wording, order and thresholds. Full texts are compared in the tests for praises and warnings,
 * while the threshold table compares the short forms made by tags. Most cases start from quiet(),
 * whose values set off nothing, and change a figure or two, so whatever comes back is due to that
 * change. If no rule fires, the single fallback pair is expected.
 */
#include "analysis/riot/insights.h"

#include <gtest/gtest.h>

namespace analysis {
namespace {

using nlohmann::json;

// An aggregate that fires no rule.
ReportAggregate quiet() {
    ReportAggregate a;
    a.games = 5;
    // No figure here crosses a threshold tested below; 22, for example, lies between the headshot
    // warning under 18 and the praise above 26.
    a.hs_pct = 22;
    a.opening_win = 50;
    a.traded_pct = 40;
    a.kast = 68;
    a.acs = 200;
    a.loss_streak = 1;
    // The first field is the number of rounds, the second the win percentage. A gap of 80 points
    // would set off the force-buy warning, but 2 rounds are below the 4 it needs.
    a.econ[static_cast<std::size_t>(EconClass::force)] = {2, 10, 0};
    a.econ[static_cast<std::size_t>(EconClass::full)] = {10, 90, 0};
    // One 1v1 attempt, below the three that the clutch warning needs.
    a.clutch_by_size_att = {{1, 1}};
    return a;
}

const json kBalanced = json::array({"good", "Solid, balanced stats across the board — keep stacking reps."});

std::vector<std::string> tags(const json& insights) {
    std::vector<std::string> out;
    // Twelve bytes, not characters: the dash in "KAST 72% —" takes three, which brings that text
    // to exactly twelve.
    for (const json& i : insights) out.push_back(i[0].get<std::string>() + ":" + i[1].get<std::string>().substr(0, 12));
    return out;
}

TEST(Insights, QuietAggregateGivesTheFallbackOnly) { EXPECT_EQ(report_insights(quiet()), json::array({kBalanced})); }

TEST(Insights, StrongAggregateGivesFourPraisesInRuleOrder) {
    ReportAggregate a = quiet();
    a.hs_pct = 30;
    a.opening_win = 60;
    // There is no praise for trades, so this figure adds nothing to the four.
    a.traded_pct = 50;
    a.kast = 75;
    a.acs = 250;
    a.loss_streak = 0;
    a.econ = {};
    a.clutch_by_size_att = {};
    const json got = report_insights(a);
    // The explicit json::array matters: nlohmann/json reads a brace list made only of pairs that
    // begin with a string as an object, which would turn the tags into keys.
    EXPECT_EQ(got, json::array({
                       {"good", "Strong headshot % (30%). Your crosshair placement is paying off."},
                       {"good", "You win most opening duels (60%) — good entry impact."},
                       {"good", "KAST 75% — you impact most rounds."},
                       {"good", "ACS 250 is well above average — strong overall impact."},
                   }))
        << got.dump();
    for (const json& i : got) {
        ASSERT_TRUE(i.is_array());
        EXPECT_EQ(i.size(), 2u);
    }
}

TEST(Insights, EveryWarningText) {
    // A low ACS has no warning: acs stays 0 and none of the seven texts mentions it.
    ReportAggregate a;  // all zero: no opening duels, no deaths
    a.hs_pct = 17.5;
    a.loss_streak = 5;
    a.econ[static_cast<std::size_t>(EconClass::force)] = {4, 40, 0};
    a.econ[static_cast<std::size_t>(EconClass::full)] = {9, 49, 0};
    // One win in three attempts is 33.3%, shown as 33%.
    a.clutch_by_size_att = {{1, 3}};
    a.clutch_by_size_won = {{1, 1}};
    EXPECT_EQ(
        report_insights(a),
        json::array({
            {"bad",
             "Headshot % is 17.5% (aim for 20–30%). Place your crosshair at head height and pre-aim corners; play deathmatch to warm up."},
            {"bad",
             "You lose most opening duels (0% won). Either take safer angles/let teammates trade you, or refine your entry timing."},
            {"warn",
             "Only 0% of your deaths get traded — you're often dying isolated. Play closer to teammates so your deaths cost the enemy."},
            {"warn",
             "KAST 0% (good is 65%+). You're not contributing to enough rounds — prioritise staying alive and trading."},
            {"warn",
             "Force-buy rounds win only 40% vs 49% on full buys — consider saving more to hit full buys together."},
            {"bad",
             "5-game losing streak. Consider a short break — tilted play compounds mistakes. Reset, re-warm, come back."},
            {"warn",
             "1v1 clutch rate is 33% — work on peeker's advantage and utility usage in close-round situations."},
        }));
}

TEST(Insights, BoundariesAreExact) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas below cannot capture anything.
        void (*set)(ReportAggregate&);
        // Left empty, it stands for the fallback, which the loop fills in.
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"hs 18", [](ReportAggregate& a) { a.hs_pct = 18; }, {}},
        {"hs 26", [](ReportAggregate& a) { a.hs_pct = 26.0; }, {}},
        {"hs 26.1", [](ReportAggregate& a) { a.hs_pct = 26.1; }, {"good:Strong heads"}},
        {"hs 17", [](ReportAggregate& a) { a.hs_pct = 17; }, {"bad:Headshot % i"}},
        {"ow 45", [](ReportAggregate& a) { a.opening_win = 45; }, {}},
        {"ow 44", [](ReportAggregate& a) { a.opening_win = 44; }, {"bad:You lose mos"}},
        {"ow 55", [](ReportAggregate& a) { a.opening_win = 55; }, {}},
        {"ow 56", [](ReportAggregate& a) { a.opening_win = 56; }, {"good:You win most"}},
        {"tp 35", [](ReportAggregate& a) { a.traded_pct = 35; }, {}},
        {"tp 34", [](ReportAggregate& a) { a.traded_pct = 34; }, {"warn:Only 34% of "}},
        {"kast 65", [](ReportAggregate& a) { a.kast = 65; }, {}},
        {"kast 64", [](ReportAggregate& a) { a.kast = 64; }, {"warn:KAST 64% (go"}},
        {"kast 71", [](ReportAggregate& a) { a.kast = 71; }, {}},
        {"kast 72", [](ReportAggregate& a) { a.kast = 72; }, {"good:KAST 72% —"}},
        {"full 48 vs force 40",
         [](ReportAggregate& a) {
             // Slot 1 is force and slot 2 is full, as the case name has it. A gap of 8 points does
             // not fire, 9 does.
             a.econ[1] = {4, 40, 0};
             a.econ[2] = {4, 48, 0};
         },
         {}},
        {"full 49 vs force 40, 4 rounds",
         [](ReportAggregate& a) {
             a.econ[1] = {4, 40, 0};
             a.econ[2] = {4, 49, 0};
         },
         {"warn:Force-buy ro"}},
        {"full 49 vs force 40, 3 rounds",
         [](ReportAggregate& a) {
             // The same gap of 9, but 3 force rounds instead of 4 are too few.
             a.econ[1] = {3, 40, 0};
             a.econ[2] = {4, 49, 0};
         },
         {}},
        {"acs 229", [](ReportAggregate& a) { a.acs = 229; }, {}},
        {"acs 230", [](ReportAggregate& a) { a.acs = 230; }, {"good:ACS 230 is w"}},
        {"streak 2", [](ReportAggregate& a) { a.loss_streak = 2; }, {}},
        {"streak 3", [](ReportAggregate& a) { a.loss_streak = 3; }, {"bad:3-game losin"}},
        {"clutch 2 of 5 is 40%",
         [](ReportAggregate& a) {
             a.clutch_by_size_att = {{1, 5}};
             a.clutch_by_size_won = {{1, 2}};
         },
         {}},
        {"clutch 0 of 2 too few",
         [](ReportAggregate& a) {
             a.clutch_by_size_att = {{1, 2}};
         },
         {}},
        {"clutch 0 of 3",
         [](ReportAggregate& a) {
             // Only the 1v1 entries count. With both sizes pooled this would be 9 of 12, or 75%,
             // and nothing would fire. A size without an entry among the wins counts as none won.
             a.clutch_by_size_att = {{1, 3}, {2, 9}};
             a.clutch_by_size_won = {{2, 9}};
         },
         {"warn:1v1 clutch r"}},
        // 79 of 200 is 39.5%: rounded half away to 40, which does not fire.
        {"clutch 79 of 200",
         [](ReportAggregate& a) {
             a.clutch_by_size_att = {{1, 200}};
             a.clutch_by_size_won = {{1, 79}};
         },
         {}},
    };
    for (const Case& c : cases) {
        ReportAggregate a = quiet();
        c.set(a);
        std::vector<std::string> expected = c.expected;
        if (expected.empty()) expected = {"good:Solid, balan"};
        EXPECT_EQ(tags(report_insights(a)), expected) << c.name;
    }
}

TEST(Insights, HeadshotFigureIsTheShortestDecimal) {
    struct Case {
        double value;
        const char* text;
    };
    // A whole number carries no ".0", and 1e21 is spelled out without an exponent.
    const Case cases[] = {{23.8, "23.8"}, {17.0, "17"}, {17.5, "17.5"},
                          {0.1, "0.1"},   {0, "0"},     {1e21, "1000000000000000000000"},
                          {12.3, "12.3"}};
    for (const Case& c : cases) EXPECT_EQ(shortest_decimal(c.value), c.text);
    ReportAggregate a = quiet();
    // 12.3 sets off the headshot warning, the first of the rules, so its text is at [0][1].
    a.hs_pct = 12.3;
    EXPECT_EQ(
        report_insights(a)[0][1],
        "Headshot % is 12.3% (aim for 20–30%). Place your crosshair at head height and pre-aim corners; play deathmatch to warm up.");
}

}  // namespace
}  // namespace analysis

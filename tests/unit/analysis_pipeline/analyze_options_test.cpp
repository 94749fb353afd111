/*
 * Checks two rules of the analyze command that need neither network nor disk: how the options
 * become a match count and a saved-only flag, and how a failure message is reduced to a short code
 * for the log. Each test runs a table through one function and prints the input of a row that
 * fails.
 */
#include <gtest/gtest.h>

#include "analysis/riot/analyze_command.h"

using core::Json;

TEST(AnalyzeOptions, CountAndSavedOnlyRules) {
    struct Case {
        const char* opts;
        std::size_t count;
        bool saved_only;
    };
    // Only a non-negative JSON integer is taken, capped at 50; the rest falls back to 6. So 0
    // stays 0, while 7.0 and 1e1 parse as floating point and give 6. The largest unsigned 64-bit
    // value must give 50: read as signed it would be -1 and give 6.
    const std::vector<Case> cases = {
        {"{}", 6, false},
        {"null", 6, false},
        {"5", 6, false},
        {R"({"count":7})", 7, false},
        {R"({"count":50})", 50, false},
        {R"({"count":51})", 50, false},
        {R"({"count":0})", 0, false},
        {R"({"count":-1})", 6, false},
        {R"({"count":3.5})", 6, false},
        {R"({"count":7.0})", 6, false},
        {R"({"count":"7"})", 6, false},
        {R"({"count":1e1})", 6, false},
        {R"({"count":18446744073709551615})", 50, false},
        {R"({"savedOnly":true})", 6, true},
        {R"({"savedOnly":"true"})", 6, false},
        {R"({"savedOnly":1})", 6, false},
    };
    for (const auto& c : cases) {
        auto o = analysis::parse_analyze_options(Json::parse(c.opts));
        EXPECT_EQ(o.count, c.count) << c.opts;
        EXPECT_EQ(o.saved_only, c.saved_only) << c.opts;
    }
}

TEST(AnalyzeReasonCode, FirstMatchingRuleWins) {
    // Rows that fit two rules fix the order: a format error after "Live client: x" is still
    // riot-id-format, and a live client's history failure is live-client. The no-key text counts
    // only at the start, and case matters.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Riot API: your key was rejected — it has probably expired.", "key-rejected"},
        {"Riot API: Your Riot key has no VALORANT match access (val-match).", "no-val-access"},
        {"Live client: x | Riot API: Riot ID must look like Name#Tag.", "riot-id-format"},
        {"Riot API: Couldn't resolve your Riot ID.", "riot-id-unknown"},
        {"Add a Riot API key in Setup, or enable \"Live client view\" to analyze", "no-key"},
        {"Note: Add a Riot API key", "other"},
        {"Riot API: Pick a region: na, eu, ap, kr, latam, br.  →  Tip: enable \"Live client view\" in Setup",
         "live-client"},
        {"Live client: Match-history request failed (500).", "live-client"},
        {"Match-history request failed (500).", "history"},
        {"Couldn't fetch matches.", "other"},
        {"riot api: KEY WAS REJECTED", "other"},
    };
    for (const auto& [message, code] : cases) EXPECT_EQ(analysis::analyze_reason_code(message), code) << message;
}

#pragma once
// The core of an analysis report: the per-match summaries of one player, an aggregate over all
// of them, a trend series, per-map and per-agent breakdowns and the coaching insights.
//
// Every aggregate figure comes from the summaries alone. Figures are computed in doubles and
// rounded half away from zero.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/content_tables.h"
#include "analysis/match_doc.h"
#include "analysis/riot/summary.h"

namespace analysis {

// Rounds, win rate and damage per round of one buy class over all matches.
struct EconEntry {
    std::int64_t rounds = 0;
    std::int64_t win_rate = 0;
    std::int64_t adr = 0;
    nlohmann::json to_json() const;  // {"rounds", "winRate", "adr"}
};
EconEntry econ_entry(std::int64_t rounds, std::int64_t wins, double damage);

struct TopWeapon {
    std::string name;
    std::int64_t kills = 0;
    nlohmann::json to_json() const;  // {"name", "kills"}
};

// One row of the per-map or per-agent breakdown.
struct GroupEntry {
    std::string name;
    std::int64_t games = 0;
    std::int64_t wins = 0;
    std::int64_t win_rate = 0;
    std::int64_t acs = 0;
    double kd = 0.0;
    double hs_pct = 0.0;
    std::int64_t adr = 0;
    nlohmann::json to_json() const;  // {"name", "games", "wins", "winRate", "acs", "kd", "hsPct", "adr"}
};

// One match of the trend series.
struct TrendPoint {
    std::int64_t acs = 0;
    double hs = 0.0;
    double kd = 0.0;
    bool won = false;
    std::string map;
    std::string agent;
    nlohmann::json to_json() const;  // {"acs", "hs", "kd", "won", "map", "agent"}
};

struct ReportAggregate {
    std::int64_t games = 0;
    std::int64_t win_rate = 0;
    std::int64_t acs = 0;
    std::int64_t kast = 0;
    double hs_pct = 0.0;
    std::int64_t adr = 0;
    double kd = 0.0;
    std::int64_t opening_win = 0;
    std::int64_t fb = 0;
    std::int64_t fd = 0;
    std::int64_t traded_pct = 0;
    std::int64_t clutch_won = 0;
    std::int64_t clutch_att = 0;
    CountMap clutch_by_size_won;         // keys 1..4
    CountMap clutch_by_size_att;         // keys 1..4
    CountMap mk;                         // keys 2..5
    std::vector<TopWeapon> top_weapons;  // at most 5, most kills first
    std::array<EconEntry, 3> econ{};     // indexed by EconClass
    std::int64_t loss_streak = 0;

    const EconEntry& econ_of(EconClass c) const { return econ[static_cast<std::size_t>(c)]; }
    nlohmann::json to_json() const;  // the report's "agg"
};

// The aggregate over a non-empty list of summaries (newest first, for the losing streak).
ReportAggregate aggregate_summaries(const std::vector<MatchSummary>& summaries, const ContentTables& content);

// Field of a summary to group by.
enum class GroupField { map, agent };
// Rows by the summaries' map or agent name: most games first, equal counts by ascending
// byte-wise name.
std::vector<GroupEntry> group_matches(const std::vector<MatchSummary>& summaries, GroupField field);

// {"games": 0, "matches": [], "agg": null, "insights": [one plain text]}.
nlohmann::json empty_report();

// The report core for the player from match documents in newest-first order: {"games",
// "matches", "agg", "trend", "byMap", "byAgent", "insights"}, or the empty report when no
// document lists the player.
nlohmann::json build_report(std::string_view player, const std::vector<MatchDoc>& matches,
                            const ContentTables& content);
// The same from summaries already made (by summary_step).
nlohmann::json build_report(const std::vector<MatchSummary>& summaries, const ContentTables& content);

}  // namespace analysis

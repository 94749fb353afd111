#pragma once
// One player's performance in one match, computed from the match document: kills, deaths, combat
// score, KAST, headshot rate, damage per round, opening duels, traded deaths, multi-kills,
// clutches, weapons, economy classes and a round-by-round timeline.
//
// Documents from Riot's web API and from the game services are both read; every member that is
// missing or of another type falls back to its default, and nothing here throws.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/content_tables.h"
#include "analysis/match_doc.h"

namespace analysis {

// Counts by a small integer key (kills in a round, enemies alive in a clutch).
using CountMap = std::map<int, std::int64_t>;

inline constexpr std::array<int, 4> kMultiKillKeys{2, 3, 4, 5};
inline constexpr std::array<int, 4> kClutchSizeKeys{1, 2, 3, 4};

// One member per key, named by the key in decimal, valued by the count or 0; other keys of the
// map are dropped.
nlohmann::json counts_object(const CountMap& counts, const std::array<int, 4>& keys);

// Buy class of a round by the player's loadout value.
enum class EconClass { eco, force, full };
inline constexpr std::array<EconClass, 3> kEconClasses{EconClass::eco, EconClass::force, EconClass::full};
std::string_view econ_class_name(EconClass c);

struct EconTotals {
    std::int64_t rounds = 0;
    std::int64_t wins = 0;
    double dmg = 0.0;
};

struct TimelineRound {
    bool won = false;
    EconClass eco = EconClass::eco;
};

struct MatchSummary {
    std::string map;
    std::string agent;
    std::string queue;
    double when = 0.0;
    bool won = false;
    std::int64_t rounds = 1;
    double kills = 0.0;
    std::int64_t deaths = 0;  // rounds in which the player died
    std::int64_t assists = 0;
    std::int64_t acs = 0;
    std::int64_t kast = 0;
    double hs_pct = 0.0;
    std::int64_t adr = 0;
    double kd = 0.0;
    std::int64_t fb = 0;
    std::int64_t fd = 0;
    std::int64_t traded_deaths = 0;
    CountMap mk;
    std::int64_t clutch_won = 0;
    std::int64_t clutch_att = 0;
    CountMap clutch_by_size_won;
    CountMap clutch_by_size_att;
    std::map<std::string, std::int64_t> weapons;  // lower-cased weapon id -> kills
    std::array<EconTotals, 3> econ{};             // indexed by EconClass
    std::vector<TimelineRound> timeline;

    const EconTotals& econ_of(EconClass c) const { return econ[static_cast<std::size_t>(c)]; }
    // The record as the pages read it (sorted keys; integers and floats as typed above).
    nlohmann::json to_json() const;
};

// One kill of a round, gathered from the "kills" arrays of every player's round record. Texts
// point into the match document.
struct KillEvent {
    std::string_view killer;
    std::string_view victim;
    double time = 0.0;  // milliseconds
    std::string_view weapon;
    std::vector<std::string_view> assistants;
};

// A player's id: "puuid" when it is text, else "subject" when it is text.
std::optional<std::string_view> player_id(View v);
// The kill's time in milliseconds. The game services write "roundTime"/"gameTime", Riot's web API
// "timeSinceRoundStartMillis"/"timeSinceGameStartMillis"; the round clock is preferred.
double kill_time(View kill);
KillEvent kill_event(View kill);
// Every kill of a round, sorted by time; equal times keep the order they were gathered in.
std::vector<KillEvent> round_kill_events(View round);
// Team ids are equal JSON values; text ids are compared ignoring ASCII case.
// Ids of the players whose "teamId" is present and equal to my team, other than me.
std::vector<std::string_view> teammate_ids(View players, View my_team, std::string_view my_id);
// Ids of the players whose "teamId" is missing or differs from my team.
std::vector<std::string_view> enemy_ids(View players, View my_team);
// The class of a round from the player's round record (missing record: eco).
EconClass econ_class(View my_round_stats);

// The summary of one match for one player, or nothing when the document is not an object, has no
// players or does not list the player.
std::optional<MatchSummary> match_summary(std::string_view player, View match, const ContentTables& content);
// The summary of one match as the report lists it: match_summary with a map codename replaced
// by its display name.
std::optional<MatchSummary> report_summary(std::string_view player, const ContentTables& content, View match);
// The report summaries of the matches that list the player, in list order.
std::vector<MatchSummary> summary_step(std::string_view player, const ContentTables& content,
                                       const std::vector<MatchDoc>& matches);

}  // namespace analysis

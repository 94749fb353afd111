/*
 * Turns match documents into per-match figures for one player. summary_step calls report_summary
 * for each document, which calls match_summary and then swaps map codenames for display names.
 * match_summary finds the player, fills a MatchContext with the teams, and runs add_round over the
 * rounds; that adds counts straight to the MatchSummary and raw sums to Totals, from which the
 * averages are made after the last round. KillEvent and MatchContext hold views into the document,
 * so it must outlive them, while the finished summary owns its texts.
 */
#include "analysis/riot/summary.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <utility>

#include "core/json_util.h"
#include "platform/text.h"

namespace analysis {

namespace {

constexpr double kTradeWindowMs = 3000.0;
constexpr double kForceBuyFrom = 2000.0;
constexpr double kFullBuyFrom = 3900.0;

// Map codenames used in map paths, lower case, and the names players know them by.
constexpr std::pair<std::string_view, std::string_view> kMapCodenames[] = {
    {"triad", "Haven"}, {"duality", "Bind"},   {"bonsai", "Split"},    {"ascent", "Ascent"},
    {"port", "Icebox"}, {"foxtrot", "Breeze"}, {"canyon", "Fracture"}, {"pitt", "Pearl"},
    {"jam", "Lotus"},   {"juliett", "Sunset"}, {"infinity", "Abyss"},  {"rook", "Corrode"},
};

// Full Unicode lower case; the empty text stays empty without a call into the text library.
std::string lower(std::string_view text) { return text.empty() ? std::string() : platform::utf8_lower(text); }

// Converting an out-of-range double to an integer is undefined in C++, so the value goes through
// saturate_i64 first.
std::int64_t round_to_int(double x) { return core::saturate_i64(core::round_half_away(x)); }

// Team ids compare as JSON values, a missing member reading as null. Text ids ignore ASCII case:
// the web API spells one team "BLUE" on players and rounds and "Blue" in "teams".
bool same_team(View a, View b) {
    // Missing and null are one state here: two absent ids are equal, and an absent id never equals
    // a present one. is_my_team adds its own check where a missing member must not match.
    const bool a_null = a.missing() || a.is_null();
    const bool b_null = b.missing() || b.is_null();
    if (a_null || b_null) return a_null && b_null;
    if (a.is_string() && b.is_string()) return platform::ascii_iequal(a.str(), b.str());
    return a.same_value(b);
}

// A member that must be present to match my team ("winningTeam", a team's "teamId").
bool is_my_team(View value, View my_team) { return !value.missing() && same_team(value, my_team); }

// The first element of a "playerStats" array that belongs to the player.
View stats_of(View player_stats, std::string_view player) {
    // Without a match the result is an empty View, so the round adds no damage and is classed as
    // eco.
    for (View entry : player_stats.elements()) {
        auto id = player_id(entry);
        if (id && *id == player) return entry;
    }
    return {};
}

const KillEvent* first_with_victim(const std::vector<KillEvent>& events, std::string_view victim) {
    for (const KillEvent& e : events)
        if (e.victim == victim) return &e;
    return nullptr;
}

bool contains(const std::vector<std::string_view>& list, std::string_view id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

// The lower-cased full id is looked up first. Failing that, the last path segment serves as the
// name: "/Game/Maps/Triad/Triad" gives "Triad", which report_summary later turns into "Haven". An
// id that is empty or ends in a slash gives "?".
std::string map_name(View info, const ContentTables& content) {
    const std::string_view map_id = info["mapId"].str();
    auto hit = content.maps.find(lower(map_id));
    if (hit != content.maps.end()) return hit->second;
    const auto slash = map_id.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? map_id : map_id.substr(slash + 1);
    return last.empty() ? std::string("?") : std::string(last);
}

std::string agent_name(View me, const ContentTables& content) {
    auto hit = content.agents.find(lower(me["characterId"].str()));
    return hit != content.agents.end() ? hit->second : std::string("?");
}

// Everything a round adds to the summary; kept together so the round loop reads as the rules do.
struct MatchContext {
    std::string_view player;
    View my_team;
    // Lets death_traded find the team of a killer from the id alone.
    std::unordered_map<std::string_view, View> team_of;
    std::vector<std::string_view> teammates;
    std::vector<std::string_view> enemies;
};

// Sums stay unrounded over all rounds, so rounding happens once, in match_summary.
struct Totals {
    double damage = 0, headshots = 0, bodyshots = 0, legshots = 0;
    std::int64_t kast_rounds = 0;
};

// A death is traded when its killer dies to someone on my team within the window, both ends
// included. For a death at 10000 ms, the killer falling at 13000 counts and at 13001 does not. A
// killer who is not in the player list has no entry in team_of and is passed over.
bool death_traded(const MatchContext& ctx, const std::vector<KillEvent>& events, const KillEvent& death) {
    for (const KillEvent& e : events) {
        if (e.victim != death.killer) continue;
        if (e.time < death.time || e.time > death.time + kTradeWindowMs) continue;
        auto team = ctx.team_of.find(e.killer);
        if (team != ctx.team_of.end() && same_team(team->second, ctx.my_team)) return true;
    }
    return false;
}

// A clutch: every teammate died in the round, the player did not. Returns the number of enemies
// alive when the last teammate fell, between 1 and 4.
std::optional<int> clutch_size(const MatchContext& ctx, const std::vector<KillEvent>& events, bool died) {
    if (died || ctx.teammates.empty() || events.empty()) return std::nullopt;
    // One teammate without a death rules the clutch out. Passing this loop also guarantees that
    // the lookups dereferenced below are not null.
    for (std::string_view mate : ctx.teammates)
        if (!first_with_victim(events, mate)) return std::nullopt;
    double last_mate_death = -std::numeric_limits<double>::infinity();
    for (std::string_view mate : ctx.teammates)
        last_mate_death = std::max(last_mate_death, first_with_victim(events, mate)->time);
    // Enemies who fell at the very moment of the last teammate's death count as dead. With five
    // enemies, two of them dead by then, the size is 3.
    std::int64_t alive = 0;
    for (std::string_view enemy : ctx.enemies) {
        const bool dead = std::any_of(events.begin(), events.end(), [&](const KillEvent& e) {
            return e.victim == enemy && e.time <= last_mate_death;
        });
        if (!dead) ++alive;
    }
    // Keeps the size within kClutchSizeKeys, since counts_object would drop other keys: 5 alive is
    // stored as 4, and 0 alive as 1.
    return static_cast<int>(std::clamp<std::int64_t>(alive, 1, 4));
}

void add_round(const MatchContext& ctx, View round, MatchSummary& s, Totals& t) {
    const std::string_view me = ctx.player;
    const View mine = stats_of(round["playerStats"], me);

    double round_damage = 0;
    for (View d : mine["damage"].elements()) {
        if (!d.is_object()) continue;
        round_damage += d["damage"].num();
        t.headshots += d["headshots"].num();
        t.bodyshots += d["bodyshots"].num();
        t.legshots += d["legshots"].num();
    }
    t.damage += round_damage;

    const std::vector<KillEvent> events = round_kill_events(round);
    bool died = false, assisted = false;
    std::int64_t my_kills = 0;
    for (const KillEvent& e : events) {
        if (e.victim == me) died = true;
        if (e.killer == me) {
            ++my_kills;
            ++s.weapons[lower(e.weapon)];
        }
        if (contains(e.assistants, me)) assisted = true;
    }
    // Single kills are not recorded, and more than five share key 5, the highest in
    // kMultiKillKeys.
    if (my_kills >= 2) ++s.mk[static_cast<int>(std::min<std::int64_t>(my_kills, 5))];

    // The events are sorted by time, so the front one is the opening kill of the round.
    if (!events.empty()) {
        if (events.front().killer == me) ++s.fb;
        else if (events.front().victim == me) ++s.fd;
    }

    // A round the player survives counts for KAST outright; one with a death needs a kill, an
    // assist or a trade.
    bool counts_for_kast = true;
    if (died) {
        ++s.deaths;
        // The dereference relies on died: it is set only when some event has the player as victim,
        // so the lookup finds one.
        const bool traded = death_traded(ctx, events, *first_with_victim(events, me));
        if (traded) ++s.traded_deaths;
        counts_for_kast = my_kills > 0 || assisted || traded;
    }
    if (counts_for_kast) ++t.kast_rounds;

    const bool round_won = is_my_team(round["winningTeam"], ctx.my_team);
    // The attempt is counted whether or not the round was won; the won counters are a subset of
    // it.
    if (auto size = clutch_size(ctx, events, died)) {
        ++s.clutch_att;
        ++s.clutch_by_size_att[*size];
        if (round_won) {
            ++s.clutch_won;
            ++s.clutch_by_size_won[*size];
        }
    }

    // Each round lands in exactly one class and adds one timeline entry, so the class totals add
    // up to the timeline's length and the timeline keeps the order of "roundResults".
    const EconClass cls = econ_class(mine);
    EconTotals& econ = s.econ[static_cast<std::size_t>(cls)];
    ++econ.rounds;
    econ.dmg += round_damage;
    if (round_won) ++econ.wins;
    s.timeline.push_back({round_won, cls});
}

}  // namespace

// The output has the same members whatever was counted: {2: 3} with kMultiKillKeys gives {"2": 3,
// "3": 0, "4": 0, "5": 0}.
nlohmann::json counts_object(const CountMap& counts, const std::array<int, 4>& keys) {
    nlohmann::json out = nlohmann::json::object();
    for (int key : keys) {
        auto it = counts.find(key);
        out[std::to_string(key)] = it == counts.end() ? std::int64_t{0} : it->second;
    }
    return out;
}

std::string_view econ_class_name(EconClass c) {
    switch (c) {
        case EconClass::force: return "force";
        case EconClass::full: return "full";
        case EconClass::eco: break;
    }
    return "eco";
}

nlohmann::json MatchSummary::to_json() const {
    nlohmann::json econ_json = nlohmann::json::object();
    for (EconClass c : kEconClasses) {
        const EconTotals& e = econ_of(c);
        econ_json[std::string(econ_class_name(c))] = {{"rounds", e.rounds}, {"wins", e.wins}, {"dmg", e.dmg}};
    }
    nlohmann::json weapons_json = nlohmann::json::object();
    // Unlike the fixed-key counts, this lists just the weapons that have a kill.
    for (const auto& [id, count] : weapons) weapons_json[id] = count;
    nlohmann::json timeline_json = nlohmann::json::array();
    for (const TimelineRound& r : timeline)
        timeline_json.push_back({{"won", r.won}, {"eco", std::string(econ_class_name(r.eco))}});
    return {
        {"map", map},
        {"agent", agent},
        {"queue", queue},
        {"when", when},
        {"won", won},
        {"rounds", rounds},
        {"kills", kills},
        {"deaths", deaths},
        {"assists", assists},
        {"acs", acs},
        {"kast", kast},
        {"hsPct", hs_pct},
        {"adr", adr},
        {"kd", kd},
        {"fb", fb},
        {"fd", fd},
        {"tradedDeaths", traded_deaths},
        {"mk", counts_object(mk, kMultiKillKeys)},
        {"clutchWon", clutch_won},
        {"clutchAtt", clutch_att},
        {"clutchBySizeWon", counts_object(clutch_by_size_won, kClutchSizeKeys)},
        {"clutchBySizeAtt", counts_object(clutch_by_size_att, kClutchSizeKeys)},
        {"weapons", std::move(weapons_json)},
        {"econ", std::move(econ_json)},
        {"timeline", std::move(timeline_json)},
    };
}

std::optional<std::string_view> player_id(View v) {
    if (!v.is_object()) return std::nullopt;
    if (View p = v["puuid"]; p.is_string()) return p.str();
    if (View s = v["subject"]; s.is_string()) return s.str();
    return std::nullopt;
}

double kill_time(View kill) {
    // The first key holding a number wins. With none the time is 0, which sorts the kill ahead of
    // those with a positive time.
    for (std::string_view key : {"roundTime", "timeSinceRoundStartMillis", "gameTime", "timeSinceGameStartMillis"})
        if (View t = kill[key]; t.is_number()) return t.num();
    return 0.0;
}

KillEvent kill_event(View kill) {
    KillEvent e;
    e.killer = kill["killer"].str();
    e.victim = kill["victim"].str();
    e.time = kill_time(kill);
    e.weapon = kill["finishingDamage"]["damageItem"].str();
    for (View a : kill["assistants"].elements())
        if (a.is_string()) e.assistants.push_back(a.str());
    return e;
}

std::vector<KillEvent> round_kill_events(View round) {
    std::vector<KillEvent> events;
    for (View entry : round["playerStats"].elements())
        for (View kill : entry["kills"].elements()) events.push_back(kill_event(kill));
    // A stable sort matters for ties: of two kills at the same time, the one gathered first stays
    // in front and decides the opening duel.
    std::stable_sort(events.begin(), events.end(),
                     [](const KillEvent& a, const KillEvent& b) { return a.time < b.time; });
    return events;
}

std::vector<std::string_view> teammate_ids(View players, View my_team, std::string_view my_id) {
    std::vector<std::string_view> out;
    for (View p : players.elements()) {
        auto id = player_id(p);
        if (id && *id != my_id && is_my_team(p["teamId"], my_team)) out.push_back(*id);
    }
    return out;
}

// The complement of teammate_ids: a player other than me who has an id is in exactly one of the
// two lists, and one without an id is in neither.
std::vector<std::string_view> enemy_ids(View players, View my_team) {
    std::vector<std::string_view> out;
    for (View p : players.elements()) {
        auto id = player_id(p);
        if (id && !is_my_team(p["teamId"], my_team)) out.push_back(*id);
    }
    return out;
}

EconClass econ_class(View my_round_stats) {
    const View value = my_round_stats["economy"]["loadoutValue"];
    if (!value.is_number()) return EconClass::eco;
    const double v = value.num();
    // The higher limit is tested first because a full buy would pass the force test too. Limits
    // are inclusive: 3900 is full, 3899 and 2000 are force, 1999 is eco.
    if (v >= kFullBuyFrom) return EconClass::full;
    if (v >= kForceBuyFrom) return EconClass::force;
    return EconClass::eco;
}

std::optional<MatchSummary> match_summary(std::string_view player, View match, const ContentTables& content) {
    if (!match.is_object()) return std::nullopt;
    const View info = match["matchInfo"];  // a missing or mistyped one reads as empty
    const View players = match["players"];
    if (!players.is_array() || players.size() == 0) return std::nullopt;
    View me;
    for (View p : players.elements()) {
        auto id = player_id(p);
        if (id && *id == player) {
            me = p;
            break;
        }
    }
    if (me.missing()) return std::nullopt;

    MatchContext ctx;
    ctx.player = player;
    // Must be set before the two id lists below, which compare against it.
    ctx.my_team = me["teamId"];
    for (View p : players.elements())
        if (auto id = player_id(p)) ctx.team_of[*id] = p["teamId"];
    ctx.teammates = teammate_ids(players, ctx.my_team, player);
    ctx.enemies = enemy_ids(players, ctx.my_team);

    MatchSummary s;
    Totals t;
    const View rounds = match["roundResults"];
    // At least 1, because the averages below divide by it; a match without rounds then has an acs
    // equal to the score.
    s.rounds = std::max<std::int64_t>(static_cast<std::int64_t>(rounds.size()), 1);
    for (View round : rounds.elements()) add_round(ctx, round, s, t);

    const View stats = me["stats"];
    s.kills = stats["kills"].num();
    // Used for kd alone. s.deaths is counted by add_round from the kill events, at most one per
    // round, so the two can differ.
    const double stat_deaths = stats["deaths"].num();
    const double score = stats["score"].num();
    s.assists = stats["assists"].int64();

    // The first entry for my team decides; without one, won stays false.
    for (View team : match["teams"].elements()) {
        if (is_my_team(team["teamId"], ctx.my_team)) {
            s.won = team["won"].boolean();
            break;
        }
    }

    s.map = map_name(info, content);
    s.agent = agent_name(me, content);
    // The game services name it "queueID" where the web API says "queueId".
    const View queue = info["queueId"].is_string() ? info["queueId"] : info["queueID"];
    s.queue = std::string(queue.str());
    s.when = info["gameStartMillis"].num();

    const double r = static_cast<double>(s.rounds);
    // Scaling by 100 before rounding keeps two decimals: 20 kills and 13 deaths give 153.85, then
    // 154, then 1.54. Without deaths kd is the kill count itself.
    s.kd = stat_deaths > 0 ? core::round_half_away(s.kills / stat_deaths * 100) / 100 : s.kills;
    const double shots = t.headshots + t.bodyshots + t.legshots;
    // Keeps one decimal: 30 headshots of 110 hits give 272.7, then 273, then 27.3. No hits give 0
    // and avoid dividing by zero.
    s.hs_pct = shots > 0 ? core::round_half_away(t.headshots * 100 / shots * 10) / 10 : 0.0;
    s.acs = round_to_int(score / r);
    // The share of rounds in percent: 16 of 22 is 72.7, stored as 73.
    s.kast = round_to_int(static_cast<double>(t.kast_rounds) * 100 / r);
    s.adr = round_to_int(t.damage / r);
    return s;
}

std::optional<MatchSummary> report_summary(std::string_view player, const ContentTables& content, View match) {
    auto s = match_summary(player, match, content);
    if (!s) return std::nullopt;
    // The comparison ignores case, so "Triad" matches "triad". A name outside the table is left as
    // match_summary set it.
    const std::string lowered = lower(s->map);
    for (const auto& [codename, display] : kMapCodenames) {
        if (lowered == codename) {
            s->map = std::string(display);
            break;
        }
    }
    return s;
}

std::vector<MatchSummary> summary_step(std::string_view player, const ContentTables& content,
                                       const std::vector<MatchDoc>& matches) {
    std::vector<MatchSummary> out;
    out.reserve(matches.size());
    // Documents that yield no summary are skipped, so the result can be shorter than the input and
    // its indexes need not line up with matches.
    for (const MatchDoc& doc : matches)
        if (auto s = report_summary(player, content, doc.root())) out.push_back(std::move(*s));
    return out;
}

}  // namespace analysis

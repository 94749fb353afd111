/*
 * Condenses a list of per-match summaries into the report's JSON. build_report aggregates the
 * whole list, derives the insights from that aggregate, and separately groups the same summaries
 * by map and by agent; the to_json methods fix the field names. List order matters: the loss
 * streak is counted from the front and the trend runs from back to front, so both assume that the
 * newest match comes first.
 */
#include "analysis/riot/report.h"

#include <algorithm>
#include <map>

#include "analysis/riot/insights.h"
#include "core/json_util.h"

namespace analysis {

namespace {

constexpr std::size_t kTopWeapons = 5;

// Halves round away from zero before the conversion, so 37.5 becomes 38.
std::int64_t round_to_int(double x) { return core::saturate_i64(core::round_half_away(x)); }
double as_double(std::int64_t x) { return static_cast<double>(x); }

// round(kills / max(deaths, 1) x 100) / 100, the K/D of a set of matches.
double kd_of(double kills, double deaths) { return core::round_half_away(kills / std::max(deaths, 1.0) * 100) / 100; }
// round(sum / n x 10) / 10, an average headshot rate to one decimal.
double one_decimal_avg(double sum, double n) { return core::round_half_away(sum / n * 10) / 10; }

// Adding 0 for an absent key still creates the entry, so after one summary the total has an entry
// for each of the four keys. Keys outside the list are ignored.
void add_counts(CountMap& total, const CountMap& add, const std::array<int, 4>& keys) {
    for (int key : keys) {
        auto it = add.find(key);
        total[key] += it == add.end() ? 0 : it->second;
    }
}

std::vector<TopWeapon> top_weapons(const std::vector<MatchSummary>& summaries, const ContentTables& content) {
    // Enumerated by weapon id, so equal totals come out in id order after the stable sort.
    std::map<std::string, std::int64_t> totals;
    for (const MatchSummary& s : summaries)
        for (const auto& [id, kills] : s.weapons) totals[id] += kills;
    std::vector<TopWeapon> out;
    out.reserve(totals.size());
    // Totals are kept per id, so two ids without a name in content become two separate "Unknown"
    // rows instead of one merged row.
    for (const auto& [id, kills] : totals) {
        auto name = content.weapons.find(id);
        out.push_back({name != content.weapons.end() ? name->second : std::string("Unknown"), kills});
    }
    std::stable_sort(out.begin(), out.end(), [](const TopWeapon& a, const TopWeapon& b) { return a.kills > b.kills; });
    if (out.size() > kTopWeapons) out.resize(kTopWeapons);
    return out;
}

const std::string& group_name(const MatchSummary& s, GroupField field) {
    return field == GroupField::map ? s.map : s.agent;
}

template <class T>
nlohmann::json json_array(const std::vector<T>& items) {
    nlohmann::json out = nlohmann::json::array();
    for (const T& item : items) out.push_back(item.to_json());
    return out;
}

}  // namespace

nlohmann::json EconEntry::to_json() const { return {{"rounds", rounds}, {"winRate", win_rate}, {"adr", adr}}; }

// With no rounds the rates keep their defaults and no division happens. For 8 rounds, 3 wins and
// 1130 damage, win_rate is 37.5 rounded to 38 and adr is 141.25 rounded to 141.
EconEntry econ_entry(std::int64_t rounds, std::int64_t wins, double damage) {
    EconEntry e;
    e.rounds = rounds;
    if (rounds > 0) {
        e.win_rate = round_to_int(as_double(wins) * 100 / as_double(rounds));
        e.adr = round_to_int(damage / as_double(rounds));
    }
    return e;
}

nlohmann::json TopWeapon::to_json() const { return {{"name", name}, {"kills", kills}}; }

nlohmann::json GroupEntry::to_json() const {
    return {{"name", name}, {"games", games}, {"wins", wins},    {"winRate", win_rate},
            {"acs", acs},   {"kd", kd},       {"hsPct", hs_pct}, {"adr", adr}};
}

nlohmann::json TrendPoint::to_json() const {
    return {{"acs", acs}, {"hs", hs}, {"kd", kd}, {"won", won}, {"map", map}, {"agent", agent}};
}

nlohmann::json ReportAggregate::to_json() const {
    nlohmann::json econ_json = nlohmann::json::object();
    for (EconClass c : kEconClasses) econ_json[std::string(econ_class_name(c))] = econ_of(c).to_json();
    return {
        {"games", games},
        {"winRate", win_rate},
        {"acs", acs},
        {"kast", kast},
        {"hsPct", hs_pct},
        {"adr", adr},
        {"kd", kd},
        {"openingWin", opening_win},
        {"fb", fb},
        {"fd", fd},
        {"tradedPct", traded_pct},
        {"clutchWon", clutch_won},
        {"clutchAtt", clutch_att},
        {"clutchBySizeWon", counts_object(clutch_by_size_won, kClutchSizeKeys)},
        {"clutchBySizeAtt", counts_object(clutch_by_size_att, kClutchSizeKeys)},
        {"mk", counts_object(mk, kMultiKillKeys)},
        {"topWeapons", json_array(top_weapons)},
        {"econ", std::move(econ_json)},
        {"lossStreak", loss_streak},
    };
}

// Needs at least one summary, because the averages divide by their number; build_report returns
// earlier for an empty list. acs, kast, hs_pct and adr are means of per-match values, so each
// match weighs the same, while kd, opening_win and traded_pct are ratios of pooled totals.
ReportAggregate aggregate_summaries(const std::vector<MatchSummary>& summaries, const ContentTables& content) {
    ReportAggregate agg;
    double wins = 0, fb = 0, fd = 0, traded = 0, deaths = 0, acs = 0, kast = 0, hs = 0, adr = 0, kills = 0,
           clutch_won = 0, clutch_att = 0;
    std::array<EconTotals, 3> econ{};
    for (const MatchSummary& s : summaries) {
        if (s.won) ++wins;
        fb += as_double(s.fb);
        fd += as_double(s.fd);
        traded += as_double(s.traded_deaths);
        deaths += as_double(s.deaths);
        acs += as_double(s.acs);
        kast += as_double(s.kast);
        hs += s.hs_pct;
        adr += as_double(s.adr);
        kills += s.kills;
        clutch_won += as_double(s.clutch_won);
        clutch_att += as_double(s.clutch_att);
        // An index stands for the same class in the summary, the totals and the aggregate, so the
        // three arrays must share one order.
        for (std::size_t c = 0; c < econ.size(); ++c) {
            econ[c].rounds += s.econ[c].rounds;
            econ[c].wins += s.econ[c].wins;
            econ[c].dmg += s.econ[c].dmg;
        }
        add_counts(agg.mk, s.mk, kMultiKillKeys);
        add_counts(agg.clutch_by_size_won, s.clutch_by_size_won, kClutchSizeKeys);
        add_counts(agg.clutch_by_size_att, s.clutch_by_size_att, kClutchSizeKeys);
    }

    const double n = as_double(static_cast<std::int64_t>(summaries.size()));
    agg.games = static_cast<std::int64_t>(summaries.size());
    agg.win_rate = round_to_int(wins * 100 / n);
    agg.acs = round_to_int(acs / n);
    agg.kast = round_to_int(kast / n);
    agg.hs_pct = one_decimal_avg(hs, n);
    agg.adr = round_to_int(adr / n);
    // Two matches with 20 kills to 10 deaths and 5 to 20 pool to 25/30, giving 0.83; averaging
    // their separate ratios would give about 1.13.
    agg.kd = kd_of(kills, deaths);
    // An fb of 3 and an fd of 5 give 37.5, rounded to 38; with both at 0 the result is 0 instead
    // of a division by zero.
    agg.opening_win = fb + fd > 0 ? round_to_int(fb * 100 / (fb + fd)) : 0;
    agg.fb = core::saturate_i64(fb);
    agg.fd = core::saturate_i64(fd);
    agg.traded_pct = deaths > 0 ? round_to_int(traded * 100 / deaths) : 0;
    agg.clutch_won = core::saturate_i64(clutch_won);
    agg.clutch_att = core::saturate_i64(clutch_att);
    agg.top_weapons = top_weapons(summaries, content);
    for (std::size_t c = 0; c < econ.size(); ++c) agg.econ[c] = econ_entry(econ[c].rounds, econ[c].wins, econ[c].dmg);
    // The index of the first win equals the number of matches before it that were not won: two
    // such matches and then a win give 2. With no win the search stops at end() and the whole list
    // counts.
    auto first_win = std::find_if(summaries.begin(), summaries.end(), [](const MatchSummary& s) { return s.won; });
    agg.loss_streak = static_cast<std::int64_t>(first_win - summaries.begin());
    return agg;
}

std::vector<GroupEntry> group_matches(const std::vector<MatchSummary>& summaries, GroupField field) {
    // Pointers avoid copying the summaries and stay valid because the list is not changed here. A
    // group exists only once it has a member, so the divisor g below is never 0.
    std::map<std::string, std::vector<const MatchSummary*>> groups;  // ascending byte-wise names
    for (const MatchSummary& s : summaries) groups[group_name(s, field)].push_back(&s);
    std::vector<GroupEntry> rows;
    rows.reserve(groups.size());
    for (const auto& [name, members] : groups) {
        double wins = 0, acs = 0, kills = 0, deaths = 0, hs = 0, adr = 0;
        for (const MatchSummary* s : members) {
            if (s->won) ++wins;
            acs += as_double(s->acs);
            kills += s->kills;
            deaths += as_double(s->deaths);
            hs += s->hs_pct;
            adr += as_double(s->adr);
        }
        const double g = as_double(static_cast<std::int64_t>(members.size()));
        GroupEntry row;
        row.name = name;
        row.games = static_cast<std::int64_t>(members.size());
        row.wins = core::saturate_i64(wins);
        row.win_rate = round_to_int(wins * 100 / g);
        row.acs = round_to_int(acs / g);
        row.kd = kd_of(kills, deaths);
        row.hs_pct = one_decimal_avg(hs, g);
        row.adr = round_to_int(adr / g);
        rows.push_back(std::move(row));
    }
    // Rows arrive in name order, and the stable sort keeps that order among groups with equal game
    // counts.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const GroupEntry& a, const GroupEntry& b) { return a.games > b.games; });
    return rows;
}

// agg is null, and trend, byMap and byAgent are absent, so a reader has to check games before
// using them.
nlohmann::json empty_report() {
    return {{"games", 0},
            {"matches", nlohmann::json::array()},
            {"agg", nullptr},
            {"insights", nlohmann::json::array({"No analyzable matches found for this account/region."})}};
}

nlohmann::json build_report(const std::vector<MatchSummary>& summaries, const ContentTables& content) {
    if (summaries.empty()) return empty_report();
    const ReportAggregate agg = aggregate_summaries(summaries, content);
    std::vector<TrendPoint> trend;
    trend.reserve(summaries.size());
    // The reverse walk puts the last summary first, so a newest-first list gives a trend that runs
    // forward in time.
    for (auto it = summaries.rbegin(); it != summaries.rend(); ++it)
        trend.push_back({it->acs, it->hs_pct, it->kd, it->won, it->map, it->agent});
    return {
        {"games", agg.games},
        {"matches", json_array(summaries)},
        {"agg", agg.to_json()},
        {"trend", json_array(trend)},
        {"byMap", json_array(group_matches(summaries, GroupField::map))},
        {"byAgent", json_array(group_matches(summaries, GroupField::agent))},
        {"insights", report_insights(agg)},
    };
}

// Starts from documents instead of summaries; both ways meet in the overload above, so their
// reports have the same shape.
nlohmann::json build_report(std::string_view player, const std::vector<MatchDoc>& matches,
                            const ContentTables& content) {
    return build_report(summary_step(player, content, matches), content);
}

}  // namespace analysis

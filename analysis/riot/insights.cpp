/*
 * Compares a report's aggregate figures with fixed thresholds and turns those that stand out into
 * ready-made remarks. Each rule in report_insights picks a text constant, fill puts the formatted
 * figures into it, and the result is appended to a JSON array in rule order. The headshot rate
 * keeps its decimal through shortest_decimal, while the other figures print as whole numbers.
 */
#include "analysis/riot/insights.h"

#include <charconv>
#include <initializer_list>
#include <string_view>

#include "core/json_util.h"

namespace analysis {

namespace {

// Each {} place takes one figure, in the order report_insights passes them, so rewording a text
// must keep their number and order.
constexpr std::string_view kHsLow =
    "Headshot % is {}% (aim for 20–30%). Place your crosshair at head height and pre-aim corners; play deathmatch to warm up.";
constexpr std::string_view kHsHigh = "Strong headshot % ({}%). Your crosshair placement is paying off.";
constexpr std::string_view kOpeningLost =
    "You lose most opening duels ({}% won). Either take safer angles/let teammates trade you, or refine your entry timing.";
constexpr std::string_view kOpeningWon = "You win most opening duels ({}%) — good entry impact.";
constexpr std::string_view kUntraded =
    "Only {}% of your deaths get traded — you're often dying isolated. Play closer to teammates so your deaths cost the enemy.";
constexpr std::string_view kKastLow =
    "KAST {}% (good is 65%+). You're not contributing to enough rounds — prioritise staying alive and trading.";
constexpr std::string_view kKastHigh = "KAST {}% — you impact most rounds.";
constexpr std::string_view kForceBuys =
    "Force-buy rounds win only {}% vs {}% on full buys — consider saving more to hit full buys together.";
constexpr std::string_view kAcsHigh = "ACS {} is well above average — strong overall impact.";
constexpr std::string_view kLossStreak =
    "{}-game losing streak. Consider a short break — tilted play compounds mistakes. Reset, re-warm, come back.";
constexpr std::string_view kClutchLow =
    "1v1 clutch rate is {}% — work on peeker's advantage and utility usage in close-round situations.";
constexpr std::string_view kBalanced = "Solid, balanced stats across the board — keep stacking reps.";

// Puts the figures into the "{}" places of a text, in order.
std::string fill(std::string_view text, std::initializer_list<std::string> figures) {
    std::string out;
    auto figure = figures.begin();
    for (std::size_t pos = 0; pos < text.size();) {
        // No further place, or no further figure, ends the loop with the rest of the text copied
        // as it is; surplus figures are dropped. For "{}% vs {}%" with 30 and 45 the passes append
        // "30", then "% vs " and "45", then the final "%".
        const std::size_t hole = text.find("{}", pos);
        if (hole == std::string_view::npos || figure == figures.end()) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, hole - pos));
        out.append(*figure++);
        pos = hole + 2;
    }
    return out;
}

std::string whole(double value) { return std::to_string(core::saturate_i64(value)); }
std::string whole(std::int64_t value) { return std::to_string(value); }

}  // namespace

std::string shortest_decimal(double value) {
    char buf[400];  // the longest fixed-form double is a little over 300 characters
    // Without a precision argument to_chars writes the shortest digits that read back equal, and
    // the fixed format rules out an exponent. It adds no terminating null, so res.ptr marks the
    // end.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    return std::string(buf, res.ptr);
}

nlohmann::json report_insights(const ReportAggregate& agg) {
    nlohmann::json out = nlohmann::json::array();
    auto add = [&out](std::string_view tag, std::string text) {
        out.push_back(nlohmann::json::array({std::string(tag), std::move(text)}));
    };
    const double hs = agg.hs_pct;
    const double ow = static_cast<double>(agg.opening_win);
    const double tp = static_cast<double>(agg.traded_pct);
    const double kast = static_cast<double>(agg.kast);
    const double acs = static_cast<double>(agg.acs);
    const double streak = static_cast<double>(agg.loss_streak);
    const double force_rounds = static_cast<double>(agg.econ_of(EconClass::force).rounds);
    const double force_rate = static_cast<double>(agg.econ_of(EconClass::force).win_rate);
    const double full_rate = static_cast<double>(agg.econ_of(EconClass::full).win_rate);
    auto count_at = [](const CountMap& m, int key) {
        auto it = m.find(key);
        return static_cast<double>(it == m.end() ? 0 : it->second);
    };
    const double att1 = count_at(agg.clutch_by_size_att, 1);
    const double won1 = count_at(agg.clutch_by_size_won, 1);

    // From 18 to 26 inclusive neither remark is added; 17.9 gives the low one with "17.9" in its
    // text.
    if (hs < 18) add("bad", fill(kHsLow, {shortest_decimal(hs)}));
    else if (hs > 26) add("good", fill(kHsHigh, {shortest_decimal(hs)}));

    if (ow < 45) add("bad", fill(kOpeningLost, {whole(ow)}));
    else if (ow > 55) add("good", fill(kOpeningWon, {whole(ow)}));

    if (tp < 35) add("warn", fill(kUntraded, {whole(tp)}));

    if (kast < 65) add("warn", fill(kKastLow, {whole(kast)}));
    else if (kast >= 72) add("good", fill(kKastHigh, {whole(kast)}));

    // The comparison needs at least four force-buy rounds and a gap of more than 8 points: 30
    // against 38 stays silent, 30 against 39 warns.
    if (force_rounds >= 4 && full_rate > force_rate + 8)
        add("warn", fill(kForceBuys, {whole(force_rate), whole(full_rate)}));

    if (acs >= 230) add("good", fill(kAcsHigh, {whole(acs)}));

    if (streak >= 3) add("bad", fill(kLossStreak, {whole(streak)}));

    // The minimum of three attempts also keeps the divisor above zero. One win in 3 gives 33.3,
    // rounded to 33, and warns; two in 5 give exactly 40 and do not.
    if (att1 >= 3) {
        const std::int64_t rate = core::saturate_i64(core::round_half_away(won1 * 100 / att1));
        if (rate < 40) add("warn", fill(kClutchLow, {whole(rate)}));
    }

    // Has to come last, since it depends on no earlier rule having added anything.
    if (out.empty()) add("good", std::string(kBalanced));
    return out;
}

}  // namespace analysis

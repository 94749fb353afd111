/*
 * Gets matches from a source or the cache and turns them into one report. run_analysis asks the
 * live client, then the web API, merges a success into the cache and reads the matches back from
 * there, so new and older matches take the same path to build_report. Without a source it uses the
 * saved matches of the cache's owner. Source failures are collected as notes, which end up in the
 * failure message or in offlineReason. Merging comes before reading because the web source
 * delivers only matches the cache lacks.
 */
#include "analysis/riot/pipeline.h"

#include <array>

#include "analysis/matchstore/match_cache.h"
#include "analysis/riot/report.h"
#include "analysis/riot/summary.h"
#include "analysis/valclient/client_source.h"
#include "platform/text.h"

#ifndef TSD_RIOT_PORTAL
#define TSD_RIOT_PORTAL "developer.riotgames.com"
#endif

namespace analysis {

using core::Json;

std::string WebApiSettings::default_riot_portal() { return TSD_RIOT_PORTAL; }

namespace {

constexpr std::array<const char*, 6> kRegions{"na", "eu", "ap", "kr", "latam", "br"};

// analyze_reason_code looks for "key was rejected" in this text, so rewording that part changes
// the logged code.
std::string rejected_key_note(const std::string& portal) {
    return "Riot API: your key was rejected — it has probably expired. Development keys last 24 hours: get a new "
           "one at " +
           portal + " and paste it in Setup.";
}

// Rejected key: tell the pages at once, then fail with the rejected-key text.
std::string reject_key(const std::function<void()>& key_rejected, const std::string& portal) {
    // An exception from the callback is swallowed, so the caller still gets the note that explains
    // the failure.
    if (key_rejected) {
        try {
            key_rejected();
        } catch (...) {
        }
    }
    return rejected_key_note(portal);
}

std::string join_notes(const std::vector<std::string>& notes) {
    std::string out;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        if (i) out += " | ";
        out += notes[i];
    }
    return out;
}

const std::string kLiveClientView = "\"Live client view\"";

// {"count": the player's matches the cache holds (entries with their files), "updatedAt": as
// stored (null when absent)}.
Json saved_summary(const Json& index, const std::string& player) {
    const Json* updated = core::find_member(index, "updatedAt");
    return {{"count", count_held(index, player)}, {"updatedAt", updated ? *updated : Json(nullptr)}};
}

}  // namespace

SourceOutcome download_from_web_api(const std::string& key, const std::string& riot_id, const std::string& region,
                                    std::size_t n, const std::function<void()>& key_rejected,
                                    const WebApiSettings& settings) {
    const std::string& portal = settings.portal;
    // The checks before the first request need no network, so a missing key, an unknown region or
    // a malformed ID costs no API call.
    if (key.empty()) return "Riot API: Add your Riot API key first (" + portal + ").";

    const std::string lower = platform::utf8_lower(region);
    bool known = false;
    for (const char* r : kRegions) known = known || lower == r;
    if (!known) return std::string("Riot API: Pick a region: na, eu, ap, kr, latam, br.");

    // Splits at the first '#', and both sides must be non-empty: "a#b#c" gives name "a" and tag
    // "b#c", while "#b" and "a#" are refused.
    const auto hash = riot_id.find('#');
    if (hash == std::string::npos || hash == 0 || hash + 1 == riot_id.size())
        return std::string("Riot API: Riot ID must look like Name#Tag.");
    const std::string name = riot_id.substr(0, hash), tag = riot_id.substr(hash + 1);

    // The account lookup goes to the routing value derived from the region; the match calls below
    // use the region itself.
    auto account =
        riot_get(account_routing(lower),
                 "/riot/account/v1/accounts/by-riot-id/" + encode_path_part(name) + "/" + encode_path_part(tag), key,
                 settings.api);
    if (account.error) {
        if (account.error->status == 401 || account.error->status == 403) return reject_key(key_rejected, portal);
        return "Riot API: " + account.error->message;
    }
    const Json* puuid = core::find_member(account.json, "puuid");
    if (!puuid || !puuid->is_string()) return std::string("Riot API: Couldn't resolve your Riot ID.");
    const std::string player = puuid->get<std::string>();

    auto list = riot_get(lower, "/val/match/v1/matchlists/by-puuid/" + player, key, settings.api);
    if (list.error) {
        // Unlike in the account call, 403 is not treated as a rejected key here: the same key has
        // just resolved the Riot ID, so key_rejected is not called and the note speaks of match
        // access instead.
        if (list.error->status == 401) return reject_key(key_rejected, portal);
        if (list.error->status == 403)
            return "Riot API: Your Riot key has no VALORANT match access (val-match). Resolving your Riot ID worked, "
                   "but match analysis needs a production key with VAL endpoints approved at " +
                   portal + ".";
        return "Riot API: " + list.error->message;
    }
    std::vector<std::string> ids;
    if (const Json* history = core::find_member(list.json, "history"); history && history->is_array()) {
        for (const Json& item : *history) {
            // Stops at n usable ids in list order; items without a string matchId do not use up a
            // place. A missing history leaves ids empty, which still counts as success.
            if (ids.size() >= n) break;
            const Json* id = core::find_member(item, "matchId");
            if (id && id->is_string()) ids.push_back(id->get<std::string>());
        }
    }

    SourceResult result{player, name + "#" + tag, "api", {}};
    for (const auto& id : ids) {
        // The result therefore carries only new documents, and is empty when everything listed is
        // already cached.
        if (match_is_cached(id)) continue;
        auto match = riot_get(lower, "/val/match/v1/matches/" + id, key, settings.api);
        if (match.error) continue;  // one match that fails to download is skipped
        result.matches.push_back(MatchDoc::from_json(match.json));
    }
    return result;
}

AnalysisOutcome run_analysis(const AnalysisRequest& req, const WebApiSettings& settings,
                             const GameServiceSettings& live) {
    const std::size_t n = req.count == 0 ? 10 : req.count;
    std::vector<std::string> notes;
    // The live client first, then the web API; each failure leaves its note.
    const auto download = [&](std::vector<std::string>& failures) -> std::optional<SourceResult> {
        if (req.saved_only) return std::nullopt;
        if (req.live_enabled) {
            auto outcome = download_from_client(req.region, n, live);
            // A success returns at once, so the web API is asked only when the live client is
            // disabled or has failed.
            if (auto* result = std::get_if<SourceResult>(&outcome)) return std::move(*result);
            failures.push_back(std::get<std::string>(outcome));
        }
        if (req.key) {
            auto outcome = download_from_web_api(*req.key, req.riot_id, req.region, n, req.key_rejected, settings);
            if (auto* result = std::get_if<SourceResult>(&outcome)) return std::move(*result);
            failures.push_back(std::get<std::string>(outcome));
        }
        return std::nullopt;
    };
    std::optional<SourceResult> source = download(notes);

    std::string player, data_source, riot_id;
    std::size_t fresh = 0;
    if (source) {
        merge_matches(source->matches, source->player, source->riot_id);
        player = source->player;
        data_source = source->data_source;
        fresh = source->matches.size();
        riot_id = source->riot_id.empty() ? req.riot_id : source->riot_id;
    } else {
        Json index = load_index();
        const Json* owner = core::find_member(index, "owner");
        // Visiting at most one match with an empty callback tests that the owner has a saved match
        // to read before the cache is chosen as the source.
        if (owner && owner->is_string() && visit_cached_matches(owner->get<std::string>(), 1, [](View) {}) > 0) {
            player = owner->get<std::string>();
            data_source = "saved";
            const Json* cached_id = core::find_member(index, "riotId");
            riot_id = cached_id && cached_id->is_string() && !cached_id->get_ref<const std::string&>().empty()
                          ? cached_id->get<std::string>()
                          : req.riot_id;
        } else if (req.saved_only) {
            // Asking for saved matches when there are none is a normal answer, not a failure. This
            // report has no "_matches", so the command logs that field as null.
            return {Json{{"games", 0}, {"matches", Json::array()}, {"agg", nullptr}, {"dataSource", "none"}}, {}};
        } else if (req.live_enabled) {
            return {std::nullopt, notes.empty() ? "Couldn't fetch matches." : join_notes(notes)};
        } else if (!req.key) {
            return {std::nullopt, "Add a Riot API key in Setup, or enable " + kLiveClientView +
                                      " to analyze your running game (no key needed)."};
        } else {
            return {std::nullopt, join_notes(notes) + "  →  Tip: enable " + kLiveClientView +
                                      " in Setup to analyze via your running Valorant client instead — no production "
                                      "key needed."};
        }
    }

    // Each cached match is summarised where it was read; no document outlives its summary.
    std::vector<MatchSummary> summaries;
    // Can run twice, so it empties the list first. It returns the visit's count, not the number of
    // summaries, which can be lower because report_summary may give none for a match.
    const auto summarise = [&] {
        summaries.clear();
        return visit_cached_matches(player, req.count, [&](View match) {
            if (auto s = report_summary(player, req.content, match)) summaries.push_back(std::move(*s));
        });
    };
    // Counted before reading, because the comparison below detects files lost during it: 8 held
    // before and 7 after starts a second download.
    const std::size_t held = source ? count_held(load_index(), player) : 0;
    std::size_t analysed = summarise();
    // A cached file found damaged while it was read is gone now; which matches to download was
    // decided from the files' metadata before, so download once more and the cache is whole
    // again after this analysis, not the next.
    if (source && count_held(load_index(), player) < held) {
        // Notes from the second attempt are dropped, since the first already supplied a result. A
        // result for a different player is not merged.
        std::vector<std::string> ignored;
        if (auto again = download(ignored); again && again->player == player) {
            merge_matches(again->matches, again->player, again->riot_id);
            fresh += again->matches.size();
            analysed = summarise();
        }
    }
    // The source succeeded but the cache gave nothing back, so the summaries come straight from
    // the downloaded documents.
    if (analysed == 0 && source) {
        summaries = summary_step(player, req.content, source->matches);
        analysed = source->matches.size();
    }

    Json report = build_report(summaries, req.content);
    report["riotId"] = riot_id;
    report["dataSource"] = data_source;
    report["saved"] = saved_summary(load_index(), player);
    report["newMatches"] = fresh;
    // Only a fallback the user did not ask for gets a reason. Notes are empty here when the live
    // client is disabled and there is no key.
    if (data_source == "saved" && !req.saved_only)
        report["offlineReason"] =
            notes.empty() ? "No Riot API key or live client to download new matches with." : join_notes(notes);
    report["_matches"] = analysed;
    return {std::move(report), {}};
}

}  // namespace analysis

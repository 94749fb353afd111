/*
 * Gathers a player's recent matches through the session of a running Riot Client. Control goes
 * from the lockfile to the entitlements, whose subject is the player id, then to one history
 * request and a details request for the ids that still need one. A failure up to the parsing of
 * the history reply ends the run with a note. After that point a failed match is passed over, so
 * an empty match list still counts as a result.
 */
#include "analysis/valclient/client_source.h"

#include <chrono>

#include "analysis/matchstore/match_cache.h"
#include "core/clock.h"
#include "core/event_log.h"

namespace analysis {

using core::Json;

std::vector<std::string> history_match_ids(const Json& history, std::size_t n) {
    std::vector<std::string> ids;
    const Json* list = core::find_member(history, "History");
    if (!list || !list->is_array()) return ids;
    for (const Json& entry : *list) {
        // The limit counts accepted ids, so entries without a text id use up none of it: with n =
        // 2, a list of A, a broken entry, B and C gives A and B.
        if (ids.size() >= n) break;
        const Json* id = core::find_member(entry, "MatchID");
        if (id && id->is_string()) ids.push_back(id->get<std::string>());
    }
    return ids;
}

SourceOutcome download_from_client(const std::string& region, std::size_t n, const GameServiceSettings& settings) {
    const auto lock = read_lockfile();
    if (!lock) {
        core::log_step("client:call", {{"kind", "lockfile"}, {"ok", false}});
        return std::string(kNoLockfileNote);
    }
    const auto entitlements = fetch_entitlements(*lock, settings.local_timeout);
    // The player id goes into the history path; a session whose id could change it is not usable.
    if (!entitlements || !valid_service_id(entitlements->subject)) {
        core::log_step("client:call", {{"kind", "entitlements"}, {"ok", false}});
        return std::string(kNoSessionNote);
    }

    const std::string origin = player_data_origin(settings.origins, shard_for_region(region));
    const auto version = fetch_client_version(settings.content_base, settings.timeout);
    const core::HttpHeaders headers = pvp_headers(*entitlements, version);
    const core::HttpClient client = remote_http_client(settings.timeout);

    core::HttpRequest history;
    // With n = 20 the query ends in endIndex=20; n is applied again to the reply, so a list longer
    // than asked for is cut.
    history.url =
        origin + "/match-history/v1/history/" + entitlements->subject + "?startIndex=0&endIndex=" + std::to_string(n);
    history.headers = headers;
    // The record goes out as soon as the reply's headers are in, before the body is read.
    bool logged = false;
    const auto start = std::chrono::steady_clock::now();
    // The callback refers to locals of this function and runs during send below; logged tells the
    // error path whether a record already went out, so one history call does not write two.
    history.on_head = [&](const core::HttpResponse& head) {
        logged = true;
        core::log_step("client:call", {{"kind", "history"},
                                       {"region", region},
                                       {"status", head.status},
                                       {"version", version.has_value()},
                                       {"ms", core::elapsed_ms(start, head.headers_at)}});
    };
    const core::HttpResult r = client.send(history);
    if (!r.ok()) {
        if (!logged)
            core::log_step("client:call", {{"kind", "history"},
                                           {"region", region},
                                           {"status", 0},
                                           {"error", core::to_string(core::http_error_kind(r.error()))},
                                           {"ms", core::elapsed_ms(start)}});
        return "Live client: " + r.error().message;
    }
    const int status = r.response.status;
    if (status < 200 || status > 299)
        return "Live client: Match-history request failed (" + std::to_string(status) +
               "). Check that your region in Setup matches this account.";
    // A body cut short (for example by the time limit) fails as the read failed.
    if (r.failure) return "Live client: " + r.failure->message;
    core::JsonBody body = core::parse_json_body(r.response);
    if (!body.value) return "Live client: " + body.error->message;

    const std::vector<std::string> ids = history_match_ids(*body.value, n);
    const auto loop_start = std::chrono::steady_clock::now();
    int last_status = 0;
    SourceResult result{entitlements->subject, "", "live", {}};
    for (const std::string& id : ids) {
        // An id that is no valid match id never reaches a request path; it is passed over.
        if (!valid_match_id(id) || match_is_cached(id)) continue;
        core::HttpResult d = client.get(origin + "/match-details/v1/matches/" + id, headers);
        if (!d.ok()) continue;
        // Keeps the status of the latest details request that got a reply: a 200 followed by a
        // connection error is still logged as 200, and 0 means that none got one.
        last_status = d.response.status;
        // Status and read failure are tested apart, because a 200 reply can still have lost part
        // of its body, and such a piece must not reach the parser.
        if (last_status < 200 || last_status > 299 || d.failure) continue;
        if (auto doc = MatchDoc::parse(std::move(d.response.body))) result.matches.push_back(std::move(*doc));
    }
    // Here count covers the listed ids and matches just the newly downloaded ones: five ids with
    // three cached and one refused give 5 and 1.
    core::log_step("client:call", {{"kind", "details"},
                                   {"count", ids.size()},
                                   {"matches", result.matches.size()},
                                   {"status", last_status},
                                   {"ms", core::elapsed_ms(loop_start)}});
    return result;
}

}  // namespace analysis

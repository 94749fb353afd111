/*
 * Sends one GET to a regional Riot host and turns the outcome into JSON or an error value.
 * riot_get joins routing value, domain and path into a URL, sends the key as a header, logs the
 * call and then sorts the outcome by whether a reply arrived and by its status. The routing and
 * encoding helpers are steps the caller runs first, since riot_get puts routing and path into the
 * URL as given.
 */
#include "analysis/riot/riot_api.h"

#include "core/clock.h"
#include "core/event_log.h"
#include "core/url.h"
#include "platform/text.h"

#ifndef TSD_RIOT_API_DOMAIN
// A build can define the macro itself to replace this default.
#define TSD_RIOT_API_DOMAIN "api.riotgames.com"
#endif

namespace analysis {

std::string default_riot_api_domain() { return TSD_RIOT_API_DOMAIN; }

core::HttpClient riot_http_client(std::chrono::milliseconds timeout) {
    core::HttpClientConfig config;
    config.total_timeout = timeout;
    return core::HttpClient(core::with_app_user_agent(config));
}

std::string endpoint_kind(std::string_view path) {
    // rfind with position 0 can match only at the start, so each test is a prefix test.
    if (path.rfind("/riot/account/", 0) == 0) return "account";
    if (path.rfind("/val/match/v1/matchlists/", 0) == 0) return "matchlist";
    if (path.rfind("/val/match/v1/matches/", 0) == 0) return "match";
    return "other";
}

std::string account_routing(std::string_view region) {
    const std::string r = platform::utf8_lower(region);
    if (r == "eu") return "europe";
    // Regions other than "eu", "ap" and "kr" fall through to "americas", an empty or unknown one
    // included.
    if (r == "ap" || r == "kr") return "asia";
    return "americas";
}

std::string match_routing(std::string_view region) { return platform::utf8_lower(region); }

std::string encode_path_part(std::string_view text) { return core::percent_encode(text); }

std::string riot_url(std::string_view routing, std::string_view path, std::string_view domain) {
    std::string url = "https://";
    url += routing;
    url += '.';
    url += domain;
    url += path;
    return url;
}

namespace {

// Each level is type-checked, so a null or oddly shaped body ends in the generic text, such as
// "Riot API error (503)".
std::string error_message(int status, const core::Json& body) {
    if (body.is_object()) {
        auto st = body.find("status");
        if (st != body.end() && st->is_object()) {
            auto msg = st->find("message");
            if (msg != st->end() && msg->is_string()) return msg->get<std::string>();
        }
    }
    return "Riot API error (" + std::to_string(status) + ")";
}

}  // namespace

RiotGetResult riot_get(std::string_view routing, std::string_view path, const std::string& key,
                       const RiotApiOptions& options) {
    const auto start = std::chrono::steady_clock::now();
    const core::HttpClient client = riot_http_client(options.timeout);
    const std::string kind = endpoint_kind(path);
    core::HttpResult r = client.get(riot_url(routing, path, options.domain), {{"X-Riot-Token", key}});

    RiotGetResult out;
    if (!r.ok()) {
        core::log_step("riot:call", {{"kind", kind},
                                     {"region", std::string(routing)},
                                     {"status", 0},
                                     {"error", core::to_string(core::http_error_kind(r.error()))},
                                     {"ms", core::elapsed_ms(start)}});
        out.error = RiotApiError{0, r.error().message};
        return out;
    }
    const int status = r.response.status;
    // The time ends at headers_at, so reading the body is not counted.
    core::log_step("riot:call", {{"kind", kind},
                                 {"region", std::string(routing)},
                                 {"status", status},
                                 {"ms", core::elapsed_ms(start, r.response.headers_at)}});
    // A body cut short (for example by the time limit) reads as not JSON.
    core::Json body;
    if (r.complete()) {
        if (auto parsed = core::parse_json(r.response.body)) body = std::move(*parsed);
    }
    // Success rests on the status alone: a 200 with a cut body is ok() with null json, which
    // callers must allow for.
    if (status >= 200 && status <= 299) {
        out.json = std::move(body);
        return out;
    }
    // Capped because a plain cast would wrap 65536 to 0, the value that means no reply arrived.
    out.error =
        RiotApiError{static_cast<std::uint16_t>(status > 0xFFFF ? 0xFFFF : status), error_message(status, body)};
    return out;
}

}  // namespace analysis

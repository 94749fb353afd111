/*
 * Maps a region to the service hosts and prepares the headers, client and small GET helpers used
 * to call them. Region lookups share one index, so the origin list and kGameRegions must keep the
 * same order. The GET helpers turn a failed request or an unusable body into nullopt, which leaves
 * the caller to decide what the absence means.
 */
#include "analysis/valclient/game_services.h"

#include "platform/text.h"

// The build settings; these defaults serve builds that do not set them.
#ifndef TSD_GLZ_ORIGIN_NA
#define TSD_GLZ_ORIGIN_NA "https://glz-na-1.na.a.pvp.net"
// Just the NA name is tested, so a build that sets it must set the other five origins as well.
#define TSD_GLZ_ORIGIN_LATAM "https://glz-latam-1.na.a.pvp.net"
#define TSD_GLZ_ORIGIN_BR "https://glz-br-1.na.a.pvp.net"
#define TSD_GLZ_ORIGIN_EU "https://glz-eu-1.eu.a.pvp.net"
#define TSD_GLZ_ORIGIN_AP "https://glz-ap-1.ap.a.pvp.net"
#define TSD_GLZ_ORIGIN_KR "https://glz-kr-1.kr.a.pvp.net"
#endif
#ifndef TSD_PD_ORIGIN_TEMPLATE
#define TSD_PD_ORIGIN_TEMPLATE "https://pd.{shard}.a.pvp.net"
#endif

namespace analysis {

using core::Json;

namespace {

// Index into kGameRegions; 0 ("na") for a region outside the table.
std::size_t region_index(std::string_view region) {
    // The table is in lower case, so the input is folded first: "LATAM" becomes index 1, which
    // gives the latam game-loop origin but the shard "na".
    const std::string lower = platform::utf8_lower(region);
    for (std::size_t i = 0; i < kGameRegions.size(); ++i)
        if (lower == kGameRegions[i].first) return i;
    return 0;
}

}  // namespace

GameServiceOrigins GameServiceOrigins::build_defaults() {
    return {{TSD_GLZ_ORIGIN_NA, TSD_GLZ_ORIGIN_LATAM, TSD_GLZ_ORIGIN_BR, TSD_GLZ_ORIGIN_EU, TSD_GLZ_ORIGIN_AP,
             TSD_GLZ_ORIGIN_KR},
            TSD_PD_ORIGIN_TEMPLATE};
}

std::string shard_for_region(std::string_view region) { return kGameRegions[region_index(region)].second; }

std::string game_loop_origin(const GameServiceOrigins& origins, std::string_view region) {
    return origins.game_loop[region_index(region)];
}

std::string player_data_origin(const GameServiceOrigins& origins, std::string_view shard) {
    std::string out = origins.player_data_template;
    const auto at = out.find("{shard}");
    // The 7 is the length of "{shard}", so a shard name of another length still fits; a template
    // without the placeholder is returned unchanged.
    if (at != std::string::npos) out.replace(at, 7, shard);
    return out;
}

bool valid_service_id(std::string_view id) {
    if (id.empty()) return false;
    // Plain range tests keep the result independent of the locale and turn down separators such as
    // / and ? as well as bytes outside ASCII.
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

core::HttpHeaders pvp_headers(const Entitlements& e, const std::optional<std::string>& version) {
    core::HttpHeaders candidates = {{"Authorization", "Bearer " + e.access_token},
                                    {"X-Riot-Entitlements-JWT", e.token},
                                    {"X-Riot-ClientPlatform", std::string(kClientPlatform)}};
    if (version) candidates.emplace_back("X-Riot-ClientVersion", *version);
    core::HttpHeaders out;
    for (auto& h : candidates)
        if (core::valid_header_value(h.second)) out.push_back(std::move(h));
    return out;
}

core::HttpClient remote_http_client(std::chrono::milliseconds timeout) {
    core::HttpClientConfig config;
    config.total_timeout = timeout;
    return core::HttpClient(config);
}

std::optional<std::string> fetch_client_version(const std::string& content_base, std::chrono::milliseconds timeout) {
    const core::HttpResult r = remote_http_client(timeout).get(content_base + "/v1/version");
    if (!r.complete()) return std::nullopt;
    const auto body = core::parse_json(r.response.body);
    if (!body) return std::nullopt;
    const Json* data = core::find_member(*body, "data");
    const Json* version = data ? core::find_member(*data, "riotClientVersion") : nullptr;
    if (!version || !version->is_string()) return std::nullopt;
    return version->get<std::string>();
}

std::optional<Json> remote_get(const core::HttpClient& client, const core::HttpHeaders& headers,
                               const std::string& url) {
    const core::HttpResult r = client.get(url, headers);
    // A JSON body on an error status is dropped here, unlike in fetch_client_version, which does
    // not look at the status.
    if (!r.complete() || r.response.status < 200 || r.response.status > 299) return std::nullopt;
    return core::parse_json(r.response.body);
}

}  // namespace analysis

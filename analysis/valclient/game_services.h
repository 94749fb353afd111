#pragma once
// Riot's game services, reached with the Riot Client's session: the player-data host of a shard
// (match history, match details, names) and the game-loop host of a region (the match in
// progress). Every failure is "nothing" for the caller; nothing here logs.
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/valclient/content.h"
#include "analysis/valclient/local_client.h"
#include "core/http_client.h"
#include "core/json_util.h"

namespace analysis {

inline constexpr std::chrono::milliseconds kRemoteTimeout{15000};

// The regions with a game-loop host of their own, and their shards.
inline constexpr std::array<std::pair<const char*, const char*>, 6> kGameRegions{
    {{"na", "na"}, {"latam", "na"}, {"br", "na"}, {"eu", "eu"}, {"ap", "ap"}, {"kr", "kr"}}};

// The "X-Riot-ClientPlatform" value: base64 of a fixed descriptor of a Windows PC (not this
// machine; the services expect it).
inline constexpr std::string_view kClientPlatform =
    "ewogICAgInBsYXRmb3JtVHlwZSI6ICJQQyIsCiAgICAicGxhdGZvcm1PUyI6ICJXaW5kb3dzIiwKICAgICJwbGF0Zm9ybU9TVmVyc2lvbiI6"
    "ICIxMC4wLjE5MDQyLjEuMjU2LjY0Yml0IiwKICAgICJwbGF0Zm9ybUNoaXBzZXQiOiAiVW5rbm93biIKfQ==";

// The hosts of the services; the defaults are this build's.
struct GameServiceOrigins {
    // Game-loop origin per region, in the order of kGameRegions.
    std::array<std::string, 6> game_loop;
    // Player-data origin with "{shard}" in place of the shard name.
    std::string player_data_template;

    static GameServiceOrigins build_defaults();
};

struct GameServiceSettings {
    GameServiceOrigins origins = GameServiceOrigins::build_defaults();
    // The content API, which also tells the current client version.
    std::string content_base = default_content_api_base();
    // The limit of each request to the game services and the content API...
    std::chrono::milliseconds timeout = kRemoteTimeout;
    // ...and of each to the Riot Client's local interface.
    std::chrono::milliseconds local_timeout = kLocalTimeout;
};

// "na", "eu", "ap" or "kr" for the region in any case; "na" for a region outside the table.
std::string shard_for_region(std::string_view region);
// The game-loop origin of the region in any case; that of "na" for a region outside the table.
std::string game_loop_origin(const GameServiceOrigins& origins, std::string_view region);
std::string player_data_origin(const GameServiceOrigins& origins, std::string_view shard);

// Whether an id from outside may go into a service path: ASCII letters, digits and hyphens only
// (real ids are UUIDs), so it cannot change the request.
bool valid_service_id(std::string_view id);

// "Authorization", "X-Riot-Entitlements-JWT", "X-Riot-ClientPlatform", then "X-Riot-ClientVersion"
// when a version is known; a value that cannot go into a header is left out.
core::HttpHeaders pvp_headers(const Entitlements& entitlements, const std::optional<std::string>& version);

// 15 s in all (unless given), certificates checked, no user agent.
core::HttpClient remote_http_client(std::chrono::milliseconds timeout = kRemoteTimeout);

// "data"."riotClientVersion" of the content API's /v1/version, whatever the status.
std::optional<std::string> fetch_client_version(const std::string& content_base = default_content_api_base(),
                                                std::chrono::milliseconds timeout = kRemoteTimeout);

// One GET; the body as JSON when the status is 2xx and the body parses, else nothing.
std::optional<core::Json> remote_get(const core::HttpClient& client, const core::HttpHeaders& headers,
                                     const std::string& url);

}  // namespace analysis

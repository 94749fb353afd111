#pragma once
// Riot's web API: the one place a request with the user's key is made. Every request builds its
// own client, sends one GET, writes one "riot:call" log record and never retries.
//
//   auto r = analysis::riot_get(analysis::account_routing("eu"),
//                               "/riot/account/v1/accounts/by-riot-id/" + analysis::encode_path_part(name) +
//                                   "/" + analysis::encode_path_part(tag),
//                               key);
//   if (r.error) note(r.error->status, r.error->message); else use(r.json);
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/http_client.h"
#include "core/json_util.h"

namespace analysis {

inline constexpr std::chrono::milliseconds kRiotTimeout{15000};

// The Riot web API domain of this build; each regional host is "<routing value>.<domain>".
std::string default_riot_api_domain();

struct RiotApiOptions {
    // May carry a port ("localhost:4431") so tests can point the client at a loopback fake.
    std::string domain = default_riot_api_domain();
    std::chrono::milliseconds timeout = kRiotTimeout;
};

// The failure of one request. `status` is 0 when no reply arrived; `message` never holds the key.
struct RiotApiError {
    std::uint16_t status = 0;
    std::string message;
};

struct RiotGetResult {
    // The reply body as JSON on success; null for a body that is not JSON.
    core::Json json;
    std::optional<RiotApiError> error;
    bool ok() const { return !error; }
};

// A new client with the web API's total time limit and the application user agent. Also used by
// the content tables.
core::HttpClient riot_http_client(std::chrono::milliseconds timeout = kRiotTimeout);

// The log kind of a request path: "account", "matchlist", "match" or "other".
std::string endpoint_kind(std::string_view path);

// Routing value of an account lookup: "europe", "asia" or "americas".
std::string account_routing(std::string_view region);
// Routing value of a match-list or match request: the lower-cased region.
std::string match_routing(std::string_view region);

// Percent-encodes a part of a request path taken from the user: letters, digits and "-._~" stay,
// every other byte becomes %XX with upper-case hex digits.
std::string encode_path_part(std::string_view text);

// "https://<routing>.<domain><path>".
std::string riot_url(std::string_view routing, std::string_view path, std::string_view domain);

// One GET with the key as "X-Riot-Token". A 2xx reply gives its JSON (null when not JSON); any
// other status or no reply gives RiotApiError. Writes "riot:call" {kind, region, status, ms}
// plus "error" when no reply arrived.
RiotGetResult riot_get(std::string_view routing, std::string_view path, const std::string& key,
                       const RiotApiOptions& options = {});

}  // namespace analysis

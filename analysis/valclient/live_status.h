#pragma once
// The state of the running game from the player's own VALORANT presence in the Riot Client's
// local chat interface, and the "client:status" record of its coarse changes.
//
// LiveStatus shapes: {"running": false}; {"running": false, "riotClient": true};
// {"running": true, "state", "inGame", "map", "queue", "scoreAlly", "scoreEnemy", "name", "puuid"}
// (and {"disabled": true} from the command while the live view is off).
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_util.h"

namespace analysis {

// The display name of a map path's last part ("/Game/Maps/Port/Port" gives "Icebox"); the part
// itself when it is not a known codename (compared exactly).
std::string map_display_name(std::string_view map_path);

// The status from the replies of /chat/v1/session and /chat/v4/presences (nothing: no reply).
core::Json presence_status(const std::optional<core::Json>& session, const std::optional<core::Json>& presences);

// Reads the lockfile and asks the Riot Client. Blocking (two local requests of at most 2.5 s).
core::Json read_presence();

// The key of the last "client:status" record, shared by every caller for the whole run.
struct LastClientStatus {
    std::mutex mu;
    std::string key;
};
LastClientStatus& last_client_status();

// "running|state|riotClient", as compared between polls.
std::string client_status_key(const core::Json& status);

// Writes "client:status" {"running", "state", "riotClient"} when the key changed since the last
// record; the comparison and the record happen under one lock.
void log_client_status(const core::Json& status);

}  // namespace analysis

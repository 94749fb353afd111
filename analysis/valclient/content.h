#pragma once
// The game content tables (agent, map and weapon display names) from the public content API,
// kept in the setting "valContent" for 7 days so the lists are downloaded at most once a week
// while the API answers. One fetch at a time runs per content API, and a fetch that brings
// nothing stores nothing and is not repeated for kContentRetryPause (in memory, on the process
// clock); meanwhile callers get the tables they have.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/content_tables.h"
#include "analysis/riot/riot_api.h"
#include "core/json_util.h"
#include "core/settings_store.h"

namespace analysis {

// A cached fetch is used while it is younger than this.
inline constexpr std::int64_t kContentMaxAgeMs = 604800000;

// After a fetch from a content API that brought nothing, the next one waits this long.
inline constexpr std::chrono::minutes kContentRetryPause{5};

// The content API's base URL of this build (an HTTPS origin).
std::string default_content_api_base();

struct ContentOptions {
    std::string base_url = default_content_api_base();
    std::chrono::milliseconds timeout = kRiotTimeout;
};

// {"agents": {...}, "maps": {...}, "weapons": {...}}, as stored under "data".
core::Json content_to_json(const ContentTables& tables);
// The reverse, leniently: a member that is not an object gives an empty table and a name that is
// not a text is left out, so readers fall back exactly as for an unknown id.
ContentTables content_from_json(const core::Json& data);

// True when `cached` is an object whose "at" is a non-negative JSON integer and `now` - "at"
// (0 when "at" lies in the future) is below 7 days.
bool content_cache_fresh(const core::Json& cached, std::int64_t now);

// One GET of a list URL; the reply's "data" array whatever the status, empty on any failure.
// Writes "riot:call" {kind: "content", ok, count, ms}.
std::vector<core::Json> fetch_content_list(const std::string& url, std::chrono::milliseconds timeout = kRiotTimeout);

// A list reply's "data" array; empty for a body that is not a JSON object with one.
std::vector<core::Json> content_list_from_body(std::string_view body);
// The tables from the three lists: entries with a text "uuid" (maps also by "mapUrl") and their
// "displayName", ids in lower case; anything else is passed over.
ContentTables content_tables_from_lists(const std::vector<core::Json>& agents, const std::vector<core::Json>& maps,
                                        const std::vector<core::Json>& weapons);

// The agents, maps and weapons lists, one after the other, flattened into the tables. Never fails.
ContentTables fetch_content_tables(const ContentOptions& options = {});

// The tables from a fresh "valContent", else fetched on the blocking pool and stored with the
// current time. When every list comes back empty nothing is stored and the stored tables (stale,
// or empty when there are none) are returned; the same, at once and without asking again, while
// another caller's fetch from the same base URL runs and within kContentRetryPause of one that
// brought nothing. Never fails.
ContentTables load_content(core::Store& store, const ContentOptions& options = {});

}  // namespace analysis

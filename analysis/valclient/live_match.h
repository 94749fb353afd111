#pragma once
// The roster of the match in progress from the game services, with the Riot Client's session:
// {"matchId", "map", "allies", "enemies"} (LivePlayer entries), or null when there is none.
#include <string>

#include "analysis/content_tables.h"
#include "analysis/valclient/game_services.h"
#include "core/json_util.h"

namespace analysis {

// The roster from the player's current match id (the one the match was fetched by), the
// core-game match reply, the names by subject and the own player id. Coaches are left out but
// count when the own team is looked for; incognito players get no name.
core::Json build_live_roster(const std::string& match_id, const core::Json& match, const core::Json& names_by_subject,
                             const std::string& own_id, const ContentTables& content);

// The names table of a name-service reply: subject -> entry (later entries replace earlier ones).
core::Json names_by_subject(const core::Json& reply);

// Lockfile, session, the own match, the match and the names; null at the first step that fails.
// Blocking.
core::Json fetch_live_match(const std::string& region, const ContentTables& content,
                            const GameServiceSettings& settings = {});

// The same, as the unit the callers run on the blocking pool (both arguments moved in).
core::Json live_match_task(std::string region, ContentTables content, GameServiceSettings settings = {});

}  // namespace analysis

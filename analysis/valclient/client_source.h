#pragma once
// Matches without a key: the Riot Client's session, then the game services' match history and
// match details. Writes "client:call" records; each failure is one "Live client: ..." note.
#include <cstddef>
#include <string>

#include "analysis/riot/pipeline.h"
#include "analysis/valclient/game_services.h"

namespace analysis {

inline constexpr const char* kNoLockfileNote =
    "Live client: Valorant / Riot Client isn't running — open it to analyze without a production API key.";
inline constexpr const char* kNoSessionNote =
    "Live client: Couldn't read your local Riot session — make sure you're fully logged into the Riot Client.";

// The player's newest `n` matches; cached ones are not downloaded again.
SourceOutcome download_from_client(const std::string& region, std::size_t n, const GameServiceSettings& settings = {});

// The first `n` "MatchID" texts of a history reply, in order.
std::vector<std::string> history_match_ids(const core::Json& history, std::size_t n);

}  // namespace analysis

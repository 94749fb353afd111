#pragma once
// One analysis: ask the sources of fresh matches in order, merge what came into the match cache,
// fall back to the cached matches, and build the report with its extras. Failures travel as notes
// ("Live client: ..." / "Riot API: ...") whose wording the analyze command's reason codes read.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "analysis/content_tables.h"
#include "analysis/match_doc.h"
#include "analysis/riot/riot_api.h"
#include "analysis/valclient/game_services.h"
#include "core/json_util.h"

namespace analysis {

struct AnalysisRequest {
    std::optional<std::string> key;
    std::string riot_id;
    std::string region;
    std::size_t count = 6;
    bool saved_only = false;
    bool live_enabled = false;
    ContentTables content;
    // Sends "riot:key-rejected" to every window.
    std::function<void()> key_rejected;
};

// What a source delivers when it succeeds.
struct SourceResult {
    std::string player;
    std::string riot_id;
    std::string data_source;
    std::vector<MatchDoc> matches;
};

// A source's outcome: its result, or the one note that says why it failed.
using SourceOutcome = std::variant<SourceResult, std::string>;

// Where the web API source sends its requests, and the portal its notes name.
struct WebApiSettings {
    RiotApiOptions api;
    std::string portal = default_riot_portal();
    static std::string default_riot_portal();
};

// The player's newest `n` matches through Riot's web API with the user's key; cached matches are
// not downloaded again.
SourceOutcome download_from_web_api(const std::string& key, const std::string& riot_id, const std::string& region,
                                    std::size_t n, const std::function<void()>& key_rejected,
                                    const WebApiSettings& settings = {});

// The report (with "_matches", which the command removes), or the failure message.
struct AnalysisOutcome {
    std::optional<core::Json> report;
    std::string failure;
};
AnalysisOutcome run_analysis(const AnalysisRequest& request, const WebApiSettings& settings = {},
                             const GameServiceSettings& live = {});

}  // namespace analysis

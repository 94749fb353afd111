#pragma once
// The analyze command: options, the user's Riot settings and key, the content tables, one analysis
// on the blocking pool and one "riot:analyze" record.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "analysis/riot/pipeline.h"
#include "analysis/valclient/content.h"
#include "core/json_util.h"
#include "core/settings_store.h"

namespace analysis {

struct AnalyzeOptions {
    bool saved_only = false;
    std::size_t count = 6;
};
AnalyzeOptions parse_analyze_options(const core::Json& opts);

// The log reason code of a failure message (first matching rule wins).
std::string analyze_reason_code(std::string_view message);

// Where the analysis reaches out; the defaults are the build's.
struct AnalyzeSettings {
    WebApiSettings web;
    ContentOptions content;
    GameServiceSettings live;
};

// Runs the command body; answers the report without "_matches", or throws core::CommandError with
// the message shown to the user.
core::Json riot_analyze(core::Store& store, const core::Json& opts, std::function<void()> key_rejected,
                        const AnalyzeSettings& settings = {});

}  // namespace analysis

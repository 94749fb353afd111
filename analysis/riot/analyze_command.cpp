/*
 * Turns one command call into one analysis: the caller's options, stored settings, key and content
 * tables are packed into a request, which runs on the blocking pool while this call waits for its
 * result. An outcome the task returns is logged once, before the report is handed back or the
 * failure is thrown. The failure text also decides the logged reason code, so the rules here
 * depend on the pipeline's wording.
 */
#include "analysis/riot/analyze_command.h"

#include <array>
#include <chrono>
#include <utility>

#include "core/clock.h"
#include "core/command_error.h"
#include "core/credentials.h"
#include "core/event_log.h"
#include "core/runtime.h"

namespace analysis {

using core::Json;

AnalyzeOptions parse_analyze_options(const Json& opts) {
    AnalyzeOptions o;
    if (!opts.is_object()) return o;
    const Json* saved = core::find_member(opts, "savedOnly");
    o.saved_only = saved && saved->is_boolean() && saved->get<bool>();
    // Only a JSON integer counts: 3.5, 7.0 written with a fraction, -1 and "7" give the default.
    const Json* count = core::find_member(opts, "count");
    // JSON parsed from text holds a non-negative integer as unsigned; the signed branch below
    // takes integers that code stored as signed. Both cap at 50, so 80 becomes 50, while 0 stays
    // 0.
    if (count && count->is_number_unsigned()) o.count = std::min<std::uint64_t>(count->get<std::uint64_t>(), 50);
    else if (count && count->is_number_integer() && count->get<std::int64_t>() >= 0)
        o.count = static_cast<std::size_t>(std::min<std::int64_t>(count->get<std::int64_t>(), 50));
    return o;
}

std::string analyze_reason_code(std::string_view m) {
    const auto has = [&](std::string_view s) { return m.find(s) != std::string_view::npos; };
    // Joined notes can hold several causes at once. A live client note followed by a rejected key
    // is logged as key-rejected, because this rule comes first.
    if (has("key was rejected")) return "key-rejected";
    if (has("no VALORANT match access")) return "no-val-access";
    if (has("Name#Tag")) return "riot-id-format";
    if (has("Couldn't resolve your Riot ID")) return "riot-id-unknown";
    // Must stay ahead of the live-client rule: the pipeline's no-key text also names "Live client
    // view" and would otherwise match there. rfind at position 0 accepts only the start of the
    // text.
    if (m.rfind("Add a Riot API key", 0) == 0) return "no-key";
    if (has("Live client") || has("Riot Client isn't running")) return "live-client";
    if (has("Match-history request failed")) return "history";
    return "other";
}

Json riot_analyze(core::Store& store, const Json& opts, std::function<void()> key_rejected,
                  const AnalyzeSettings& settings) {
    const AnalyzeOptions options = parse_analyze_options(opts);

    AnalysisRequest req;
    Json region = store.get("riotRegion", "na");
    req.region = region.is_string() ? region.get<std::string>() : "na";
    Json live = store.get("liveEnabled", false);
    req.live_enabled = live.is_boolean() && live.get<bool>();
    req.key = core::secret_get("riotKey");
    Json riot_id = store.get("riotId", "");
    req.riot_id = riot_id.is_string() ? riot_id.get<std::string>() : "";
    req.count = options.count;
    req.saved_only = options.saved_only;
    req.content = load_content(store, settings.content);
    req.key_rejected = std::move(key_rejected);

    const bool has_key = req.key.has_value();
    const auto start = std::chrono::steady_clock::now();
    // The lambda holds its own copy of the request, so req can still be read for the record below.
    auto task = core::runtime().blocking(
        [req, web = settings.web, live = settings.live] { return run_analysis(req, web, live); });
    AnalysisOutcome outcome;
    try {
        outcome = task.get();
    } catch (...) {
        // The task ended abnormally: no record, the runtime's description as the failure.
        throw core::CommandError(core::describe_task_failure(std::current_exception()));
    }

    Json record = {{"ok", outcome.report.has_value()},
                   {"count", req.count},
                   {"live", req.live_enabled},
                   {"hasKey", has_key},
                   {"region", req.region},
                   {"ms", core::elapsed_ms(start)}};
    if (!outcome.report) {
        record["why"] = analyze_reason_code(outcome.failure);
        core::log_step("riot:analyze", std::move(record));
        throw core::CommandError(outcome.failure);
    }
    Json& report = *outcome.report;
    const Json* matches = core::find_member(report, "_matches");
    const Json* source = core::find_member(report, "dataSource");
    record["matches"] = matches ? *matches : Json(nullptr);
    record["source"] = source ? *source : Json(nullptr);
    core::log_step("riot:analyze", std::move(record));
    // Erased only after the record has copied the value, since matches points into the report.
    report.erase("_matches");
    // report is a reference, so without the move the whole JSON tree would be copied.
    return std::move(report);
}

}  // namespace analysis

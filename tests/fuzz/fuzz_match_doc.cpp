// A match document from the web API through the reader, the per-match summary and the report;
// and its compact text as the match cache stores it, which must be nlohmann/json's for the same
// text to the byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "analysis/match_doc.h"
#include "analysis/riot/report.h"
#include "analysis/riot/summary.h"
#include "core/json_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto doc = analysis::MatchDoc::parse(text);
    if (!doc) return 0;
    std::string compact;
    if (doc->compact_text([](std::string_view) { return false; }, compact)) {
        const auto expected = core::parse_json(text);
        if (!expected || compact != core::dump_compact(*expected)) std::abort();
    }
    // The first listed player, as the analysis would ask for the account's own id.
    const analysis::View first = doc->root()["players"].at(0);
    const std::string player(analysis::player_id(first).value_or("nobody"));
    const analysis::ContentTables content{{{"agent", "Agent"}}, {{"/game/maps/a", "Map"}}, {{"weapon", "Gun"}}};
    (void)analysis::match_summary(player, doc->root(), content);
    const nlohmann::json report = analysis::build_report(player, {*doc}, content);
    // The report goes to the page as JSON text.
    (void)core::dump_compact(report);
    return 0;
}

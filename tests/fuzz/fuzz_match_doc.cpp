// A match document from the web API through the reader, the per-match summary and the report.
#include <cstddef>
#include <cstdint>
#include <string>

#include "analysis/match_doc.h"
#include "analysis/riot/report.h"
#include "analysis/riot/summary.h"
#include "core/json_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto doc = analysis::MatchDoc::parse(std::string(reinterpret_cast<const char*>(data), size));
    if (!doc) return 0;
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

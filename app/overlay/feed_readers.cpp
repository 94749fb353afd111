// The overlay feed's readers in the program: the Riot Client, the game services and the content
// tables; the events go to the overlay window only.
#include <string>
#include <utility>

#include "analysis/valclient/content.h"
#include "core/command_error.h"
#include "app/overlay/overlay.h"

namespace app {

OverlayFeedReaders program_feed_readers(Store& store, const platform::AppHandle& app) {
    OverlayFeedReaders r;
    r.region = [&store] {
        const Json region = store.get("riotRegion", "na");
        return region.is_string() ? region.get<std::string>() : std::string("na");
    };
    r.load_content = [&store] { return analysis::load_content(store); };
    // This build has no reader of the Riot Client: every pass fails its read and sends nothing.
    r.read_presence = []() -> Json { throw CommandError(kNotAvailable); };
    r.log_client_status = [](const Json&) {};
    r.live_match = [](std::string, analysis::ContentTables) { return Json(nullptr); };
    r.emit = [app](const std::string& event, const Json& payload) { emit_to_overlay(app, event, payload); };
    return r;
}

}  // namespace app

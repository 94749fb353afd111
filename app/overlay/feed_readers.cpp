// The overlay feed's readers in the program: the Riot Client, the game services and the content
// tables; the events go to the overlay window only.
#include <string>
#include <utility>

#include "analysis/valclient/content.h"
#include "analysis/valclient/live_match.h"
#include "analysis/valclient/live_status.h"
#include "app/overlay/overlay.h"

namespace app {

OverlayFeedReaders program_feed_readers(Store& store, const platform::AppHandle& app) {
    OverlayFeedReaders r;
    r.region = [&store] {
        const Json region = store.get("riotRegion", "na");
        return region.is_string() ? region.get<std::string>() : std::string("na");
    };
    r.load_content = [&store] { return analysis::load_content(store); };
    r.read_presence = [] { return analysis::read_presence(); };
    r.log_client_status = [](const Json& status) { analysis::log_client_status(status); };
    r.live_match = [](std::string region, analysis::ContentTables content) {
        return analysis::live_match_task(std::move(region), std::move(content));
    };
    r.emit = [app](const std::string& event, const Json& payload) { emit_to_overlay(app, event, payload); };
    return r;
}

}  // namespace app

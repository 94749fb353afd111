#pragma once
// The overlay window and its feed: the commands that show, hide and query the `overlay` window,
// and the background task that, while the overlay is shown, sends it the game state every pass
// ("overlay:state") and, during a match, the roster ("overlay:data").
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "analysis/content_tables.h"
#include "app/dispatcher.h"

namespace app {

inline constexpr const char* kOverlayLabel = "overlay";
inline constexpr std::chrono::milliseconds kOverlayFeedPause{8000};

// Set while the overlay is shown; a feed runs its next pass only while it is set.
std::atomic<bool>& overlay_feed_running();
// Set while a feed task exists. A show that sets it by an exchange that returns false starts the
// feed; a feed that finds the overlay hidden clears it and ends. So hiding and showing again
// within one pass keeps the one feed, and a show after it ended starts the next.
std::atomic<bool>& overlay_feed_alive();

// The overlay window as the commands see it; every call may fail quietly.
class OverlayWindow {
public:
    virtual ~OverlayWindow() = default;
    virtual bool exists() = 0;
    virtual bool is_visible() = 0;
    virtual void show() = 0;  // without giving it the focus
    virtual void hide() = 0;
    virtual void set_click_through() = 0;
};

// The commands over a window; `start_feed` starts one feed task (not awaited).
Json overlay_toggle(OverlayWindow& window, const std::function<void()>& start_feed);
bool overlay_is_open(OverlayWindow& window);
void overlay_close(OverlayWindow& window);

// {"inGame", "map", "scoreAlly", "scoreEnemy", "state"} from a LiveStatus: present values as they
// are, else false, "", null, null and "off".
Json overlay_state_payload(const Json& status);

// What the feed reads and where it sends. The blocking reads run on the runtime's blocking pool;
// one that throws counts as a failed read.
struct OverlayFeedReaders {
    std::function<std::string()> region;
    std::function<analysis::ContentTables()> load_content;
    std::function<Json()> read_presence;
    std::function<void(const Json&)> log_client_status;
    std::function<Json(std::string region, analysis::ContentTables content)> live_match;
    std::function<void(const std::string& event, const Json& payload)> emit;
};

// One pass after another, the first at once, each followed by the 8 s pause on the process clock;
// returns at the start of the first pass that finds overlay_feed_running clear. The caller has
// set overlay_feed_alive.
void overlay_feed(const OverlayFeedReaders& readers);

// The program's readers: the Riot Client, the game services and the content tables, with the
// events going to the overlay window only.
OverlayFeedReaders program_feed_readers(Store& store, const platform::AppHandle& app);

// Sends one event to the `overlay` window only; a failure is ignored.
void emit_to_overlay(const platform::AppHandle& app, const std::string& event, const Json& payload);

Json cmd_overlay_toggle(CommandContext& ctx, const std::vector<Json>& args);
Json cmd_overlay_is_open(CommandContext& ctx, const std::vector<Json>& args);
Json cmd_overlay_close(CommandContext& ctx, const std::vector<Json>& args);

}  // namespace app

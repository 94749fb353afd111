#include "app/overlay/overlay.h"

#include <exception>
#include <optional>
#include <utility>

#include "app/strafe/strafe.h"
#include "core/clock.h"
#include "core/event_log.h"
#include "core/runtime.h"

namespace app {

namespace {

// The shell's window labelled "overlay".
class ShellOverlayWindow final : public OverlayWindow {
public:
    explicit ShellOverlayWindow(const platform::AppHandle& app) : app_(app) {}
    bool exists() override { return app_.exists(kOverlayLabel); }
    bool is_visible() override { return app_.is_visible(kOverlayLabel); }
    void show() override { app_.show(kOverlayLabel); }
    void hide() override { app_.hide(kOverlayLabel); }
    void set_click_through() override { app_.set_ignore_cursor_events(kOverlayLabel, true); }

private:
    const platform::AppHandle& app_;
};

// Runs `fn` on the blocking pool and waits for it; nothing when it ends without a value.
template <class F>
auto blocking_value(F fn) -> std::optional<decltype(fn())> {
    try {
        return core::runtime().blocking(std::move(fn)).get();
    } catch (...) {
        return std::nullopt;
    }
}

Json value_or(const Json& status, const char* key, Json fallback) {
    if (!status.is_object()) return fallback;
    auto it = status.find(key);
    return it == status.end() ? fallback : *it;
}

void feed_pass(const OverlayFeedReaders& readers) {
    const std::string region = readers.region();
    analysis::ContentTables content = readers.load_content();
    std::optional<Json> status = blocking_value([&readers] { return readers.read_presence(); });
    if (!status) return;
    readers.log_client_status(*status);
    const Json state = overlay_state_payload(*status);
    readers.emit(kEventOverlayState, state);
    if (state["inGame"] != true) return;
    std::optional<Json> roster = blocking_value(
        [&readers, region, content]() mutable { return readers.live_match(std::move(region), std::move(content)); });
    if (roster && !roster->is_null()) readers.emit(kEventOverlayData, *roster);
}

}  // namespace

std::atomic<bool>& overlay_feed_running() {
    static std::atomic<bool> running{false};
    return running;
}

std::atomic<bool>& overlay_feed_alive() {
    static std::atomic<bool> alive{false};
    return alive;
}

Json overlay_toggle(OverlayWindow& window, const std::function<void()>& start_feed) {
    if (!window.exists()) return {{"visible", false}};
    const bool was_visible = window.is_visible();
    core::log_step("overlay:toggle", {{"visible", !was_visible}});
    if (was_visible) {
        window.hide();
        overlay_feed_running().store(false);
        set_overlay_monitoring(false);
        return {{"visible", false}};
    }
    // Click-through before the first frame is drawn, so the shown overlay never takes a click.
    window.set_click_through();
    window.show();
    set_overlay_monitoring(true);
    overlay_feed_running().store(true);
    // A feed that has not yet noticed an earlier hide simply carries on: only one ever runs.
    if (!overlay_feed_alive().exchange(true)) start_feed();
    return {{"visible", true}};
}

bool overlay_is_open(OverlayWindow& window) { return window.exists() && window.is_visible(); }

void overlay_close(OverlayWindow& window) {
    if (window.exists()) window.hide();
    overlay_feed_running().store(false);
    set_overlay_monitoring(false);
}

Json overlay_state_payload(const Json& status) {
    const Json in_game = value_or(status, "inGame", false);
    Json out = Json::object();
    out["inGame"] = in_game.is_boolean() ? in_game : Json(false);
    out["map"] = value_or(status, "map", "");
    out["scoreAlly"] = value_or(status, "scoreAlly", nullptr);
    out["scoreEnemy"] = value_or(status, "scoreEnemy", nullptr);
    out["state"] = value_or(status, "state", "off");
    return out;
}

void overlay_feed(const OverlayFeedReaders& readers) {
    for (;;) {
        if (!overlay_feed_running().load()) {
            overlay_feed_alive().store(false);
            // A show between the check and the release found this feed alive and started none:
            // this one carries on unless that show started a new one meanwhile.
            if (!overlay_feed_running().load() || overlay_feed_alive().exchange(true)) return;
        }
        try {
            feed_pass(readers);
        } catch (...) {
            // A read that fails outside the pool only cuts this pass short; the feed stops only
            // when the overlay is hidden.
        }
        blocking_value([] {
            core::sleep_for(kOverlayFeedPause);
            return true;
        });
    }
}

void emit_to_overlay(const platform::AppHandle& app, const std::string& event, const Json& payload) {
    try {
        app.emit_to(kOverlayLabel, event, payload);
    } catch (const std::exception&) {
        // A lost update is replaced by the next pass.
    }
}

Json cmd_overlay_toggle(CommandContext& ctx, const std::vector<Json>&) {
    ShellOverlayWindow window(ctx.app);
    Store* store = ctx.store;
    const platform::AppHandle app = ctx.app;
    return overlay_toggle(window, [store, app] {
        core::runtime().spawn([store, app] { overlay_feed(program_feed_readers(*store, app)); });
    });
}

Json cmd_overlay_is_open(CommandContext& ctx, const std::vector<Json>&) {
    ShellOverlayWindow window(ctx.app);
    return overlay_is_open(window);
}

Json cmd_overlay_close(CommandContext& ctx, const std::vector<Json>&) {
    ShellOverlayWindow window(ctx.app);
    overlay_close(window);
    return nullptr;
}

}  // namespace app

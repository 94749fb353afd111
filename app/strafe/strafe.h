#pragma once
// The counter-strafe monitor: times the first left click after an A/D direction switch, sorts it
// into early, ideal or late, counts panic double-taps and keeps the last 200 measured delays.
// Two users switch it on and off independently: the Monitor view (strafe_start / strafe_stop)
// and the overlay's strafe coach (set_overlay_monitoring); it runs while either is on.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "platform/input_listener.h"

namespace app {

inline constexpr std::uint64_t kSwitchWindowMs = 160;  // a press this soon after the other key's release
inline constexpr std::uint64_t kEarlyBelowMs = 65;
inline constexpr std::uint64_t kIdealUpToMs = 220;
inline constexpr std::uint64_t kMeasureUpToMs = 600;
inline constexpr std::uint64_t kPanicBelowMs = 80;
inline constexpr std::size_t kKeptSamples = 200;
inline constexpr std::size_t kKeptSessions = 20;

struct StrafeSample {
    std::uint64_t delta = 0;
    const char* result = "";  // "early", "ideal" or "late"
};

// Times are Unix milliseconds; "never" is 0.
struct StrafeState {
    bool running = false;
    std::uint64_t session_start = 0;
    std::uint64_t session_length = 0;
    std::int64_t switches = 0, early = 0, ideal = 0, late = 0, no_switch = 0, panic = 0, total_clicks = 0;
    std::optional<std::int64_t> average_delay;
    std::optional<std::uint64_t> pending_switch;
    std::deque<StrafeSample> samples;  // oldest first
    std::uint64_t samples_sum = 0;
    bool a_held = false, d_held = false;
    std::uint64_t a_released_at = 0, d_released_at = 0;
    std::uint64_t last_click_at = 0;
};

// One monitor: its state under one lock and the two activity flags. The program has one
// (init_strafe_state); tests make their own with an event sink of their own.
class StrafeMonitor {
public:
    // Receives each event's name and payload; a throw is ignored.
    using Emit = std::function<void(const std::string& event, const Json& payload)>;
    explicit StrafeMonitor(Emit emit);

    // The listener's entry, for every observed key and button event.
    void on_input_event(platform::InputKind kind);

    // The last of the two users to switch off (strafe_stop, or the overlay's coach going off)
    // closes the session, once, and sends its final snapshot, so the page that did not ask for
    // the end learns of it; the ticker sends no more after it.
    Json strafe_start();
    Json strafe_stop();
    Json strafe_get_stats();
    // The overlay's strafe coach; logs nothing.
    void set_overlay_monitoring(bool on);
    // One pass of the ticker: the snapshot goes out while either flag is set.
    void tick();
    // Sends the snapshot as kEventStrafeUpdate then kEventOverlayStrafe.
    void emit_strafe(const Json& snapshot) const;

    std::atomic<bool> strafe_monitor_active{false};
    std::atomic<bool> strafe_overlay_active{false};

private:
    void session_reset();  // caller holds mu_
    bool session_close();  // caller holds mu_; false when no session was open

    Emit emit_;
    // Held from taking a snapshot that goes out to sending it (taken before mu_), so snapshots
    // leave in the order they were taken: none of a running session after its final one.
    std::mutex send_mu_;
    mutable std::mutex mu_;
    StrafeState state_;
};

// The snapshot of `s` at `now_ms` (the caller holds the state's lock).
Json strafe_snapshot(const StrafeState& s, std::int64_t now_ms);

// The program's monitor, made on first use; its events go through the application handle once
// the setup step has kept it, and nowhere before.
StrafeMonitor& init_strafe_state();

// Turns the overlay's use of the program's monitor on or off (the overlay commands).
void set_overlay_monitoring(bool on);

// Ticker body: once a second, a snapshot while the monitor runs. Returns only when `stop` is set
// (the program's ticker never sets it).
void run_strafe_ticker(StrafeMonitor& monitor, const std::atomic<bool>& stop);

// "strafeSessions" after saving `summary`: newest first, at most 20; a stored value that is not
// an array comes back unchanged.
Json sessions_with(Json stored, Json summary);

Json cmd_strafe_start(CommandContext& ctx, const std::vector<Json>& args);
Json cmd_strafe_stop(CommandContext& ctx, const std::vector<Json>& args);
Json cmd_strafe_get_stats(CommandContext& ctx, const std::vector<Json>& args);
Json cmd_strafe_save_session(CommandContext& ctx, const std::vector<Json>& args);
Json cmd_strafe_get_history(CommandContext& ctx, const std::vector<Json>& args);

// Start-up: the input-listener thread, then the strafe ticker thread.
void start_monitor_threads();

}  // namespace app

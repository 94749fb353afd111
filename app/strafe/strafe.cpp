/*
 * Times the first left click after an A/D direction switch and publishes the running counts as
 * JSON snapshots. The listener thread feeds key and button events into one shared StrafeState,
 * where press() notes a switch and click() measures the delay from it. A measured click sends a
 * snapshot at once, and a ticker thread sends one each second while a flag is on. mu_ guards the
 * state, while send_mu_, taken first, keeps outgoing snapshots in order. The commands start, stop
 * and read the session and keep a short history in the settings store.
 */
#include "app/strafe/strafe.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "app/startup.h"
#include "core/clock.h"
#include "core/event_log.h"

namespace app {

namespace {

using platform::InputKind;

// A difference of two clock readings; a clock that stepped back counts as no time.
std::uint64_t since(std::uint64_t t, std::uint64_t earlier) { return t >= earlier ? t - earlier : 0; }

std::uint64_t now_u64() { return static_cast<std::uint64_t>(core::now_ms()); }

// Both ideal bounds are inclusive: 64 is early, 65 and 220 are ideal, 221 is late. click() has
// already turned away delays above 600, so late means 221 to 600.
const char* class_of(std::uint64_t delta) {
    if (delta < kEarlyBelowMs) return "early";
    if (delta <= kIdealUpToMs) return "ideal";
    return "late";
}

void press(StrafeState& s, bool& held, std::uint64_t other_released_at, bool other_held, std::uint64_t t) {
    if (held) return;  // auto-repeat
    // With D released at 1000, an A press at 1160 is a switch and one at 1161 is not. A release
    // time of 0 lies far outside the window, so the first key of a session is no switch. A newer
    // switch replaces one not yet measured.
    if (other_held || since(t, other_released_at) <= kSwitchWindowMs) {
        s.pending_switch = t;
        ++s.switches;
    }
    held = true;
}

// A left click; returns whether it was measured against a switch.
bool click(StrafeState& s, std::uint64_t t) {
    ++s.total_clicks;
    // Clicks at 1000 and 1079 count as panic, 1000 and 1080 do not. This is counted apart from the
    // sorting below, which puts each click in exactly one of early, ideal, late or no_switch.
    if (s.last_click_at != 0 && since(t, s.last_click_at) < kPanicBelowMs) ++s.panic;
    s.last_click_at = t;
    const std::uint64_t d = s.pending_switch ? since(t, *s.pending_switch) : 0;
    // A click that comes too late leaves the pending switch in place; the next switch overwrites
    // it.
    if (!s.pending_switch || d > kMeasureUpToMs) {
        ++s.no_switch;
        return false;
    }
    const char* result = class_of(d);
    // The counter is chosen by the first letter of class_of's text, so those three words must keep
    // different initials.
    ++(result[0] == 'e' ? s.early : result[0] == 'i' ? s.ideal : s.late);
    s.samples.push_back({d, result});
    s.samples_sum += d;
    // samples_sum must always equal the sum of the kept deltas, so the oldest is subtracted before
    // it is dropped. The average thus covers the last 200 samples, while the counters cover the
    // whole session.
    if (s.samples.size() > kKeptSamples) {
        s.samples_sum -= s.samples.front().delta;
        s.samples.pop_front();
    }
    // Deltas are never negative, so halves away from zero is halves upward.
    const std::uint64_t n = s.samples.size();
    // Integer rounding: deltas 100 and 101 give (2 * 201 + 2) / 4 = 101.
    s.average_delay = static_cast<std::int64_t>((2 * s.samples_sum + n) / (2 * n));
    // One switch measures one click; a second click after it counts as no_switch.
    s.pending_switch.reset();
    return true;
}

}  // namespace

// avgDelta is null until a click has been measured. sessionMs grows with now_ms while the session
// runs and is the stored length afterwards.
Json strafe_snapshot(const StrafeState& s, std::int64_t now_ms) {
    Json samples = Json::array();
    for (const auto& x : s.samples) samples.push_back({{"delta", x.delta}, {"result", x.result}});
    const std::uint64_t now = now_ms > 0 ? static_cast<std::uint64_t>(now_ms) : 0;
    return {
        {"avgDelta", s.average_delay ? Json(*s.average_delay) : Json(nullptr)},
        {"clicks", {{"early", s.early}, {"ideal", s.ideal}, {"late", s.late}, {"noSwitch", s.no_switch}}},
        {"deltaSamples", std::move(samples)},
        {"panic", s.panic},
        {"running", s.running},
        {"sessionMs", s.running ? since(now, s.session_start) : s.session_length},
        {"sessionStart", s.session_start},
        {"switches", s.switches},
        {"totalClicks", s.total_clicks},
    };
}

StrafeMonitor::StrafeMonitor(Emit emit) : emit_(std::move(emit)) {}

void StrafeMonitor::on_input_event(InputKind kind) {
    if (!strafe_monitor_active.load() && !strafe_overlay_active.load()) return;
    // Read before either lock is taken, so waiting for a lock does not lengthen the measured
    // delay.
    const std::uint64_t t = now_u64();
    Json snapshot;
    // Declared outside the inner block so that it is still held at emit_strafe, after mu_ has been
    // released. Key events never send, so they do not wait for a send in progress.
    std::unique_lock<std::mutex> sending(send_mu_, std::defer_lock);
    if (kind == InputKind::LeftPress) sending.lock();  // a click may send a snapshot
    {
        std::lock_guard<std::mutex> lock(mu_);
        StrafeState& s = state_;
        // The flags were read without the lock: the session may have closed since, and a closed
        // session keeps the counts its final snapshot showed.
        if (!s.running) return;
        switch (kind) {
            case InputKind::APress: press(s, s.a_held, s.d_released_at, s.d_held, t); break;
            case InputKind::DPress: press(s, s.d_held, s.a_released_at, s.a_held, t); break;
            case InputKind::ARelease:
                s.a_held = false;
                s.a_released_at = t;
                break;
            case InputKind::DRelease:
                s.d_held = false;
                s.d_released_at = t;
                break;
            case InputKind::LeftPress:
                // An unmeasured click sends nothing itself; its counts show in the next snapshot.
                if (!click(s, t)) return;
                snapshot = strafe_snapshot(s, static_cast<std::int64_t>(t));
                break;
            case InputKind::Other: return;
        }
    }
    if (!snapshot.is_null()) emit_strafe(snapshot);
}

// Replaces the whole state, so held keys, a pending switch and the samples are forgotten along
// with the counters.
void StrafeMonitor::session_reset() {
    StrafeState fresh;
    fresh.session_start = now_u64();
    fresh.running = true;
    state_ = std::move(fresh);
}

bool StrafeMonitor::session_close() {
    // A closed session keeps the length it had when it ended.
    if (!state_.running) return false;
    state_.session_length = since(now_u64(), state_.session_start);
    state_.running = false;
    return true;
}

Json StrafeMonitor::strafe_start() {
    core::log_step("monitor:start");
    std::lock_guard<std::mutex> lock(mu_);
    // Starting resets even a session the overlay has running, since both users share one state.
    session_reset();
    strafe_monitor_active.store(true);
    return strafe_snapshot(state_, core::now_ms());
}

Json StrafeMonitor::strafe_stop() {
    core::log_step("monitor:stop");
    // Cleared before waiting for send_mu_: a tick that gets the lock later sees the flag off and,
    // unless the overlay is on, sends nothing.
    strafe_monitor_active.store(false);
    Json snapshot;
    bool closed = false;
    std::lock_guard<std::mutex> sending(send_mu_);
    {
        std::lock_guard<std::mutex> lock(mu_);
        // While the overlay is still on, the session goes on and the returned snapshot shows it
        // running. A repeated stop closes nothing and so emits nothing.
        if (!strafe_overlay_active.load()) closed = session_close();
        snapshot = strafe_snapshot(state_, core::now_ms());
    }
    if (closed) emit_strafe(snapshot);
    return snapshot;
}

Json StrafeMonitor::strafe_get_stats() {
    std::lock_guard<std::mutex> lock(mu_);
    return strafe_snapshot(state_, core::now_ms());
}

void StrafeMonitor::set_overlay_monitoring(bool on) {
    if (on) {
        // Joining a session the Monitor view has started keeps its counts; only the first user
        // resets.
        if (!strafe_monitor_active.load() && !strafe_overlay_active.load()) {
            std::lock_guard<std::mutex> lock(mu_);
            session_reset();
        }
        strafe_overlay_active.store(true);
        return;
    }
    strafe_overlay_active.store(false);
    if (strafe_monitor_active.load()) return;
    Json snapshot;
    std::lock_guard<std::mutex> sending(send_mu_);
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!session_close()) return;
        snapshot = strafe_snapshot(state_, core::now_ms());
    }
    emit_strafe(snapshot);
}

void StrafeMonitor::tick() {
    // Asked under send_mu_: a session that just ended has sent its final snapshot, and no other.
    std::lock_guard<std::mutex> sending(send_mu_);
    if (!strafe_monitor_active.load() && !strafe_overlay_active.load()) return;
    Json snapshot;
    {
        std::lock_guard<std::mutex> lock(mu_);
        snapshot = strafe_snapshot(state_, core::now_ms());
    }
    emit_strafe(snapshot);
}

// The try sits inside the loop, so a failure on the first event does not keep the second from
// being sent.
void StrafeMonitor::emit_strafe(const Json& snapshot) const {
    for (const char* event : {kEventStrafeUpdate, kEventOverlayStrafe}) {
        try {
            emit_(event, snapshot);
        } catch (...) {
            // A window that cannot take the event misses this snapshot; the next one follows.
        }
    }
}

StrafeMonitor& init_strafe_state() {
    // Never destroyed: the listener and ticker threads use it until the process is gone.
    static StrafeMonitor* monitor = new StrafeMonitor([](const std::string& event, const Json& payload) {
        if (const platform::AppHandle* app = app_handle(); app && app->valid()) app->emit(event, payload);
    });
    return *monitor;
}

void set_overlay_monitoring(bool on) { init_strafe_state().set_overlay_monitoring(on); }

// The flag is tested again after the pause, so a stop set during it prevents one more snapshot;
// returning can take about a second.
void run_strafe_ticker(StrafeMonitor& monitor, const std::atomic<bool>& stop) {
    while (!stop.load()) {
        core::sleep_for(std::chrono::seconds(1));
        if (stop.load()) return;
        monitor.tick();
    }
}

Json sessions_with(Json stored, Json summary) {
    if (!stored.is_array()) return stored;
    stored.insert(stored.begin(), std::move(summary));
    // Trimmed after the insert: 20 stored sessions become 21 and the one at index 20, the oldest,
    // goes.
    if (stored.size() > kKeptSessions) stored.erase(stored.begin() + kKeptSessions, stored.end());
    return stored;
}

Json cmd_strafe_start(CommandContext&, const std::vector<Json>&) { return init_strafe_state().strafe_start(); }
Json cmd_strafe_stop(CommandContext&, const std::vector<Json>&) { return init_strafe_state().strafe_stop(); }
Json cmd_strafe_get_stats(CommandContext&, const std::vector<Json>&) { return init_strafe_state().strafe_get_stats(); }

Json cmd_strafe_save_session(CommandContext& ctx, const std::vector<Json>& a) {
    // Reads the list, puts the summary in front and writes the whole list back, with an empty
    // array as the fallback for the read.
    ctx.store->set("strafeSessions", sessions_with(ctx.store->get("strafeSessions", Json::array()), a[0]));
    return {{"ok", true}};
}

Json cmd_strafe_get_history(CommandContext& ctx, const std::vector<Json>&) {
    return ctx.store->get("strafeSessions", Json::array());
}

namespace {

void listen_for_input() {
    platform::InputListener listener;
    if (!listener.open()) return;  // no input then: counters stay at 0, commands still answer
    // The callback captures nothing and gets a null context, because it reaches the monitor
    // through init_strafe_state.
    listener.run([](InputKind kind, void*) { init_strafe_state().on_input_event(kind); }, nullptr);
}

void keep_ticking() {
    // Static because the ticker keeps a reference to it for as long as the detached thread runs.
    static const std::atomic<bool> never{false};
    run_strafe_ticker(init_strafe_state(), never);
}

}  // namespace

void start_monitor_threads() {
    init_strafe_state();
    // std::thread throws system_error when no thread can be started; the program then ends through
    // panic instead of running without its monitor.
    try {
        std::thread(listen_for_input).detach();
        std::thread(keep_ticking).detach();
    } catch (const std::system_error& e) {
        panic(std::string("failed to spawn thread: ") + e.what());
    }
}

}  // namespace app

/*
 * Routes time through one process clock that can be swapped while running: the free functions ask
 * clock(), which falls back to the system clock while the atomic pointer is null. elapsed_ms and
 * uptime_ms stay on the system's steady clock unless the caller passes its own instant. Ending a
 * conditional sleep early takes two steps in order: make the condition true, then call
 * wake_sleepers.
 */
#include "core/clock.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/app_paths.h"

namespace core {

namespace {

class SystemClock final : public Clock {
public:
    std::chrono::system_clock::time_point wall_now() override { return std::chrono::system_clock::now(); }
    std::chrono::steady_clock::time_point steady_now() override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::milliseconds d) override {
        if (d.count() > 0) std::this_thread::sleep_for(d);
    }
    void sleep_until_woken(std::chrono::milliseconds d, const std::function<bool()>& woken) override {
        std::unique_lock<std::mutex> lock(mu_);
        // woken runs with mu_ held, so it must not call wake() itself, which locks mu_ again.
        cv_.wait_for(lock, d, woken);
    }
    // The empty locked block matters: a sleeper that has just found woken() false holds mu_ until
    // it really waits, so the notification cannot slip in between and be lost.
    void wake() override {
        { std::lock_guard<std::mutex> lock(mu_); }
        cv_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
};

// Never destroyed: threads of the program's own (the strafe ticker) may still sleep on it while
// the process ends.
Clock& system_clock_instance() {
    static Clock* instance = new SystemClock;
    return *instance;
}
std::atomic<Clock*> current{nullptr};

}  // namespace

Clock& clock() {
    Clock* c = current.load(std::memory_order_acquire);
    return c ? *c : system_clock_instance();
}

// The release store pairs with the acquire load in clock(), so a thread that sees the new pointer
// also sees the finished object behind it.
void set_clock(Clock* c) { current.store(c, std::memory_order_release); }

std::int64_t unix_ms(std::chrono::system_clock::time_point t) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    return ms > 0 ? ms : 0;
}

std::int64_t now_ms() { return unix_ms(clock().wall_now()); }

std::chrono::steady_clock::time_point steady_now() { return clock().steady_now(); }

void sleep_for(std::chrono::milliseconds d) { clock().sleep_for(d); }

void sleep_until_woken(std::chrono::milliseconds d, const std::function<bool()>& woken) {
    clock().sleep_until_woken(d, woken);
}

void wake_sleepers() { clock().wake(); }

std::int64_t elapsed_ms(std::chrono::steady_clock::time_point since, std::chrono::steady_clock::time_point now) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
    return ms > 0 ? ms : 0;
}

std::int64_t uptime_ms() {
    const auto* start = process_start.get();
    return start ? elapsed_ms(*start) : 0;
}

}  // namespace core

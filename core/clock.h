#pragma once
// Wall-clock and monotonic time, the timed waits, and the process-wide start instant.
//
// The timed waits that tests run forward go through the process clock: the overlay feed's pause,
// the update check's delay, the sign-in's passes, cooldowns, the strafe ticker and the repair
// tool's allowance. A test installs a clock of its own and moves time without waiting. The other
// waits keep the system's clocks: the runtime's idle and shutdown waits, the Secret Service's call
// limit and back-off, the wait for the shortcut thread's answer, the waits for processes to end,
// the main loop's timers and the log's pause before it cuts an unfinished last line.
#include <chrono>
#include <cstdint>
#include <functional>

namespace core {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point wall_now() = 0;
    virtual std::chrono::steady_clock::time_point steady_now() = 0;
    // Blocks the calling thread until `d` has passed on this clock (returns at once for d <= 0).
    virtual void sleep_for(std::chrono::milliseconds d) = 0;
    // Like sleep_for, but also ends once `woken()` is true; it is tested at the start and after
    // every wake(). A clock that cannot be cut short just sleeps.
    virtual void sleep_until_woken(std::chrono::milliseconds d, const std::function<bool()>& woken) {
        if (!woken()) sleep_for(d);
    }
    // Called after making some sleeper's `woken()` true.
    virtual void wake() {}
};

// The process clock: the system's clocks unless a test installed another one.
Clock& clock();
// Installs `c` as the process clock (nullptr restores the system's); the caller keeps it alive
// while any thread may still use it.
void set_clock(Clock* c);

// Current Unix time in whole milliseconds from the process clock; 0 at or before 1970.
std::int64_t now_ms();
// Unix milliseconds of a system-clock instant, with the same rule.
std::int64_t unix_ms(std::chrono::system_clock::time_point t);
// Monotonic now of the process clock.
std::chrono::steady_clock::time_point steady_now();
// Sleeps `d` on the process clock.
void sleep_for(std::chrono::milliseconds d);
// Sleeps `d` on the process clock, or less once `woken()` is true after a wake_sleepers().
void sleep_until_woken(std::chrono::milliseconds d, const std::function<bool()>& woken);
// Lets every sleep with a condition test it again.
void wake_sleepers();

// Milliseconds elapsed since an instant of the system's monotonic clock (durations of real work,
// such as a request's "ms"), any remainder dropped; never negative.
std::int64_t elapsed_ms(std::chrono::steady_clock::time_point since,
                        std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// Milliseconds since `process_start` on the system's monotonic clock; 0 while it is unset.
std::int64_t uptime_ms();

}  // namespace core

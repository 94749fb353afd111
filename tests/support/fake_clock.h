#pragma once
// A clock for tests: time stands still until the test moves it, and sleepers wake when it passes
// their deadline. With auto_advance, a sleep moves time forward itself and returns at once.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/clock.h"

namespace testing_support {

class FakeClock final : public core::Clock {
public:
    explicit FakeClock(std::chrono::system_clock::time_point wall =
                           std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'000)))
        : wall_(wall) {}

    std::chrono::system_clock::time_point wall_now() override {
        std::lock_guard<std::mutex> lock(mu_);
        return wall_ + elapsed_;
    }
    std::chrono::steady_clock::time_point steady_now() override {
        std::lock_guard<std::mutex> lock(mu_);
        return steady_ + elapsed_;
    }
    void sleep_for(std::chrono::milliseconds d) override {
        static const std::function<bool()> never = [] { return false; };
        sleep_until_woken(d, never);
    }

    void sleep_until_woken(std::chrono::milliseconds d, const std::function<bool()>& woken) override {
        std::unique_lock<std::mutex> lock(mu_);
        ++sleeps_;
        if (d.count() <= 0 || woken()) return;
        if (auto_advance_) {
            elapsed_ += d;
            cv_.notify_all();
            return;
        }
        const auto deadline = elapsed_ + d;
        ++sleepers_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return elapsed_ >= deadline || woken(); });
        --sleepers_;
    }
    void wake() override {
        { std::lock_guard<std::mutex> lock(mu_); }
        cv_.notify_all();
    }

    // Moves both clocks forward and wakes every sleeper whose deadline has come.
    void advance(std::chrono::milliseconds d) {
        std::lock_guard<std::mutex> lock(mu_);
        elapsed_ += d;
        cv_.notify_all();
    }
    void set_auto_advance(bool on) {
        std::lock_guard<std::mutex> lock(mu_);
        auto_advance_ = on;
    }
    // Waits (in real time, at most `limit`) until at least `n` threads sleep on this clock.
    bool wait_for_sleepers(int n, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, limit, [&] { return sleepers_ >= n; });
    }
    int sleepers() {
        std::lock_guard<std::mutex> lock(mu_);
        return sleepers_;
    }
    // How many sleeps were asked for so far (also those that returned at once).
    long sleeps() {
        std::lock_guard<std::mutex> lock(mu_);
        return sleeps_;
    }
    std::chrono::milliseconds elapsed() {
        std::lock_guard<std::mutex> lock(mu_);
        return elapsed_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::chrono::system_clock::time_point wall_;
    std::chrono::steady_clock::time_point steady_{};
    std::chrono::milliseconds elapsed_{0};
    int sleepers_ = 0;
    long sleeps_ = 0;
    bool auto_advance_ = false;
};

// Installs a fake clock as the process clock for the scope.
class ScopedFakeClock {
public:
    ScopedFakeClock() { core::set_clock(&clock); }
    ~ScopedFakeClock() { core::set_clock(nullptr); }
    FakeClock clock;
};

}  // namespace testing_support

/*
 * Takes a command's answer in tests, on whichever thread it comes. resolve and reject both end in
 * finish, which stores the answer and wakes wait.
 */
#pragma once
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/shell.h"

// Records the one answer of a command call; wait() blocks until it arrives (task commands).
class FakeResponder : public platform::Responder {
public:
    void resolve(platform::Json v) override { finish(std::move(v), std::nullopt); }
    void reject(std::string m) override { finish(std::nullopt, std::move(m)); }

    // Returns false on timeout. The predicate is checked before sleeping, so an answer that came
    // earlier is not missed.
    bool wait(int ms = 5000) {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return answers_ > 0; });
    }
    int answers() const { return answers_; }
    std::optional<platform::Json> value;
    std::optional<std::string> error;
    std::thread::id thread;  // where the answer came from

private:
    // A further answer overwrites the first but still raises the count, which is how tests notice
    // it.
    void finish(std::optional<platform::Json> v, std::optional<std::string> e) {
        std::lock_guard<std::mutex> lock(mu_);
        ++answers_;
        thread = std::this_thread::get_id();
        value = std::move(v);
        error = std::move(e);
        cv_.notify_all();
    }
    std::mutex mu_;
    std::condition_variable cv_;
    int answers_ = 0;
};

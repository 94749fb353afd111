#include "core/runtime.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace core {

Runtime::~Runtime() {
    shutdown();
    // Workers still busy with a task use this object when they finish: wait for every one.
    std::unique_lock<std::mutex> lock(mu_);
    all_done_.wait(lock, [this] { return threads_ == 0; });
}

void Runtime::spawn(std::function<void()> fn) {
    std::unique_lock<std::mutex> lock(mu_);
    if (stopping_) return;
    queue_.push_back(std::move(fn));
    if (idle_ >= queue_.size()) {
        cv_.notify_one();
        return;
    }
    ++threads_;
    lock.unlock();
    try {
        std::thread([this] { worker(); }).detach();
    } catch (const std::system_error&) {
        // No new thread: the work stays queued for a thread that is running now.
        lock.lock();
        --threads_;
    }
}

void Runtime::worker() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        while (queue_.empty() && !stopping_) {
            ++idle_;
            // Idle threads leave after a while so a burst of blocking work does not pin threads.
            bool woke = cv_.wait_for(lock, std::chrono::seconds(30), [this] { return !queue_.empty() || stopping_; });
            --idle_;
            if (!woke) {
                --threads_;
                all_done_.notify_all();
                return;
            }
        }
        if (queue_.empty() && stopping_) {
            --threads_;
            all_done_.notify_all();
            return;
        }
        auto fn = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        try {
            fn();
        } catch (...) {
            // Task bodies report their own failures; nothing may escape a pool thread.
        }
        lock.lock();
    }
}

void Runtime::shutdown() {
    std::unique_lock<std::mutex> lock(mu_);
    stopping_ = true;
    cv_.notify_all();
    all_done_.wait_for(lock, std::chrono::seconds(2), [this] { return threads_ == 0; });
}

Runtime& runtime() {
    static Runtime* rt = new Runtime();  // lives until the process ends; threads may outlive main
    return *rt;
}

std::string describe_task_failure(std::exception_ptr e) {
    try {
        if (e) std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return std::string("task failed: ") + ex.what();
    } catch (...) {
    }
    return "task failed";
}

}  // namespace core

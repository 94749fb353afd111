#pragma once
// The async runtime of the commands: a worker pool that grows for blocking work. Task commands
// and their blocking pieces run here; an exception that escapes becomes the task's failure text.
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>

namespace core {

class Runtime {
public:
    Runtime() = default;
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs `fn` on a pool thread; a new thread is started when none is idle.
    void spawn(std::function<void()> fn);

    // Runs `fn` on the pool and returns its future; the caller may wait on it from a task.
    template <class F>
    auto blocking(F fn) -> std::future<decltype(fn())> {
        using R = decltype(fn());
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
        auto fut = task->get_future();
        spawn([task] { (*task)(); });
        return fut;
    }

    // Stops accepting work and joins idle threads (used at process end and by tests).
    void shutdown();

private:
    void worker();

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::size_t idle_ = 0;
    std::size_t threads_ = 0;
    bool stopping_ = false;
    std::condition_variable all_done_;
};

// The process-wide runtime.
Runtime& runtime();

// The text an escaped exception leaves as a task failure.
std::string describe_task_failure(std::exception_ptr e);

}  // namespace core

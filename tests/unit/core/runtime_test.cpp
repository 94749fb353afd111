/*
 * Checks a task runner from the outside, through what its tasks leave behind. Tasks without a
 * result report through counters guarded by a mutex, while tasks with a result or an exception
 * report through a future. Each test makes its own runtime, so the shutdown in one does not reach
 * the others.
 */
#include "core/runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace {

// Tasks that block waiting for each other finish only when each got its own thread.
TEST(Runtime, GrowsForBlockingWork) {
    core::Runtime rt;
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0, finished = 0;
    constexpr int kTasks = 6;
    for (int i = 0; i < kTasks; ++i)
        rt.spawn([&] {
            std::unique_lock<std::mutex> lock(m);
            ++arrived;
            cv.notify_all();
            // Waiting releases the lock, which lets the next task arrive. With five threads the
            // sixth task could start only after one had timed out uncounted, so finished could
            // reach 5 at most.
            if (cv.wait_for(lock, std::chrono::seconds(20), [&] { return arrived == kTasks; })) ++finished;
            cv.notify_all();
        });
    std::unique_lock<std::mutex> lock(m);
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return finished == kTasks; });
    EXPECT_EQ(finished, kTasks);
}

TEST(Runtime, BlockingGivesTheResultOrTheFailure) {
    core::Runtime rt;
    EXPECT_EQ(rt.blocking([] { return 6 * 7; }).get(), 42);
    auto failing = rt.blocking([]() -> int { throw std::runtime_error("no reply"); });
    try {
        failing.get();
        ADD_FAILURE() << "no exception";
    } catch (...) {
        EXPECT_EQ(core::describe_task_failure(std::current_exception()), "task failed: no reply");
    }
    rt.spawn([] { throw 1; });  // nothing escapes a pool thread
    EXPECT_EQ(rt.blocking([] { return 1; }).get(), 1);
}

TEST(Runtime, AfterShutdownWorkIsRefused) {
    core::Runtime rt;
    rt.shutdown();
    auto never = rt.blocking([] { return 1; });
    EXPECT_THROW(never.get(), std::future_error);  // the task was dropped, not left hanging
}

}  // namespace

#pragma once
// Runs work in a child process and SIGKILLs it at a random moment, over and over: for tests that
// a file replaced at any point is never lost or left half-written.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include <gtest/gtest.h>

namespace testing_support {

// `body(round)` runs in a child killed after a random 0 to `max_delay`; `after(round)` runs in
// this process once the child is reaped. The delays are a fixed sequence, so a failure replays.
inline void kill_at_random_points(int rounds, const std::function<void(unsigned)>& body,
                                  const std::function<void(unsigned)>& after = {},
                                  std::chrono::microseconds max_delay = std::chrono::microseconds(30000)) {
    std::mt19937 random(20240611);
    for (int round = 0; round < rounds; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            body(static_cast<unsigned>(round));
            ::_exit(0);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % max_delay.count()));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (after) after(static_cast<unsigned>(round));
    }
}

}  // namespace testing_support

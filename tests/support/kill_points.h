#pragma once
// Runs work in a child process and SIGKILLs it at a random moment, over and over: for tests that
// a file replaced at any point is never lost or left half-written.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include <gtest/gtest.h>

namespace testing_support {

namespace detail {
inline int& writes_begin_fd() {
    static int fd = -1;
    return fd;
}
}  // namespace detail

// Called by the child's body once its set-up is done and its first write comes: the kill's delay
// counts from here, so a slow start (a loaded machine, a sanitizer build) never eats it.
inline void writes_begin() {
    int& fd = detail::writes_begin_fd();
    if (fd < 0) return;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    ::close(fd);
    fd = -1;
}

// `body(round)` runs in a child, which calls writes_begin() before its first write and is killed
// a random 0 to `max_delay` after that; `after(round)` runs in this process once the child is
// reaped. The delays are a fixed sequence, so a failure replays.
inline void kill_at_random_points(int rounds, const std::function<void(unsigned)>& body,
                                  const std::function<void(unsigned)>& after = {},
                                  std::chrono::microseconds max_delay = std::chrono::microseconds(30000)) {
    std::mt19937 random(20240611);
    for (int round = 0; round < rounds; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            detail::writes_begin_fd() = ready[1];
            body(static_cast<unsigned>(round));
            ::_exit(0);
        }
        ::close(ready[1]);
        // The child's word, or its end (the pipe closes): at most two minutes, only a hang waits that long.
        pollfd p{ready[0], POLLIN, 0};
        ::poll(&p, 1, 120000);
        ::close(ready[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % max_delay.count()));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (after) after(static_cast<unsigned>(round));
    }
}

}  // namespace testing_support

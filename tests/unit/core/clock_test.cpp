/*
 * Checks that sleeps and both time readings follow a fake clock while one is installed, and the
 * system clock again afterwards.
 */
#include "core/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/fake_clock.h"

namespace {

using namespace std::chrono_literals;

TEST(Clock, FakeClockWakesSleepersOnlyWhenTimeReachesTheirDeadline) {
    testing_support::ScopedFakeClock fake;
    const auto wall0 = core::now_ms();
    const auto steady0 = core::steady_now();
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        core::sleep_for(8000ms);
        woke = true;
    });
    // The sleeper must be registered before time moves. If it began after the first advance, its
    // deadline would be 7999 + 8000 = 15999 ms and the join below would hang.
    ASSERT_TRUE(fake.clock.wait_for_sleepers(1));
    fake.clock.advance(7999ms);
    std::this_thread::sleep_for(20ms);  // a wrong wake-up would have happened by now
    EXPECT_FALSE(woke.load());
    fake.clock.advance(1ms);
    sleeper.join();
    EXPECT_TRUE(woke.load());
    EXPECT_EQ(core::now_ms() - wall0, 8000);
    EXPECT_EQ(core::steady_now() - steady0, 8000ms);
}

TEST(Clock, AutoAdvanceMovesTimeBySleepsAlone) {
    testing_support::ScopedFakeClock fake;
    fake.clock.set_auto_advance(true);
    const auto start = core::steady_now();
    for (int i = 0; i < 4; ++i) core::sleep_for(250ms);
    core::sleep_for(0ms);
    EXPECT_EQ(core::steady_now() - start, 1000ms);
    // The sleep of 0 ms counts too: four of 250 ms and one of zero make 5 sleeps but only 1000 ms.
    EXPECT_EQ(fake.clock.sleeps(), 5);
}

TEST(Clock, SystemClockIsBackAfterTheFakeGoes) {
    { testing_support::ScopedFakeClock fake; }
    const auto before = std::chrono::steady_clock::now();
    core::sleep_for(5ms);
    // Only a lower bound, since a real sleep may run over.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 5ms);
    EXPECT_GT(core::now_ms(), 1'700'000'000'000);
}

}  // namespace

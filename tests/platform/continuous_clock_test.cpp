/*
 * Checks that ContinuousClock::now advances like std::chrono::steady_clock over a short sleep. It
 * also checks that ContinuousClock::waitUntil returns false once its deadline passes with the
 * predicate still false, and returns true when another thread sets the predicate under the mutex
 * and notifies.
 */
#include "continuous_clock.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

namespace {

TEST(ContinuousClockTest, CountsLikeTheSteadyClockWhileAwake)
{
    // The two clocks are read back to back, so each difference spans nearly the same 50 ms sleep.
    const auto continuousStart = ContinuousClock::now();
    const auto steadyStart = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(50ms);
    const auto continuous = ContinuousClock::now() - continuousStart;
    const auto steady = std::chrono::steady_clock::now() - steadyStart;

    EXPECT_GE(continuous, 50ms);
    // Both measured the same stretch without a suspend in it; the margin only allows for a busy
    // machine between the readings.
    EXPECT_LT(std::chrono::abs(continuous - steady), 500ms);
}

TEST(ContinuousClockTest, WaitUntilEndsAtTheDeadlineOrWhenThePredicateHolds)
{
    std::mutex mutex;
    std::condition_variable condition;
    bool ready = false;

    {
        std::unique_lock lock(mutex);
        const auto start = ContinuousClock::now();
        // Nothing sets ready here, so the wait can only end by reaching start + 30ms, and it must
        // report false.
        EXPECT_FALSE(ContinuousClock::waitUntil(condition, lock, start + 30ms, [&] { return ready; }));
        // At least the full 30 ms must have passed, which shows the wait did not return early.
        EXPECT_GE(ContinuousClock::now() - start, 30ms);
    }

    std::thread setter([&] {
        std::this_thread::sleep_for(20ms);
        std::lock_guard lock(mutex);
        ready = true;
        condition.notify_all();
    });
    std::unique_lock lock(mutex);
    // The 60 s deadline is far beyond the setter's 20 ms delay, so a true result can only come
    // from the predicate and not from the timeout.
    EXPECT_TRUE(ContinuousClock::waitUntil(condition, lock, ContinuousClock::now() + 60s, [&] { return ready; }));
    lock.unlock();
    setter.join();
}

}

#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// The clock of pauses and schedules: it keeps counting while the computer sleeps
// (CLOCK_BOOTTIME), so a pause that spans a suspend ends when its time has passed in the world,
// not that much later. steady_clock stops during a suspend on Linux.
struct ContinuousClock final {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ContinuousClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept;

    // Waits on the condition variable until the predicate holds or the deadline has passed,
    // whichever comes first; returns the predicate's last value. Waits in slices of at most a
    // second, so a deadline that passed during a suspend is noticed within a second of waking.
    template <class Predicate>
    static bool waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
        time_point deadline, Predicate predicate)
    {
        constexpr std::chrono::nanoseconds longestSlice = std::chrono::seconds(1);
        while (!predicate()) {
            const duration remaining = deadline - now();
            if (remaining <= duration::zero())
                return false;
            condition.wait_for(lock, std::min(remaining, longestSlice));
        }
        return true;
    }
};

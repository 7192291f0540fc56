#pragma once

#include "library_lease.h"

#include <atomic>
#include <chrono>

// A continuous clock for leases that stands still until the test moves it, or, made running
// ahead, jumps to the end of every wait at once. The time of day is the system's: the clock of
// this machine that records are dated with.
class VirtualLeaseClock final : public QuorvelLibraryLeaseClock {
public:
    explicit VirtualLeaseClock(bool runsAhead = false)
        : m_runsAhead(runsAhead)
    {
    }

    ContinuousClock::time_point now() const override
    {
        return ContinuousClock::time_point(std::chrono::hours(1000) + std::chrono::nanoseconds(m_elapsed.load()));
    }
    QDateTime date() const override { return QDateTime::currentDateTimeUtc(); }

    bool waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
        ContinuousClock::time_point deadline, const std::function<bool()>& done) const override
    {
        ++m_waits;
        for (;;) {
            if (done())
                return true;
            const auto left = deadline - now();
            if (left <= std::chrono::nanoseconds::zero())
                return false;
            if (m_runsAhead)
                m_elapsed += left.count();
            else
                condition.wait_for(lock, std::chrono::milliseconds(1));
        }
    }

    void advance(std::chrono::nanoseconds by) { m_elapsed += by.count(); }
    std::chrono::nanoseconds elapsed() const { return std::chrono::nanoseconds(m_elapsed.load()); }
    // How many waits have begun: a watch begins one after each look.
    int waits() const { return m_waits.load(); }

private:
    const bool m_runsAhead;
    mutable std::atomic<std::chrono::nanoseconds::rep> m_elapsed { 0 };
    mutable std::atomic<int> m_waits { 0 };
};

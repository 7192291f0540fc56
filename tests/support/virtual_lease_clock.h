#pragma once

#include "library_lease.h"

#include "fault_deadline.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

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

    // Moves the clock on by `step` each time a wait has begun, until done(): a watch counts only
    // time between looks that follow one another closely, however slowly its thread runs.
    bool advanceAtEachWait(const std::function<bool()>& done, std::chrono::nanoseconds step = std::chrono::seconds(2))
    {
        const auto deadline = std::chrono::steady_clock::now() + faultDeadline;
        while (std::chrono::steady_clock::now() < deadline) {
            if (done())
                return true;
            const int before = waits();
            advance(step);
            while (waits() == before && !done() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return done();
    }

private:
    const bool m_runsAhead;
    mutable std::atomic<std::chrono::nanoseconds::rep> m_elapsed { 0 };
    mutable std::atomic<int> m_waits { 0 };
};

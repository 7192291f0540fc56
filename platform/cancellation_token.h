#pragma once

#include "continuous_clock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

// A stop request shared between whoever starts a blocking call and the call itself. Copies share
// one state: cancelling any copy cancels them all, wakes every waiter and runs registered wake-ups.
// Cancelling cannot be undone.
class CancellationToken final {
public:
    class Registration;

    // A fresh token that is not cancelled.
    CancellationToken();

    void cancel();
    bool isCancelled() const noexcept;

    // Sleeps until the deadline on the continuous clock or until the token is cancelled,
    // whichever comes first; true when it is cancelled. Serves as the interruptible sleep of loops
    // and retry pauses; time spent suspended counts.
    bool waitUntil(ContinuousClock::time_point deadline) const;
    template <class Rep, class Period> bool waitFor(std::chrono::duration<Rep, Period> duration) const
    {
        return waitUntil(ContinuousClock::now() + std::chrono::ceil<ContinuousClock::duration>(duration));
    }

    // Runs wake on the cancelling thread when the token is cancelled, at once when it already is,
    // for as long as the returned registration lives. Once the registration is gone, wake is
    // never called again. wake must return quickly and must not use the token.
    [[nodiscard]] Registration onCancel(std::function<void()> wake) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

class CancellationToken::Registration final {
public:
    Registration() = default;
    Registration(Registration&& other) noexcept;
    Registration& operator=(Registration&& other) noexcept;
    ~Registration();

    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

private:
    friend class CancellationToken;
    Registration(std::shared_ptr<State> state, std::uint64_t id);
    void reset();

    std::shared_ptr<State> m_state;
    std::uint64_t m_id = 0;
};

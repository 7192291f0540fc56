#pragma once

#include "cancellation_token.h"

#include <QCoroTask>
#include <QDateTime>

#include <chrono>

// The time the model reads and the pauses its tasks take (toasts, the catalog search pause, the
// publishing and backup loops). Tests replace it with a clock they move by hand, so that those
// loops run on virtual time.
class ModelClock {
public:
    virtual ~ModelClock() = default;

    // The current time of day.
    virtual QDateTime now() const = 0;

    // Suspends the calling coroutine on the main thread for the duration on the continuous clock
    // (time spent suspended counts), or until the token is cancelled; true when it was cancelled.
    virtual QCoro::Task<bool> sleep(std::chrono::nanoseconds duration, CancellationToken token) = 0;

    // The clock of the running program: the system time and pauses on CLOCK_BOOTTIME.
    static ModelClock& system();
};

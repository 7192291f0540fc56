/*
 * Stateless rules for retrying a background job. isTransient sorts a caught exception by its
 * dynamic type into worth retrying or not, and maximumAttempts caps the tries by priority. The
 * pause functions give an exponential back-off with a random addition, once in seconds as a double
 * and once in saturating whole nanoseconds with an unbiased random part.
 */
#include "retry_policy.h"

#include "background_work_coordinator.h"
#include "service_error.h"
#include "transport_error.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <limits>

bool QuorvelRetryPolicy::isTransient(const std::exception& error) noexcept
{
    if (const auto* transport = dynamic_cast<const TransportError*>(&error)) {
        switch (transport->kind()) {
        case TransportError::Kind::timedOut:
        case TransportError::Kind::cannotFindHost:
        case TransportError::Kind::cannotConnectToHost:
        case TransportError::Kind::networkConnectionLost:
        case TransportError::Kind::dnsLookupFailed:
        case TransportError::Kind::resourceUnavailable:
        case TransportError::Kind::notConnectedToInternet:
            return true;
        case TransportError::Kind::cancelled:
        case TransportError::Kind::secureConnectionFailed:
        case TransportError::Kind::badServerResponse:
        case TransportError::Kind::other:
            return false;
        }
        // Reached only for a kind value outside the listed enumerators, which counts as not
        // transient.
        return false;
    }
    if (const auto* service = dynamic_cast<const ServiceError*>(&error)) {
        if (service->kind() != ServiceError::Kind::http)
            return false;
        const qint64 status = service->statusCode();
        // For example, 503 or 429 gives true, and 404 gives false.
        return status == 408 || status == 429 || (status >= 500 && status <= 599);
    }
    return false;
}

int QuorvelRetryPolicy::maximumAttempts(QuorvelJobPriority priority) noexcept
{
    return priority == QuorvelJobPriority::manual ? 2 : 3;
}

std::chrono::duration<double> QuorvelRetryPolicy::pauseAfter(int attempt, double randomFraction) noexcept
{
    // Attempt 3 with fraction 0.5 gives 0.5 × 4 + 0.125 = 2.125 s; attempt 0 halves the base to
    // 0.25 s.
    return std::chrono::duration<double>(std::ldexp(0.5, attempt - 1) + 0.25 * randomFraction);
}

std::chrono::duration<double> QuorvelRetryPolicy::pauseAfter(int attempt)
{
    return pauseAfter(attempt, QRandomGenerator::global()->generateDouble());
}

quint64 QuorvelRetryPolicy::pauseNanosecondsAfter(qint64 attempt, quint64 randomPart) noexcept
{
    constexpr quint64 basePause = 500'000'000;
    constexpr quint64 largest = std::numeric_limits<quint64>::max();
    // Attempts of 1 or less get the base pause undoubled; attempt 3 gives 2,000,000,000 ns before
    // the random part.
    const qint64 doublings = std::max<qint64>(attempt - 1, 0);
    // 500,000,000 < 2^29, so up to 34 doublings fit in 64 bits.
    const quint64 pause = doublings > 34 ? largest : basePause << doublings;
    // Comparing with the room left before adding keeps the sum from wrapping past the largest
    // value.
    return pause > largest - randomPart ? largest : pause + randomPart;
}

quint64 QuorvelRetryPolicy::randomPauseNanoseconds()
{
    constexpr quint64 range = 250'000'001;
    // Values below the threshold would make some results more likely than others.
    constexpr quint64 threshold = (0 - range) % range;
    for (;;) {
        const quint64 value = QRandomGenerator::system()->generate64();
        // The threshold is 2^64 mod the range, so the accepted values fill a whole number of runs
        // of the range and each remainder is equally likely; a rejected value just draws again.
        if (value >= threshold)
            return value % range;
    }
}

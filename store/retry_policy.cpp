#include "retry_policy.h"

#include "service_error.h"
#include "transport_error.h"

#include <QRandomGenerator>

#include <cmath>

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
        return false;
    }
    if (const auto* service = dynamic_cast<const ServiceError*>(&error)) {
        if (service->kind() != ServiceError::Kind::http)
            return false;
        const qint64 status = service->statusCode();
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
    return std::chrono::duration<double>(std::ldexp(0.5, attempt - 1) + 0.25 * randomFraction);
}

std::chrono::duration<double> QuorvelRetryPolicy::pauseAfter(int attempt)
{
    return pauseAfter(attempt, QRandomGenerator::global()->generateDouble());
}

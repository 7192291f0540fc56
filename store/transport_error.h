#pragma once

#include "quorvel_error.h"

#include <QList>
#include <QString>

// A transfer of the network client that failed before an HTTP response arrived. Its texts are
// fixed and never name the address, because a request's address can carry a secret (a feed key).
class TransportError final : public QuorvelErrorType<TransportError> {
public:
    enum class Kind {
        timedOut,
        cannotFindHost,
        cannotConnectToHost,
        networkConnectionLost,
        dnsLookupFailed,
        resourceUnavailable,
        notConnectedToInternet,
        cancelled,
        secureConnectionFailed,
        badServerResponse,
        other,
    };

    explicit TransportError(Kind kind);

    Kind kind() const noexcept { return m_kind; }

    static const QList<Kind>& allKinds();

private:
    Kind m_kind;
};

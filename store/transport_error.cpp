/*
 * Turns each transport failure kind into a fixed sentence for the base error type and lists every
 * kind in declaration order. The constructor keeps the kind next to its text, so callers can
 * branch on kind() while users only ever see the fixed wording.
 */
#include "transport_error.h"

namespace {

QString describe(TransportError::Kind kind)
{
    switch (kind) {
    case TransportError::Kind::timedOut:
        return QStringLiteral("The request timed out.");
    case TransportError::Kind::cannotFindHost:
        return QStringLiteral("A server with the specified hostname could not be found.");
    case TransportError::Kind::cannotConnectToHost:
        return QStringLiteral("Could not connect to the server.");
    case TransportError::Kind::networkConnectionLost:
        return QStringLiteral("The network connection was lost.");
    case TransportError::Kind::dnsLookupFailed:
        return QStringLiteral("The server's address could not be looked up.");
    case TransportError::Kind::resourceUnavailable:
        return QStringLiteral("The requested resource is unavailable.");
    case TransportError::Kind::notConnectedToInternet:
        return QStringLiteral("The Internet connection appears to be offline.");
    case TransportError::Kind::cancelled:
        return QStringLiteral("The request was cancelled.");
    case TransportError::Kind::secureConnectionFailed:
        return QStringLiteral("A secure connection to the server could not be made.");
    case TransportError::Kind::badServerResponse:
        return QStringLiteral("The server returned a response that could not be read.");
    // Falls out of the switch to the generic sentence below, as would any value the switch does
    // not list.
    case TransportError::Kind::other:
        break;
    }
    return QStringLiteral("The network request failed.");
}

}

TransportError::TransportError(Kind kind)
    : QuorvelErrorType(describe(kind))
    , m_kind(kind)
{
}

const QList<TransportError::Kind>& TransportError::allKinds()
{
    // Built once on first call. A Kind added to the enum but not here is missed by every caller
    // that walks this list.
    static const QList<Kind> kinds { Kind::timedOut, Kind::cannotFindHost, Kind::cannotConnectToHost,
        Kind::networkConnectionLost, Kind::dnsLookupFailed, Kind::resourceUnavailable, Kind::notConnectedToInternet,
        Kind::cancelled, Kind::secureConnectionFailed, Kind::badServerResponse, Kind::other };
    return kinds;
}

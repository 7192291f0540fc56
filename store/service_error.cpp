/*
 * Builds a service error from a kind, a status and a text, and fixes the user-facing description
 * at construction through describe. The four factories pick the kind and pass status 0 and empty
 * text where these do not apply.
 */
#include "service_error.h"

#include <utility>

namespace {

QString describe(ServiceError::Kind kind, qint64 statusCode, const QString& text)
{
    switch (kind) {
    case ServiceError::Kind::http:
        // An empty body falls back to a sentence with the status; 502 gives "The service returned
        // HTTP 502."
        if (!text.isEmpty())
            return text;
        return QStringLiteral("The service returned HTTP %1.").arg(statusCode);
    case ServiceError::Kind::message:
        return text;
    case ServiceError::Kind::invalidURL:
        return QStringLiteral("The service URL could not be created.");
    case ServiceError::Kind::invalidResponse:
        return QStringLiteral("The service returned an unreadable response.");
    }
    // Used only for a kind outside the enumerators.
    return text;
}

}

ServiceError::ServiceError(Kind kind, qint64 statusCode, QString text)
    : QuorvelErrorType(describe(kind, statusCode, text))
    , m_kind(kind)
    , m_statusCode(statusCode)
    , m_text(std::move(text))
{
}

ServiceError ServiceError::http(qint64 statusCode, QString body)
{
    return { Kind::http, statusCode, std::move(body) };
}

ServiceError ServiceError::message(QString message)
{
    return { Kind::message, 0, std::move(message) };
}

ServiceError ServiceError::invalidURL()
{
    return { Kind::invalidURL, 0, QString() };
}

ServiceError ServiceError::invalidResponse()
{
    return { Kind::invalidResponse, 0, QString() };
}

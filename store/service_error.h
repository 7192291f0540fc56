#pragma once

#include "quorvel_error.h"

#include <QString>
#include <QtGlobal>

// The error the online services throw for failures they notice themselves; its description is
// what the user sees when a manual operation fails.
class ServiceError final : public QuorvelErrorType<ServiceError> {
public:
    enum class Kind { http, message, invalidURL, invalidResponse };

    // A status outside 2xx; the body text is shown unchanged, or a fixed sentence when it is empty.
    static ServiceError http(qint64 statusCode, QString body);
    static ServiceError message(QString message);
    static ServiceError invalidURL();
    static ServiceError invalidResponse();

    Kind kind() const noexcept { return m_kind; }
    // The status of http; 0 for the other cases.
    qint64 statusCode() const noexcept { return m_statusCode; }
    // The body text of http or the message of message; empty for the cases without payload.
    const QString& text() const noexcept { return m_text; }

private:
    ServiceError(Kind kind, qint64 statusCode, QString text);

    Kind m_kind;
    qint64 m_statusCode;
    QString m_text;
};

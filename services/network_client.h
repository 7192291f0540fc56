#pragma once

#include "cancellation_token.h"

#include <QByteArray>
#include <QList>
#include <QUrl>
#include <QtGlobal>

#include <chrono>
#include <optional>
#include <utility>

// The one way the online services reach an outside web service: blocking calls, made off the
// main thread, that carry the program's User-Agent and the caller's time-out. Only http and https
// are ever spoken. Transfer failures throw TransportError; a reply that is not HTTP, or an address
// of another scheme, throws ServiceError::invalidResponse.
namespace NetworkClient {

using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

// Bodies longer than this stop being read unless the request says otherwise.
inline constexpr qint64 defaultMaximumBodySize = 50'000'000;

struct Request final {
    QUrl url;
    QByteArray method = QByteArrayLiteral("GET");
    // Sent as given, except User-Agent, which the client always sets itself.
    HeaderList headers;
    QByteArray body;
    qint64 maximumBodySize = defaultMaximumBodySize;

    // Replaces every header of that name (compared without case) with one of this value.
    void setHeader(const QByteArray& name, const QByteArray& value);
};

struct Response final {
    qint64 statusCode = 0;
    HeaderList headers;
    // Empty when the body was longer than the request's maximum.
    QByteArray body;
    // The body went past the request's maximum, so reading stopped there.
    bool bodyTooLarge = false;
    // Where the response came from, after redirects.
    QUrl url;

    // The first header of that name, compared without case.
    std::optional<QByteArray> header(const QByteArray& name) const;
};

// "Quorvel/<version> (Linux; native application)".
QByteArray userAgent();

// Sends the request, following redirects, and waits until the whole body has arrived. The time-out
// is how long the transfer may go without any byte moving. Returns any HTTP status; callers check
// it themselves. On a redirect to another scheme, host or port, Authorization is not sent on.
Response data(const Request& request, std::chrono::duration<double> timeout,
    const CancellationToken& cancellation = CancellationToken());

// A plain GET whose status must lie in 200 to 299; any other throws ServiceError::http with the
// body as UTF-8 text, or an empty text when the body is not valid UTF-8. A body over the default
// maximum throws ServiceError::invalidResponse.
QByteArray get(const QUrl& url, std::chrono::duration<double> timeout,
    const CancellationToken& cancellation = CancellationToken());

}

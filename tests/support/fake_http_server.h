#pragma once

#include "fault_deadline.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

// One request as the fake server received it.
struct FakeHttpRequest final {
    QByteArray method;
    // Percent-decoded; target keeps the path and query exactly as they were sent.
    QString path;
    QByteArray target;
    // Decoded as a web server decodes a query ("+" is a blank), in the order sent.
    QList<std::pair<QString, QString>> query;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    std::chrono::steady_clock::time_point arrival;

    // The first value of that name; names compare without case.
    std::optional<QByteArray> header(const QByteArray& name) const;
    std::optional<QString> queryValue(const QString& name) const;
};

// What the fake server does with a request.
struct FakeHttpResponse final {
    int status = 200;
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;
    // Keep the request waiting before anything is sent, until FakeHttpServer::release() or
    // until the server goes away.
    bool holdUntilReleased = false;
    // Announce the whole body, send this many bytes of it, then close the connection.
    std::optional<qsizetype> dropAfterBytes;

    static FakeHttpResponse ok(QByteArray body, QByteArray contentType = "text/plain");
    static FakeHttpResponse withStatus(int status, QByteArray body = {});
    // location: a path on the same server or a whole address, for example another fake's url().
    static FakeHttpResponse redirect(const QByteArray& location, int status = 302);
    static FakeHttpResponse held(FakeHttpResponse response = ok({}));
    static FakeHttpResponse dropped(QByteArray body = QByteArray(64, 'x'), qsizetype bytesSent = 0);
};

// A local web server for tests, listening on an ephemeral port of a loopback address from
// construction until destruction. Routes are matched on the exact decoded path; an unknown path
// gets 404 with an empty body. Every request is logged, and the requests being answered are
// counted. Destruction releases held requests, so a hanging route never blocks a test's end.
class FakeHttpServer final {
public:
    using Handler = std::function<FakeHttpResponse(const FakeHttpRequest&)>;

    explicit FakeHttpServer(const QString& host = QStringLiteral("127.0.0.1"));
    ~FakeHttpServer();

    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    int port() const;
    // "http://<host>:<port>".
    QUrl baseUrl() const;
    // The base followed by pathAndQuery, which is taken as already encoded.
    QUrl url(const QByteArray& pathAndQuery) const;

    // Replaces the route of that path; safe while requests are being answered.
    void route(const QString& path, Handler handler);
    void respond(const QString& path, FakeHttpResponse response);

    QList<FakeHttpRequest> requests() const;
    // Waits until at least count requests have arrived; false when the wait ran out.
    bool waitForRequests(qsizetype count, std::chrono::milliseconds limit = faultDeadline) const;

    // Requests that have arrived and not yet been answered, now and at most so far.
    int inFlight() const;
    int maximumInFlight() const;
    bool waitForInFlight(int count, std::chrono::milliseconds limit = faultDeadline) const;

    // Lets every request held so far be answered; later ones are held again.
    void release();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

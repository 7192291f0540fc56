#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <mutex>
#include <optional>
#include <utility>

// The base address of one outside service. Each service keeps its address as a constant; tests
// point it at a local fake for the running process. Only https is accepted, or plain http for a
// loopback address, so no real host is ever spoken to in the clear.
class ServiceEndpoint final {
public:
    using QueryItems = QList<std::pair<QString, QString>>;

    // Restores the previous base when it ends.
    class Override;

    explicit ServiceEndpoint(QString defaultBase);

    ServiceEndpoint(const ServiceEndpoint&) = delete;
    ServiceEndpoint& operator=(const ServiceEndpoint&) = delete;

    QUrl base() const;

    // The base followed by the segments and the query; throws ServiceError::invalidURL when the
    // base is not permitted or the address cannot be formed (see compose).
    QUrl url(const QStringList& pathSegments = {}, const QueryItems& query = {}) const;

    // Points the endpoint at another base until the returned guard ends; throws
    // ServiceError::invalidURL when that base is not permitted.
    [[nodiscard]] Override overrideBase(const QUrl& base);

    // https with a host, or http to localhost, 127.0.0.0/8 or ::1.
    static bool isPermitted(const QUrl& base);

    // Appends each segment, percent-encoded as one segment (a "/" inside stays part of it), and
    // the query items, names and values percent-encoded so that "+", "&", "=" and "#" arrive as
    // they stand. Throws ServiceError::invalidURL for an empty, "." or ".." segment, which would
    // not stay one segment, or when the result is not a valid address.
    static QUrl compose(const QUrl& base, const QStringList& pathSegments, const QueryItems& query);

private:
    mutable std::mutex m_mutex;
    QUrl m_base;
};

class ServiceEndpoint::Override final {
public:
    Override(Override&& other) noexcept;
    Override& operator=(Override&&) = delete;
    Override(const Override&) = delete;
    Override& operator=(const Override&) = delete;
    ~Override();

private:
    friend class ServiceEndpoint;
    Override(ServiceEndpoint* endpoint, QUrl previous);

    ServiceEndpoint* m_endpoint;
    QUrl m_previous;
};

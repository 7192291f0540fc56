/*
 * Holds one service's base address behind a mutex and builds request addresses from it. url checks
 * the current base with isPermitted before compose appends encoded path segments and query items.
 * overrideBase swaps in a checked base and returns a guard whose destructor writes the replaced
 * base back.
 */
#include "service_endpoint.h"

#include "service_error.h"

#include <QByteArray>

namespace {

bool isLoopback(const QString& host)
{
    // QUrl gives an IPv6 host without brackets, so "::1" is compared bare.
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || host == QLatin1String("::1"))
        return true;
    const QStringList parts = host.split(QLatin1Char('.'));
    // Only a four-part dotted address starting with 127 counts; each part must be decimal 0 to 255
    // and begin with a digit, so "127.1" and "127.0.0.+1" are refused.
    if (parts.size() != 4 || parts.first() != QLatin1String("127"))
        return false;
    for (const QString& part : parts) {
        bool ok = false;
        const int value = part.toInt(&ok);
        if (!ok || value < 0 || value > 255 || part.isEmpty() || !part.front().isDigit())
            return false;
    }
    return true;
}

}

// The default base is not checked here; url refuses it on use if it is not permitted.
ServiceEndpoint::ServiceEndpoint(QString defaultBase)
    : m_base(QUrl(defaultBase, QUrl::StrictMode))
{
}

QUrl ServiceEndpoint::base() const
{
    std::lock_guard lock(m_mutex);
    return m_base;
}

QUrl ServiceEndpoint::url(const QStringList& pathSegments, const QueryItems& query) const
{
    const QUrl current = base();
    if (!isPermitted(current))
        throw ServiceError::invalidURL();
    return compose(current, pathSegments, query);
}

ServiceEndpoint::Override ServiceEndpoint::overrideBase(const QUrl& base)
{
    // Permission is checked before the lock is taken, so a refused base leaves the current one in
    // place.
    if (!isPermitted(base))
        throw ServiceError::invalidURL();
    std::lock_guard lock(m_mutex);
    return { this, std::exchange(m_base, base) };
}

bool ServiceEndpoint::isPermitted(const QUrl& base)
{
    if (!base.isValid() || base.host().isEmpty())
        return false;
    const QString scheme = base.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && isLoopback(base.host());
}

QUrl ServiceEndpoint::compose(const QUrl& base, const QStringList& pathSegments, const QueryItems& query)
{
    if (!base.isValid())
        throw ServiceError::invalidURL();
    QByteArray encoded = base.toEncoded(QUrl::RemoveQuery | QUrl::RemoveFragment);
    if (!pathSegments.isEmpty() && encoded.endsWith('/'))
        encoded.chop(1);
    for (const QString& segment : pathSegments) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            throw ServiceError::invalidURL();
        encoded += '/' + QUrl::toPercentEncoding(segment);
    }

    // A query already on the base is kept, and the items follow it joined by "&"; a base with an
    // empty query keeps its "?".
    QByteArray queryText = base.hasQuery() ? base.query(QUrl::FullyEncoded).toUtf8() : QByteArray();
    for (const auto& [name, value] : query) {
        if (!queryText.isEmpty())
            queryText += '&';
        queryText += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    if (!queryText.isEmpty() || base.hasQuery())
        encoded += '?' + queryText;

    const QUrl result = QUrl::fromEncoded(encoded, QUrl::StrictMode);
    if (!result.isValid())
        throw ServiceError::invalidURL();
    return result;
}

ServiceEndpoint::Override::Override(ServiceEndpoint* endpoint, QUrl previous)
    : m_endpoint(endpoint)
    , m_previous(std::move(previous))
{
}

// The moved-from guard loses its endpoint, so only one of the two writes the base back.
ServiceEndpoint::Override::Override(Override&& other) noexcept
    : m_endpoint(std::exchange(other.m_endpoint, nullptr))
    , m_previous(std::move(other.m_previous))
{
}

ServiceEndpoint::Override::~Override()
{
    if (!m_endpoint)
        return;
    std::lock_guard lock(m_endpoint->m_mutex);
    m_endpoint->m_base = m_previous;
}

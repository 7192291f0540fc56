/*
 * Checks whether a newer release exists. check validates the configured manifest address and
 * fetches it with one size-capped libcurl GET. It then decodes and validates the JSON manifest and
 * compares its version and build with the running program's. fetch collects the body through
 * receiveBody into a Download on its own stack, so concurrent checks share no transfer state.
 * Failures surface as QuorvelUpdateCheckError, TransportError or JsonDecodingError.
 */
#include "update_service.h"

#include "bundle_info.h"
#include "curl_support.h"
#include "json_reader.h"
#include "service_endpoint.h"
#include "transport_error.h"

#include <QByteArray>
#include <QLatin1String>
#include <QRegularExpression>
#include <QStringList>

#include <curl/curl.h>

#include <limits>
#include <memory>

namespace {

// Upper bound in bytes on the manifest body; receiveBody aborts the transfer once a chunk would
// pass it.
constexpr qsizetype maximumBodySize = 65536;
// Limit for the whole transfer, redirects included, passed as CURLOPT_TIMEOUT_MS.
constexpr long timeoutMilliseconds = 15000;
constexpr long maximumRedirects = 16;

const QString invalidAddressMessage = QStringLiteral("Quorvel\u2019s update address is invalid.");
const QString invalidResponseMessage = QStringLiteral("The update server returned an invalid response.");
const QString unavailableMessage = QStringLiteral("The update server is unavailable.");
const QString invalidDownloadMessage = QStringLiteral("The update server returned an invalid download address.");

// An optional sign and decimal digits that fit a 64-bit integer, as a version part or a build
// number is read; anything else is not a number.
std::optional<qint64> decimalInteger(QStringView text)
{
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    if (text.isEmpty())
        return std::nullopt;
    // Accumulated as a negative number, so the most negative value fits as well.
    qint64 value = 0;
    for (const QChar character : text) {
        if (character < u'0' || character > u'9')
            return std::nullopt;
        const int digit = character.unicode() - u'0';
        // value*10 - digit stays at or above the minimum exactly when value is at least
        // (min+digit)/10; C++ division truncates toward zero, which for this negative bound rounds
        // the right way.
        if (value < (std::numeric_limits<qint64>::min() + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart, so "9223372036854775808" without a minus is
        // refused.
        if (value == std::numeric_limits<qint64>::min())
            return std::nullopt;
        value = -value;
    }
    return value;
}

bool isValidVersion(const QString& version)
{
    // ASCII digits only, and nothing after the last group, not even a line feed.
    static const QRegularExpression pattern(QStringLiteral("\\A[0-9]+(?:\\.[0-9]+){1,3}\\z"));
    return pattern.match(version).hasMatch();
}

bool isValid(const QuorvelUpdateManifest& manifest, const QUrl& manifestURL)
{
    const QUrl& page = manifest.downloadPage;
    // The download page must use https on the same host the manifest came from and lie under the
    // fixed path prefix, and the build must be at least 1.
    return page.scheme() == QLatin1String("https")
        && !page.host().isEmpty() && page.host() == manifestURL.host()
        && page.path().startsWith(QLatin1String("/quorvel"))
        && manifest.build >= 1
        && isValidVersion(manifest.version);
}

QuorvelUpdateManifest decodeManifest(const QByteArray& body)
{
    const JsonReader reader = JsonReader::parse(body);
    const QString version = reader.text(QLatin1String("version"));
    const std::optional<qint64> build = reader.integerIfPresent<qint64>(QLatin1String("build"));
    const std::optional<QUrl> downloadPage = reader.urlIfPresent(QLatin1String("downloadPage"));
    // build and downloadPage are read as optional here, and an absent one is reported as a missing
    // key.
    if (!build || !downloadPage)
        throw JsonDecodingError(JsonDecodingError::Kind::keyNotFound);
    return QuorvelUpdateManifest { version, *build, *downloadPage };
}


struct Download {
    QByteArray body;
    bool tooLarge = false;
};

size_t receiveBody(char* data, size_t size, size_t count, void* context)
{
    auto* download = static_cast<Download*>(context);
    const size_t length = size * count;
    // size * count is this chunk's byte count, and the cap is checked before appending, so the
    // body never exceeds maximumBodySize.
    if (download->body.size() + qint64(length) > maximumBodySize) {
        download->tooLarge = true;
        return 0; // stops the transfer at the first byte past the cap
    }
    download->body.append(data, qsizetype(length));
    return length;
}

struct EasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

// One GET on a handle of its own: nothing cached, no cookies, no credentials, no extra headers.
// Answers the status and the body; throws for a failed transfer and an oversized body.
std::pair<long, QByteArray> fetch(const QUrl& url)
{
    initialiseCurlOnce();
    // unique_ptr frees the handle on every path, including the throws below.
    const std::unique_ptr<CURL, EasyCleanup> easy(curl_easy_init());
    if (!easy)
        throw TransportError(TransportError::Kind::other);

    const QByteArray address = url.toEncoded();
    // A redirect may not leave https; plain http stays possible only for a loopback manifest.
    const char* redirectProtocols = url.scheme() == QLatin1String("https") ? "https" : "http,https";
    Download download;
    CURL* handle = easy.get();
    // Every option must be accepted; the chain stops at the first refusal, and then no transfer is
    // attempted.
    const bool ready = curl_easy_setopt(handle, CURLOPT_URL, address.constData()) == CURLE_OK
        && curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK
        && curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, redirectProtocols) == CURLE_OK
        && curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK
        && curl_easy_setopt(handle, CURLOPT_MAXREDIRS, maximumRedirects) == CURLE_OK
        && curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L) == CURLE_OK
        && curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
        && curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeoutMilliseconds) == CURLE_OK
        && curl_easy_setopt(handle, CURLOPT_NETRC, long(CURL_NETRC_IGNORED)) == CURLE_OK
        && curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK
        && curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, receiveBody) == CURLE_OK
        && curl_easy_setopt(handle, CURLOPT_WRITEDATA, &download) == CURLE_OK;
    if (!ready)
        throw TransportError(TransportError::Kind::other);

    const CURLcode result = curl_easy_perform(handle);
    // The size flag is checked before the curl code, because aborting in receiveBody also makes
    // curl_easy_perform fail.
    if (download.tooLarge)
        throw QuorvelUpdateCheckError(invalidResponseMessage);
    if (result != CURLE_OK)
        throw TransportError(curlTransportErrorKind(result));
    long status = 0;
    // After redirects this is the status of the last response.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return { status, std::move(download.body) };
}

} // namespace

QuorvelUpdateCheckError::QuorvelUpdateCheckError(QString message)
    : QuorvelErrorType(std::move(message))
{
}

QuorvelUpdateService::Configuration QuorvelUpdateService::Configuration::ofThisBuild()
{
    // The manifest address is built from the update host this build carries, always over https.
    return Configuration {
        QStringLiteral("https://") + QString::fromUtf8(BundleInfo::updateHost) + QStringLiteral("/quorvel/version.json"),
        QString::fromUtf8(BundleInfo::shortVersion),
        QString::fromUtf8(BundleInfo::buildNumber),
    };
}

QuorvelUpdateService::QuorvelUpdateService()
    : QuorvelUpdateService(Configuration::ofThisBuild())
{
}

QuorvelUpdateService::QuorvelUpdateService(Configuration configuration)
    : m_configuration(std::move(configuration))
{
}

QuorvelUpdateCheckResult QuorvelUpdateService::check() const
{
    const QUrl manifestURL(m_configuration.manifestURL, QUrl::StrictMode);
    // A relative address or one refused by ServiceEndpoint::isPermitted fails before any network
    // access.
    if (!manifestURL.isValid() || manifestURL.isRelative() || !ServiceEndpoint::isPermitted(manifestURL))
        throw QuorvelUpdateCheckError(invalidAddressMessage);

    const auto [status, body] = fetch(manifestURL);
    // Any status outside 200 to 299 counts as the server being unavailable.
    if (status < 200 || status > 299)
        throw QuorvelUpdateCheckError(unavailableMessage);

    QuorvelUpdateManifest manifest = decodeManifest(body);
    if (!isValid(manifest, manifestURL))
        throw QuorvelUpdateCheckError(invalidDownloadMessage);

    const QString currentVersion = m_configuration.shortVersion.value_or(QStringLiteral("0"));
    // A build number that is not a decimal integer counts as 0, so when versions are equal any
    // valid manifest build, which is at least 1, beats it.
    const qint64 currentBuild
        = decimalInteger(m_configuration.buildNumber.value_or(QStringLiteral("0"))).value_or(0);

    const std::strong_ordering order = compareVersions(manifest.version, currentVersion);
    // Builds only break a tie between versions. Manifest "2.1" build 40 against running "2.1.0"
    // build "39" compares equal, then 39 < 40 gives available. A newer version wins whatever the
    // builds.
    if (order == std::strong_ordering::greater
        || (order == std::strong_ordering::equal && currentBuild < manifest.build))
        return QuorvelUpdateCheckResult::available(std::move(manifest));
    return QuorvelUpdateCheckResult::current();
}

std::strong_ordering QuorvelUpdateService::compareVersions(const QString& a, const QString& b)
{
    const auto numbers = [](const QString& version) {
        QList<qint64> parts;
        // Empty parts are skipped, so "2..1" reads as 2.1, and a part that is not a number reads
        // as 0.
        for (const QString& part : version.split(u'.', Qt::SkipEmptyParts))
            parts.append(decimalInteger(part).value_or(0));
        return parts;
    };
    const QList<qint64> left = numbers(a);
    const QList<qint64> right = numbers(b);
    // The shorter list is padded with zeros, so "2.1" equals "2.1.0" and is less than "2.1.1".
    for (qsizetype index = 0; index < std::max(left.size(), right.size()); ++index) {
        const qint64 x = index < left.size() ? left[index] : 0;
        const qint64 y = index < right.size() ? right[index] : 0;
        if (x != y)
            return x <=> y;
    }
    return std::strong_ordering::equal;
}

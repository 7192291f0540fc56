/*
 * Publishes the reading list as a Markdown file in a folder the user picks and as an HTML page
 * deployed to Netlify. publish renders both, tries the local part and then the online part, turns
 * each failure into one prefixed error text, and records times in the library settings through
 * onStore, which runs work on the store actor and waits. publishOnline finds or creates the site,
 * keeping its id in a private deploy folder. It then creates a deploy naming the page by SHA-1,
 * uploads only when Netlify asks, polls until ready, and compares the live page's SHA-256 with the
 * page sent.
 */
#include "publishing_service.h"

#include "app_directories.h"
#include "atomic_file.h"
#include "date_parser.h"
#include "failure_injector.h"
#include "folder_sync.h"
#include "library_store_actor.h"
#include "network_client.h"
#include "private_folder.h"
#include "quorvel_error.h"
#include "reading_list_renderer.h"
#include "secret_redaction.h"
#include "service_error.h"
#include "sha256.h"
#include "string_extensions.h"
#include "transport_error.h"
#include "user_path.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <QUrlQuery>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <exception>

#include <stdio.h>
#include <unistd.h>

namespace {

// User-facing texts for failures that bring no usable text of their own from Netlify.
const QString tokenMissingMessage = QStringLiteral("Netlify token not found. Add it in Settings.");
const QString noSiteIdentifierMessage = QStringLiteral("Netlify did not return a site identifier.");
const QString noSiteAddressMessage = QStringLiteral("Netlify did not return a published site address.");
const QString noDeployIdentifierMessage = QStringLiteral("Netlify did not return a deploy identifier.");
const QString uploadFailedMessage = QStringLiteral("Netlify upload failed.");
const QString deployFailedMessage = QStringLiteral("Netlify reported that the deployment failed.");
const QString deployTimedOutMessage
    = QStringLiteral("Netlify accepted the deployment, but it did not become live before verification timed out. "
                     "Quorvel will retry it.");
const QString verifyDownloadMessage = QStringLiteral("The published page could not be downloaded for verification.");
const QString verifyMismatchMessage
    = QStringLiteral("Netlify is live, but the published page does not match Quorvel\u2019s current output. "
                     "The update remains queued for retry.");

// Stands in for the token wherever a text from Netlify is shown.
const QString hiddenToken = QStringLiteral("[token hidden]");

const QString siteIDFileName = QStringLiteral(".site-id");
const QString deployCopyFileName = QStringLiteral("index.html");

// Lowercase hex, the form that a deploy's required list is matched against here.
QString digestText(const QByteArray& bytes, QCryptographicHash::Algorithm algorithm)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, algorithm).toHex());
}

QString deployFolder()
{
    return QDir(AppDirectories::supportDirectory()).filePath(QStringLiteral("deploy"));
}

// Runs the operation on the store's actor and blocks until it has finished, passing back its
// result unless it returns void.
template <class Operation> auto onStore(LibraryStoreActor& store, Operation operation)
{
    if constexpr (std::is_void_v<std::invoke_result_t<Operation&, LibraryStore&>>)
        store.run(std::move(operation)).waitForFinished();
    else
        return store.run(std::move(operation)).result();
}

void storeSetting(LibraryStoreActor& store, const QString& key, const QString& value)
{
    onStore(store, [key, value](LibraryStore& library) { library.setSetting(key, value); });
}

// A text from a response, with every occurrence of the token hidden, escaped or not.
QString withoutToken(const QString& text, const QString& token)
{
    return SecretRedaction::redacted(text, token, hiddenToken);
}

QByteArray bearer(const QString& token)
{
    return QByteArrayLiteral("Bearer ") + token.toUtf8();
}

// One call of the Netlify API; the path is given as its segments after the base, each sent as one
// segment. Returns the answer's top-level object (an empty one for a body that is not an object).
QJsonObject netlifyJSON(const QByteArray& method, const QStringList& path, const QJsonObject& json,
    const QString& token, const PublishingService::Pacing& pacing)
{
    // The token goes only in Authorization, and a GET carries no body and no Content-Type.
    NetworkClient::Request request;
    request.url = PublishingService::netlifyEndpoint().url(path);
    request.method = method;
    request.setHeader("Authorization", bearer(token));
    if (method != "GET") {
        request.body = QJsonDocument(json).toJson(QJsonDocument::Compact);
        request.setHeader("Content-Type", "application/json");
    }
    const NetworkClient::Response response
        = NetworkClient::data(request, PublishingService::netlifyTimeout, pacing.cancellation);

    // The answer is parsed before the status is looked at, so an error can show Netlify's own
    // message. A success that is not an object yields an empty object, which makes callers fail on
    // the missing id.
    const QJsonDocument document = QJsonDocument::fromJson(response.body);
    const QJsonObject object = document.isObject() ? document.object() : QJsonObject();
    if (response.statusCode < 200 || response.statusCode > 299) {
        const QJsonValue message = object.value(QLatin1String("message"));
        // The message is shown with the token hidden. Without one, only the status is reported,
        // for example "Netlify returned HTTP 401."
        throw ServiceError::http(response.statusCode,
            message.isString() ? withoutToken(message.toString(), token)
                               : QStringLiteral("Netlify returned HTTP %1.").arg(response.statusCode));
    }
    return object;
}

QStringList apiPath(std::initializer_list<QString> segments)
{
    // Example: apiPath({"sites", id}) gives api, v1, sites, id.
    QStringList path { QStringLiteral("api"), QStringLiteral("v1") };
    for (const QString& segment : segments)
        path.append(segment);
    return path;
}

std::optional<QString> readSiteID(const QString& folder)
{
    QFile file(QDir(folder).filePath(siteIDFileName));
    // A missing, unreadable, non-UTF-8 or blank file means no known site, which makes
    // lookUpOrCreateSite create a new one.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const std::optional<QString> text = strictUtf8(file.readAll());
    if (file.error() != QFileDevice::NoError || !text)
        return std::nullopt;
    const QString trimmed = text->trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

// The site object of the known site, or of a site made now (its id then kept for later runs).
std::pair<QJsonObject, QString> lookUpOrCreateSite(
    const QString& folder, const QString& token, const PublishingService::Pacing& pacing)
{
    // A known id is only looked up: an error from that lookup propagates, and no new site is made.
    if (const std::optional<QString> siteID = readSiteID(folder))
        return { netlifyJSON("GET", apiPath({ QStringLiteral("sites"), *siteID }), {}, token, pacing), *siteID };

    const QJsonObject site = netlifyJSON("POST", apiPath({ QStringLiteral("sites") }), {}, token, pacing);
    const QJsonValue id = site.value(QLatin1String("id"));
    if (!id.isString() || id.toString().isEmpty())
        throw ServiceError::message(noSiteIdentifierMessage);
    // Kept before any later step can fail, so the next run reuses this site.
    AtomicFile::write(QDir(folder).filePath(siteIDFileName), id.toString().toUtf8());
    return { site, id.toString() };
}

// The digests Netlify still needs; anything but a list of texts counts as none.
QStringList requiredDigests(const QJsonObject& deploy)
{
    // A single non-text element discards the whole list, and then nothing is uploaded.
    const QJsonValue value = deploy.value(QLatin1String("required"));
    if (!value.isArray())
        return {};
    QStringList digests;
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isString())
            return {};
        digests.append(element.toString());
    }
    return digests;
}

void uploadPage(const QByteArray& html, const QString& deployID, const QString& token,
    const PublishingService::Pacing& pacing)
{
    NetworkClient::Request request;
    request.url = PublishingService::netlifyEndpoint().url(
        apiPath({ QStringLiteral("deploys"), deployID, QStringLiteral("files"), QStringLiteral("index.html") }));
    // The page goes up as raw bytes under the deploy's index.html. An error body is shown only
    // when it is valid UTF-8, and then with the token hidden.
    request.method = "PUT";
    request.setHeader("Authorization", bearer(token));
    request.setHeader("Content-Type", "application/octet-stream");
    request.body = html;
    const NetworkClient::Response response
        = NetworkClient::data(request, PublishingService::netlifyTimeout, pacing.cancellation);
    if (response.statusCode < 200 || response.statusCode > 299) {
        const std::optional<QString> body = strictUtf8(response.body);
        throw ServiceError::http(response.statusCode, body ? withoutToken(*body, token) : uploadFailedMessage);
    }
}

void waitForDeploy(const QString& deployID, const QString& token, const PublishingService::Pacing& pacing)
{
    for (int poll = 0;; ++poll) {
        const QJsonObject deploy
            = netlifyJSON("GET", apiPath({ QStringLiteral("deploys"), deployID }), {}, token, pacing);
        // A missing or non-text state reads as empty and simply keeps the polling going.
        const QString state = deploy.value(QLatin1String("state")).toString().toLower();
        if (state == u"ready")
            return;
        // Final states that never turn ready; "rejected" is Netlify's refusal of the deploy itself.
        if (state == u"error" || state == u"failed" || state == u"canceled" || state == u"cancelled"
            || state == u"rejected")
            throw ServiceError::message(deployFailedMessage);
        // Example with a limit of 3: polls 0 and 1 each pause afterwards, and poll 2 is the last.
        // A state still pending there throws the time-out message without a further pause.
        if (poll == PublishingService::deployPollLimit - 1)
            throw ServiceError::message(deployTimedOutMessage);
        // A true answer from waitFor ends the wait early as a cancellation.
        if (pacing.cancellation.waitFor(pacing.deployPollPause))
            throw TransportError(TransportError::Kind::cancelled);
    }
}

// Downloads the live page, past every cache and without the token, and compares it with the page sent.
void verifyPublishedHTML(const QByteArray& html, const QUrl& site, const PublishingService::Pacing& pacing)
{
    QUrl address = site;
    QString path = address.path(QUrl::FullyEncoded);
    if (!path.endsWith(u'/'))
        path += u'/';
    address.setPath(path + deployCopyFileName, QUrl::TolerantMode);
    QUrlQuery query;
    // A new random query value on each run keeps any cache from handing back an older copy.
    query.addQueryItem(QStringLiteral("quorvel_verify"), QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    address.setQuery(query);
    if (!address.isValid())
        throw ServiceError::invalidURL();

    NetworkClient::Request request;
    // No Authorization header is set, so the page is fetched the way any visitor gets it.
    request.url = address;
    request.setHeader("Cache-Control", "no-cache");
    const NetworkClient::Response response
        = NetworkClient::data(request, PublishingService::netlifyTimeout, pacing.cancellation);
    if (response.statusCode < 200 || response.statusCode > 299)
        throw ServiceError::http(response.statusCode, verifyDownloadMessage);
    // Any byte of difference fails, whitespace included.
    if (Sha256::hex(html) != Sha256::hex(response.body))
        throw ServiceError::message(verifyMismatchMessage);
}

QuorvelError fileError(const QString& verb, const QString& path, int error)
{
    // Only the file name is shown, together with the system's text for the error number.
    return QuorvelError(QStringLiteral("Could not %1 “%2”: %3.")
                            .arg(verb, QFileInfo(path).fileName(), QString::fromLocal8Bit(std::strerror(error))));
}

// Writes the Markdown document into the folder as quorvel.md; returns the final file.
QString publishLocally(const QString& folder, const QByteArray& markdown)
{
    // The document is written in full to a staging file in the same folder, which is then renamed
    // over the final one.
    makeFolder(folder);
    const QString finalFile = QDir(folder).filePath(PublishingService::localFileName.toString());
    const QString stagingFile = QDir(folder).filePath(PublishingService::stagingFileName());
    AtomicFile::writeInPlace(stagingFile, markdown);
    QuorvelFailureInjector::checkpoint(QuorvelFailureInjector::Point::publishingAfterStaging);
    // rename(2) replaces an existing file in one step, so the folder never shows a partial document.
    if (DurabilityCalls::current().rename(
            QFile::encodeName(stagingFile).constData(), QFile::encodeName(finalFile).constData())
        != 0)
        throw fileError(QStringLiteral("replace"), finalFile, errno);
    // The folder is synced only once the rename has put the final file in place.
    FolderSync::syncFolder(folder);
    return finalFile;
}

}

ServiceEndpoint& PublishingService::netlifyEndpoint()
{
    static ServiceEndpoint endpoint(QStringLiteral("https://api.netlify.com"));
    return endpoint;
}

QString PublishingService::stagingFileName()
{
    // The process id keeps two running instances from sharing one staging file: pid 4242 gives
    // ".quorvel.md.4242.tmp".
    return QStringLiteral(".quorvel.md.%1.tmp").arg(::getpid());
}

QString PublishingService::normalizedPublishPath(const std::optional<QString>& text)
{
    // No setting means no local publishing, signalled by an empty path.
    if (!text)
        return {};
    const QString path = UserPath::normalized(*text);
    if (path.isEmpty() || QDir::isAbsolutePath(path))
        return path;
    // A relative path is taken from the current working directory: "books" run from "/srv" gives
    // "/srv/books" before normalizing.
    return UserPath::normalized(QDir::current().absoluteFilePath(path));
}

QString PublishingService::netlifyToken(const QMap<QString, QString>& settings)
{
    // Surrounding blanks are trimmed off, and a blank token counts as none.
    const QString token = settings.value(QStringLiteral("netlifyToken")).trimmed();
    if (token.isEmpty())
        throw ServiceError::message(tokenMissingMessage);
    return token;
}

std::optional<QUrl> PublishingService::netlifySiteURL(const QJsonObject& site)
{
    const auto usableText = [&site](QLatin1String key) -> std::optional<QString> {
        const QJsonValue value = site.value(key);
        if (!value.isString() || value.toString().trimmed().isEmpty())
            return std::nullopt;
        return value.toString();
    };
    const auto validURL = [](const QString& text) -> std::optional<QUrl> {
        const QUrl url(text, QUrl::StrictMode);
        return url.isValid() && !url.isEmpty() ? std::optional<QUrl>(url) : std::nullopt;
    };

    if (const std::optional<QString> domain = usableText(QLatin1String("custom_domain"))) {
        const QString trimmed = domain->trimmed();
        return validURL(trimmed.contains(u"://") ? trimmed : QStringLiteral("https://") + trimmed);
    }
    // ssl_url is tried before url, and a text that is not a valid address moves on to the next
    // key.
    for (const QLatin1String key : { QLatin1String("ssl_url"), QLatin1String("url") }) {
        if (const std::optional<QString> text = usableText(key)) {
            if (std::optional<QUrl> url = validURL(*text))
                return url;
        }
    }
    return std::nullopt;
}

QUrl PublishingService::publishOnline(const QByteArray& html, LibraryStoreActor& store, const Pacing& pacing)
{
    const QString folder = deployFolder();
    // The deploy folder holds the site id and a copy of the page last sent.
    makePrivateFolder(folder);
    const QMap<QString, QString> settings = onStore(store, [](LibraryStore& library) { return library.settings(); });
    const QString token = netlifyToken(settings);

    const auto [site, siteID] = lookUpOrCreateSite(folder, token, pacing);
    const std::optional<QUrl> siteURL = netlifySiteURL(site);
    // Only an http or https address with a host is accepted. It is stored before the deploy, so it
    // is known even when a later step fails.
    if (!siteURL || (siteURL->scheme() != u"https" && siteURL->scheme() != u"http") || siteURL->host().isEmpty())
        throw ServiceError::message(noSiteAddressMessage);
    storeSetting(store, QStringLiteral("netlifySiteURL"), siteURL->toString(QUrl::FullyEncoded));

    const QString sha1 = digestText(html, QCryptographicHash::Sha1);
    // The deploy lists the page under its SHA-1, and Netlify answers with the digests it still
    // lacks.
    const QJsonObject deploy = netlifyJSON("POST", apiPath({ QStringLiteral("sites"), siteID, QStringLiteral("deploys") }),
        QJsonObject { { QStringLiteral("files"), QJsonObject { { QStringLiteral("/index.html"), sha1 } } } }, token,
        pacing);
    const QJsonValue deployIDValue = deploy.value(QLatin1String("id"));
    if (!deployIDValue.isString())
        throw ServiceError::message(noDeployIdentifierMessage);
    const QString deployID = deployIDValue.toString();
    // When Netlify already holds a file with that digest, nothing is uploaded.
    if (requiredDigests(deploy).contains(sha1))
        uploadPage(html, deployID, token, pacing);

    // The copy is written before the wait, so it reflects what was sent even when the deploy later
    // fails.
    AtomicFile::write(QDir(folder).filePath(deployCopyFileName), html);
    waitForDeploy(deployID, token, pacing);
    verifyPublishedHTML(html, *siteURL, pacing);

    // These three settings are written together, and only after the live page matched.
    onStore(store,
        [values = QMap<QString, QString> {
             { QStringLiteral("netlifyLastDeployID"), deployID },
             { QStringLiteral("netlifyLastVerifiedHash"), Sha256::hex(html) },
             { QStringLiteral("netlifyLastVerifiedAt"), DateParser::timestampNow() },
         }](LibraryStore& library) { library.setSettings(values); });
    return *siteURL;
}

PublishResult PublishingService::publish(const PublishingSnapshot& snapshot, LibraryStoreActor& store, const Pacing& pacing)
{
    // Both documents come from the same snapshot and format, so the local and online output agree.
    const ReadingListRenderer::Format format = ReadingListRenderer::Format::current();
    const QByteArray markdown = ReadingListRenderer::markdown(snapshot, format).toUtf8();
    const QByteArray html = ReadingListRenderer::html(snapshot, format).toUtf8();

    // Each part is tried on its own: a local failure does not stop the online attempt, and each
    // failure adds one error with its prefix.
    PublishResult result { .localSucceeded = false, .onlineSucceeded = false, .errors = {} };

    try {
        const QMap<QString, QString> settings
            = onStore(store, [](LibraryStore& library) { return library.settings(); });
        const std::optional<QString> folderText = settings.contains(QStringLiteral("localPublishPath"))
            ? std::optional<QString>(settings.value(QStringLiteral("localPublishPath")))
            : std::nullopt;
        const QString folder = normalizedPublishPath(folderText);
        // Without a folder the local part is skipped: there is no error, and localSucceeded stays
        // false.
        if (!folder.isEmpty()) {
            const QString finalFile = publishLocally(folder, markdown);
            result.localSucceeded = true;
            result.localPath = QUrl::fromLocalFile(finalFile);
            // The local time is recorded only after the file is in place.
            storeSetting(store, QStringLiteral("localLastPublish"), DateParser::timestampNow());
        }
    } catch (...) {
        result.errors.append(QStringLiteral("Local: ") + errorDescription(std::current_exception()));
    }

    try {
        const QUrl siteURL = publishOnline(html, store, pacing);
        result.siteURL = siteURL;
        result.onlineSucceeded = true;
        storeSetting(store, QStringLiteral("onlineLastPublish"), DateParser::timestampNow());
    } catch (...) {
        result.errors.append(QStringLiteral("Online: ") + errorDescription(std::current_exception()));
    }

    try {
        // Recorded after both parts, whether or not they succeeded.
        storeSetting(store, QStringLiteral("publishLastRun"), DateParser::timestampNow());
    } catch (...) {
        // The run's outcome stands without its time.
    }
    return result;
}

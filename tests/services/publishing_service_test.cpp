/*
 * Tests the publishing service against a fake Netlify API: the deploy sequence, the error text for
 * each way it can fail, the choice of site address, whole publish runs that write a local Markdown
 * file and deploy HTML online, hiding of the token, recovery from a crash after staging, and
 * normalization of the stored folder path. The fixture prepares a library behind a store actor,
 * points the Netlify endpoint at a FakeHttpServer through an Override and stores a token. An
 * online publish either looks up the site named in the .site-id file or creates one, starts a
 * deploy with file digests, uploads only when the peer asks for it, polls the deploy, downloads
 * the live page without credentials and only then records settings. Failures must leave the last
 * verified deploy's settings as they were.
 */
#include "publishing_service.h"

#include "app_directories.h"
#include "date_parser.h"
#include "library_store.h"
#include "library_store_actor.h"
#include "quorvel_error.h"
#include "reading_list_renderer.h"

#include "echoed_secret.h"
#include "error_capture.h"
#include "fake_http_server.h"
#include "netlify_peer.h"
#include "sample_records.h"
#include "temp_environment.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// Every failure case checks that this value never appears in an error description.
const QString token = u"tok-9c1f-secret"_s;
const QString tokenMissing = u"Netlify token not found. Add it in Settings."_s;
// A one-millisecond pause keeps the polling tests short, including the twelve polls of the
// never-ready case.
const PublishingService::Pacing fast { .deployPollPause = std::chrono::milliseconds(1), .cancellation = {} };

QByteArray samplePage()
{
    // Non-ASCII text and an emoji check that the page bytes are uploaded and stored unchanged.
    return u"<!DOCTYPE html>\n<html><body><h1>Reading – ünïcode 📚</h1></body></html>\n"_s.toUtf8();
}

QString sha256(const QByteArray& bytes)
{
    // Gives the hex digest compared with the stored netlifyLastVerifiedHash, which is a SHA-256 of
    // the page, unlike the SHA-1 sent in the deploy body.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Only the read book's title varies, so two snapshots with different titles render different
// documents.
PublishingSnapshot snapshot(const QString& readTitle)
{
    Book read = SampleRecords::book(2);
    read.title = readTitle;
    return PublishingSnapshot {
        .statistics = {},
        .currentlyReading = { SampleRecords::book(1) },
        .booksRead = { read },
        .ratedAudiobooks = { SampleRecords::audiobook(3) },
        .generatedAt = QDateTime::fromString(u"2026-01-05T20:04:00Z"_s, Qt::ISODate),
    };
}

// "METHOD /decoded/path" of every request, in order.
QStringList trail(const FakeHttpServer& server)
{
    QStringList result;
    for (const FakeHttpRequest& request : server.requests())
        result.append(QString::fromLatin1(request.method) + u' ' + request.path);
    return result;
}

// Builds the run of identical poll entries an expected trail needs.
QStringList repeated(const QString& entry, int count)
{
    QStringList result;
    for (int index = 0; index < count; ++index)
        result.append(entry);
    return result;
}

// Matches the decoded path exactly and ignores the query, so verify downloads with different query
// values are all found.
QList<FakeHttpRequest> requestsTo(const FakeHttpServer& server, const QString& path)
{
    QList<FakeHttpRequest> result;
    for (const FakeHttpRequest& request : server.requests()) {
        if (request.path == path)
            result.append(request);
    }
    return result;
}

// A timestamp text of the program, taken between the two instants.
void expectTimestampWithin(const std::optional<QString>& text, const QDateTime& before, const QDateTime& after)
{
    // A fatal assertion here returns only from this helper; the one-millisecond slack on both
    // sides lets the parsed instant sit just outside the measured range.
    ASSERT_TRUE(text.has_value());
    const std::optional<QDateTime> instant = DateParser::isoWithFractional().date(*text);
    ASSERT_TRUE(instant.has_value()) << text->toStdString();
    EXPECT_GE(*instant, before.addMSecs(-1)) << text->toStdString();
    EXPECT_LE(*instant, after.addMSecs(1)) << text->toStdString();
}

// A prepared library with the Netlify API pointed at the fake and a token stored.
class PublishingServiceTest : public TempEnvironmentTest {
public:
    void SetUp() override
    {
        // The base setup runs first, so the library, the settings and the support directory all
        // land in the temporary environment.
        TempEnvironmentTest::SetUp();
        auto library = std::make_unique<LibraryStore>(path(u"library"_s));
        library->prepare(false);
        m_store = std::make_unique<LibraryStoreActor>(std::move(library));
        // The Override is kept in an optional so SetUp can make it once the server exists and
        // TearDown can drop it before the store.
        m_api.emplace(PublishingService::netlifyEndpoint().overrideBase(server.baseUrl()));
        setSetting(u"netlifyToken"_s, token);
    }

    void TearDown() override
    {
        m_api.reset();
        m_store.reset();
        TempEnvironmentTest::TearDown();
    }

    void setSetting(const QString& key, const QString& value)
    {
        // Waiting for the task makes the stored value visible to the publish call that follows.
        m_store->run([=](LibraryStore& store) { store.setSetting(key, value); }).waitForFinished();
    }

    QMap<QString, QString> settings()
    {
        return m_store->run([](LibraryStore& store) { return store.settings(); }).result();
    }

    std::optional<QString> setting(const QString& key)
    {
        const QMap<QString, QString> all = settings();
        // Keeps an absent key apart from an empty value, which the tests that expect std::nullopt
        // depend on.
        return all.contains(key) ? std::optional(all.value(key)) : std::nullopt;
    }

    static QString deployFolder() { return AppDirectories::supportDirectory() + u"/deploy"_s; }

    // A site Netlify already has, named in the .site-id file as written there.
    void knownSite(const QString& id, const QByteArray& fileText)
    {
        // The text written may differ from id, which lets a test check that the file's content is
        // trimmed.
        writeFile(deployFolder() + u"/.site-id"_s, fileText);
        netlify.addSite(id);
    }

    // Both wrappers pass the fast pacing and the fixture's actor, so every test publishes through
    // the same store.
    QUrl publishOnline(const QByteArray& page) { return PublishingService::publishOnline(page, *m_store, fast); }
    PublishResult publish(const PublishingSnapshot& shown) { return PublishingService::publish(shown, *m_store, fast); }

    // Declared before netlify, so the server is built before the peer that is given it.
    FakeHttpServer server;
    NetlifyPeer netlify { server, token };

private:
    std::unique_ptr<LibraryStoreActor> m_store;
    std::optional<ServiceEndpoint::Override> m_api;
};

using NetlifyDeployTest = PublishingServiceTest;

TEST_F(NetlifyDeployTest, FirstRunCreatesTheSiteUploadsWaitsVerifiesAndRecords)
{
    const QByteArray page = samplePage();
    // Four states, ending in an upper-case READY, give four polls; the blank and intermediate
    // states keep the poll going.
    netlify.setDeployStates({ u"new"_s, u""_s, u"processing"_s, u"READY"_s });
    const QDateTime before = QDateTime::currentDateTimeUtc();

    const QUrl site = publishOnline(page);

    const QDateTime after = QDateTime::currentDateTimeUtc();
    EXPECT_EQ(site, netlify.siteAddress());
    // The expected order: create the site, start the deploy, upload, poll four times, then
    // download the live page.
    EXPECT_EQ(trail(server),
        QStringList({ u"POST /api/v1/sites"_s, u"POST /api/v1/sites/site-1/deploys"_s,
                      u"PUT /api/v1/deploys/deploy-1/files/index.html"_s })
            + repeated(u"GET /api/v1/deploys/deploy-1"_s, 4) + QStringList { u"GET /site/index.html"_s });

    const QList<FakeHttpRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 8);
    // The seven API calls all send the bearer token; the polls, being GETs, carry neither a body
    // nor a Content-Type.
    for (const FakeHttpRequest& call : requests.mid(0, 7)) {
        SCOPED_TRACE(call.path.toStdString());
        EXPECT_EQ(call.header("Authorization"), "Bearer " + token.toUtf8());
        if (call.method == "GET") {
            EXPECT_TRUE(call.body.isEmpty());
            EXPECT_FALSE(call.header("Content-Type").has_value());
        }
    }
    const QJsonDocument creation = QJsonDocument::fromJson(requests[0].body);
    // The site is created with an empty JSON object.
    EXPECT_TRUE(creation.isObject() && creation.object().isEmpty()) << requests[0].body.toStdString();
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    const QJsonDocument deploy = QJsonDocument::fromJson(requests[1].body);
    // The deploy lists the one file under /index.html with the SHA-1 that the peer computes for
    // the page.
    EXPECT_EQ(deploy.object().value(u"files"_s).toObject(),
        QJsonObject({ { u"/index.html"_s, QString::fromLatin1(NetlifyPeer::sha1(page)) } }))
        << requests[1].body.toStdString();
    EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[2].header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(requests[2].body, page);

    // The verify download goes to the public site: no Authorization, no-cache, and a single query
    // value shaped as an upper-case UUID.
    const FakeHttpRequest& verify = requests[7];
    EXPECT_FALSE(verify.header("Authorization").has_value());
    EXPECT_EQ(verify.header("Cache-Control"), "no-cache");
    ASSERT_EQ(verify.query.size(), 1);
    EXPECT_EQ(verify.query[0].first, u"quorvel_verify"_s);
    EXPECT_TRUE(QRegularExpression(u"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"_s)
                    .match(verify.query[0].second)
                    .hasMatch())
        << verify.query[0].second.toStdString();

    // Only after verification are the site id, the local copy of the page and the four settings
    // written.
    EXPECT_EQ(readFile(deployFolder() + u"/.site-id"_s), "site-1");
    EXPECT_EQ(readFile(deployFolder() + u"/index.html"_s), page);
    EXPECT_EQ(setting(u"netlifySiteURL"_s), netlify.siteAddress().toString());
    EXPECT_EQ(setting(u"netlifyLastDeployID"_s), u"deploy-1"_s);
    EXPECT_EQ(setting(u"netlifyLastVerifiedHash"_s), sha256(page));
    expectTimestampWithin(setting(u"netlifyLastVerifiedAt"_s), before, after);
}

TEST_F(NetlifyDeployTest, AnUnchangedPageIsDeployedAgainWithoutUploadOnTheSameSite)
{
    const QByteArray page = samplePage();
    publishOnline(page);
    const qsizetype first = server.requests().size();

    // The second run finds the site through the saved id and skips site creation; no PUT appears,
    // since the unchanged page is not uploaded again.
    EXPECT_EQ(publishOnline(page), netlify.siteAddress());

    const QList<FakeHttpRequest> all = server.requests();
    EXPECT_EQ(trail(server).mid(first),
        QStringList({ u"GET /api/v1/sites/site-1"_s, u"POST /api/v1/sites/site-1/deploys"_s,
            u"GET /api/v1/deploys/deploy-2"_s, u"GET /site/index.html"_s }));
    const QList<FakeHttpRequest> checks = requestsTo(server, u"/site/index.html"_s);
    ASSERT_EQ(checks.size(), 2);
    // Each verify download gets a fresh query value, so two runs never send the same one.
    EXPECT_NE(checks[0].queryValue(u"quorvel_verify"_s), checks[1].queryValue(u"quorvel_verify"_s));
    EXPECT_EQ(setting(u"netlifyLastDeployID"_s), u"deploy-2"_s);
    EXPECT_EQ(readFile(deployFolder() + u"/index.html"_s), page);
}

TEST_F(NetlifyDeployTest, TheSiteIdIsReadTrimmed)
{
    // The leading space and trailing CRLF are trimmed before the id is used in the API path.
    knownSite(u"site-7"_s, " site-7\r\n");

    EXPECT_EQ(publishOnline(samplePage()), netlify.siteAddress());

    EXPECT_EQ(trail(server).mid(0, 2),
        QStringList({ u"GET /api/v1/sites/site-7"_s, u"POST /api/v1/sites/site-7/deploys"_s }));
    // No request to /api/v1/sites means no new site was made.
    EXPECT_TRUE(requestsTo(server, u"/api/v1/sites"_s).isEmpty());
}

mode_t modeOf(const QString& path)
{
    struct stat info { };
    // Masks the mode to its permission bits; a failed stat returns 0, which fails either
    // expectation below.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The deploy folder holds the site id and the page: the owner's alone when the run makes it, and
// left as it is when it is already there.
TEST_F(NetlifyDeployTest, MakesTheDeployFolderPrivateAndLeavesAnExistingOneAsItIs)
{
    publishOnline(samplePage());
    EXPECT_EQ(modeOf(deployFolder()), mode_t(0700));

    // The folder is loosened by hand to show that the next run does not tighten an existing folder
    // again.
    ASSERT_EQ(::chmod(QFile::encodeName(deployFolder()).constData(), 0755), 0);
    publishOnline(samplePage());
    EXPECT_EQ(modeOf(deployFolder()), mode_t(0755));
}

// Ids come from a file and from Netlify's answers: each must stay one path segment.
TEST_F(NetlifyDeployTest, IdsTravelAsSinglePathSegments)
{
    // Both the id from the file and the deploy id from the API contain a slash; each must be sent
    // as one encoded segment.
    knownSite(u"s/1"_s, "s/1");
    netlify.setNextDeployID(u"a/b"_s);

    EXPECT_EQ(publishOnline(samplePage()), netlify.siteAddress());

    const QList<FakeHttpRequest> requests = server.requests();
    ASSERT_GE(requests.size(), 4);
    EXPECT_TRUE(requests[0].target.startsWith("/api/v1/sites/s%2F1")) << requests[0].target.toStdString();
    EXPECT_TRUE(requests[1].target.startsWith("/api/v1/sites/s%2F1/deploys")) << requests[1].target.toStdString();
    EXPECT_TRUE(requests[2].target.startsWith("/api/v1/deploys/a%2Fb/files/index.html"))
        << requests[2].target.toStdString();
    EXPECT_TRUE(requests[3].target.startsWith("/api/v1/deploys/a%2Fb")) << requests[3].target.toStdString();
    // The setting keeps the id as received, with its slash.
    EXPECT_EQ(setting(u"netlifyLastDeployID"_s), u"a/b"_s);
}

// One way for the deployment to go wrong, what it throws, and the requests made until then.
struct NetlifyFailure final {
    // name labels the instance and its printed output; arrange sets up the failing answer;
    // requests is the whole expected trail.
    const char* name;
    std::function<void(PublishingServiceTest&)> arrange;
    QString message;
    QStringList requests;
    // The message is checked only for containing this text, since the token was cut out of it.
    bool echoesToken = false;
};

// Makes gtest print the case name instead of the bytes of the struct.
void PrintTo(const NetlifyFailure& failure, std::ostream* out)
{
    *out << failure.name;
}

class NetlifyFailureTest : public PublishingServiceTest, public ::testing::WithParamInterface<NetlifyFailure> {};

TEST_P(NetlifyFailureTest, FailsWithItsTextAndKeepsTheLastVerifiedDeploy)
{
    const NetlifyFailure& failure = GetParam();
    const QByteArray page = samplePage();
    // Seeded values stand for an earlier verified deploy; every case must leave all three
    // untouched.
    const QMap<QString, QString> verified {
        { u"netlifyLastDeployID"_s, u"old-deploy"_s },
        { u"netlifyLastVerifiedHash"_s, sha256("old page") },
        { u"netlifyLastVerifiedAt"_s, u"2025-01-02T03:04:05.678Z"_s },
    };
    for (auto entry = verified.begin(); entry != verified.end(); ++entry)
        setSetting(entry.key(), entry.value());
    failure.arrange(*this);

    // errorOf is used without a type here, so any QuorvelError thrown by the publish is captured.
    const std::optional<QuorvelError> error = errorOf([&] { publishOnline(page); });

    ASSERT_TRUE(error.has_value());
    const std::string description = error->description().toStdString();
    if (failure.echoesToken)
        EXPECT_TRUE(error->description().contains(failure.message)) << description;
    else
        EXPECT_EQ(error->description(), failure.message);
    EXPECT_FALSE(error->description().contains(token)) << description;
    EXPECT_EQ(trail(server), failure.requests);
    // Holds for every case, including the blank token that sends no request.
    EXPECT_TRUE(QFileInfo(deployFolder()).isDir());
    const QMap<QString, QString> after = settings();
    for (auto entry = verified.begin(); entry != verified.end(); ++entry)
        EXPECT_EQ(after.value(entry.key()), entry.value()) << entry.key().toStdString();
}

const QString createSite = u"POST /api/v1/sites"_s;
const QString startDeploy = u"POST /api/v1/sites/site-1/deploys"_s;
const QString upload = u"PUT /api/v1/deploys/deploy-1/files/index.html"_s;
const QString pollDeploy = u"GET /api/v1/deploys/deploy-1"_s;
const QString download = u"GET /site/index.html"_s;
// The wording differs by stage: notLive after polling runs out, the others for missing fields in
// API answers.
const QString notLive
    = u"Netlify accepted the deployment, but it did not become live before verification timed out. Quorvel will retry it."_s;
const QString noAddress = u"Netlify did not return a published site address."_s;
const QString noSiteID = u"Netlify did not return a site identifier."_s;
const QString deployFailed = u"Netlify reported that the deployment failed."_s;

// Both fields get the same bad value, so the plain url cannot stand in for a refused ssl_url.
void withSiteAddress(PublishingServiceTest& test, const QString& address)
{
    test.netlify.setSiteFields({ { u"ssl_url"_s, address }, { u"url"_s, address } });
}

INSTANTIATE_TEST_SUITE_P(Netlify, NetlifyFailureTest,
    ::testing::Values(
        NetlifyFailure { "BlankToken", [](PublishingServiceTest& test) { test.setSetting(u"netlifyToken"_s, u" \n\t "_s); },
            tokenMissing, {} },
        NetlifyFailure { "StaleSiteId",
            [](PublishingServiceTest& test) {
                test.knownSite(u"site-7"_s, "site-7");
                // The API's message text becomes the error as it is; a stale id is not replaced by
                // creating a new site.
                test.netlify.answerSiteLookup(NetlifyPeer::message(404, u"Not Found"_s));
            },
            u"Not Found"_s, { u"GET /api/v1/sites/site-7"_s } },
        NetlifyFailure { "GatewayErrorPage",
            [](PublishingServiceTest& test) {
                // An HTML error page is not shown: the generic HTTP text with its status appears
                // instead.
                test.netlify.answerSiteCreation(
                    FakeHttpResponse::withStatus(502, "<html><body>Bad gateway</body></html>"));
            },
            u"Netlify returned HTTP 502."_s, { createSite } },
        NetlifyFailure { "CreationNotJSON",
            [](PublishingServiceTest& test) { test.netlify.answerSiteCreation(FakeHttpResponse::ok("created")); },
            noSiteID, { createSite } },
        NetlifyFailure { "CreationWithEmptyId",
            [](PublishingServiceTest& test) {
                // An empty id counts as no id at all, giving the same message as a body that is
                // not JSON.
                test.netlify.answerSiteCreation(
                    NetlifyPeer::json(201, { { u"id"_s, u""_s }, { u"url"_s, test.netlify.siteAddress().toString() } }));
            },
            noSiteID, { createSite } },
        NetlifyFailure { "FileAddress",
            [](PublishingServiceTest& test) { withSiteAddress(test, u"file:///etc/passwd"_s); }, noAddress,
            { createSite } },
        NetlifyFailure { "AddressWithoutHost",
            [](PublishingServiceTest& test) { withSiteAddress(test, u"http:///site"_s); }, noAddress, { createSite } },
        NetlifyFailure { "DeployWithoutId",
            [](PublishingServiceTest& test) {
                // The deploy answer has a required list but no id, so the run stops before
                // uploading.
                test.netlify.answerDeployCreation(NetlifyPeer::json(200, { { u"required"_s, QJsonArray() } }));
            },
            u"Netlify did not return a deploy identifier."_s, { createSite, startDeploy } },
        NetlifyFailure { "UploadRefusedWithoutText",
            [](PublishingServiceTest& test) {
                // This refusal's body gives no text for the message, so the generic upload text
                // appears.
                test.netlify.answerUpload(FakeHttpResponse::withStatus(500, QByteArray("\xff\xfe\xfd", 3)));
            },
            u"Netlify upload failed."_s, { createSite, startDeploy, upload } },
        NetlifyFailure { "DeployError",
            [](PublishingServiceTest& test) { test.netlify.setDeployStates({ u"building"_s, u"Error"_s }); },
            deployFailed, { createSite, startDeploy, upload, pollDeploy, pollDeploy } },
        NetlifyFailure { "DeployCanceled",
            [](PublishingServiceTest& test) { test.netlify.setDeployStates({ u"CANCELED"_s }); }, deployFailed,
            { createSite, startDeploy, upload, pollDeploy } },
        NetlifyFailure { "DeployRejected",
            [](PublishingServiceTest& test) { test.netlify.setDeployStates({ u"rejected"_s }); }, deployFailed,
            { createSite, startDeploy, upload, pollDeploy } },
        NetlifyFailure { "NeverReady",
            [](PublishingServiceTest& test) { test.netlify.setDeployStates({ u"building"_s }); }, notLive,
            QStringList { createSite, startDeploy, upload } + repeated(pollDeploy, 12) },
        NetlifyFailure { "LivePageMissing",
            [](PublishingServiceTest& test) { test.netlify.answerLivePage(FakeHttpResponse::withStatus(404)); },
            u"The published page could not be downloaded for verification."_s,
            { createSite, startDeploy, upload, pollDeploy, download } },
        NetlifyFailure { "LivePageDiffers",
            [](PublishingServiceTest& test) {
                // A single extra newline is enough for the downloaded page not to match the
                // uploaded one.
                test.netlify.answerLivePage(FakeHttpResponse::ok(samplePage() + '\n', "text/html"));
            },
            u"Netlify is live, but the published page does not match Quorvel\u2019s current output. The update remains "
            "queued for retry."_s,
            { createSite, startDeploy, upload, pollDeploy, download } },
        NetlifyFailure { "APIMessageEchoesToken",
            [](PublishingServiceTest& test) {
                test.knownSite(u"site-7"_s, "site-7");
                // The token is removed from the API message; only the text around it, checked by
                // containment, remains.
                test.netlify.answerSiteLookup(NetlifyPeer::message(401, u"Token "_s + token + u" was revoked"_s));
            },
            u" was revoked"_s, { u"GET /api/v1/sites/site-7"_s }, true },
        NetlifyFailure { "UploadBodyEchoesToken",
            [](PublishingServiceTest& test) {
                test.netlify.answerUpload(FakeHttpResponse::withStatus(403, (token + u" may not deploy here"_s).toUtf8()));
            },
            u" may not deploy here"_s, { createSite, startDeploy, upload }, true }),
    [](const ::testing::TestParamInfo<NetlifyFailure>& info) { return std::string(info.param.name); });

// An empty expected value means no usable address can be taken from the site object.
struct SiteAddressCase final {
    const char* name;
    QJsonObject site;
    std::optional<QUrl> expected;
};

void PrintTo(const SiteAddressCase& entry, std::ostream* out)
{
    *out << entry.name;
}

class NetlifySiteAddressTest : public ::testing::TestWithParam<SiteAddressCase> {};

TEST_P(NetlifySiteAddressTest, ComesFromTheFirstFieldThatDecides)
{
    // custom_domain decides first and a bare host gets https; a blank or null value falls through
    // to ssl_url, then to url. A custom domain that is present but invalid gives no address at
    // all, and a non-string ssl_url is ignored.
    EXPECT_EQ(PublishingService::netlifySiteURL(GetParam().site), GetParam().expected);
}

const QString sslURL = u"https://quorvel-reading.netlify.app"_s;
const QString plainURL = u"http://quorvel-reading.netlify.app"_s;

INSTANTIATE_TEST_SUITE_P(Netlify, NetlifySiteAddressTest,
    ::testing::Values(
        SiteAddressCase { "BareCustomDomain",
            { { u"custom_domain"_s, u"books.example.org"_s }, { u"ssl_url"_s, sslURL } },
            QUrl(u"https://books.example.org"_s) },
        SiteAddressCase { "CustomDomainWithScheme",
            { { u"custom_domain"_s, u"http://books.example.org"_s }, { u"ssl_url"_s, sslURL } },
            QUrl(u"http://books.example.org"_s) },
        SiteAddressCase { "BlankCustomDomain",
            { { u"custom_domain"_s, u" \n"_s }, { u"ssl_url"_s, sslURL }, { u"url"_s, plainURL } }, QUrl(sslURL) },
        SiteAddressCase { "NullCustomDomainAndBlankSslUrl",
            { { u"custom_domain"_s, QJsonValue::Null }, { u"ssl_url"_s, u"  "_s }, { u"url"_s, plainURL } },
            QUrl(plainURL) },
        SiteAddressCase { "OnlyUrl", { { u"url"_s, plainURL } }, QUrl(plainURL) },
        SiteAddressCase { "InvalidCustomDomainDecidesAlone",
            { { u"custom_domain"_s, u"https://books example.org"_s }, { u"ssl_url"_s, sslURL } }, std::nullopt },
        SiteAddressCase { "NoAddress", { { u"id"_s, u"site-1"_s }, { u"ssl_url"_s, 42 } }, std::nullopt }),
    [](const ::testing::TestParamInfo<SiteAddressCase>& info) { return std::string(info.param.name); });

using PublishRunTest = PublishingServiceTest;

TEST_F(PublishRunTest, WritesTheLocalFileAndReportsTheMissingToken)
{
    // An empty token lets the local step run on its own while the online step fails without a
    // request.
    setSetting(u"netlifyToken"_s, u""_s);
    setSetting(u"localPublishPath"_s, u"~/Documents/Reading"_s);
    // The ~ in the stored setting resolves inside the temporary environment's home folder.
    const QString folder = path(u"home/Documents/Reading"_s);
    const QString file = folder + u"/quorvel.md"_s;
    const QDateTime before = QDateTime::currentDateTimeUtc();

    const PublishResult result = publish(snapshot(u"First"_s));

    const QDateTime after = QDateTime::currentDateTimeUtc();
    EXPECT_TRUE(result.localSucceeded);
    EXPECT_EQ(result.localPath, QUrl::fromLocalFile(file));
    EXPECT_FALSE(result.onlineSucceeded);
    EXPECT_EQ(result.siteURL, std::nullopt);
    // The online failure is reported with its prefix, and no Local entry appears because writing
    // succeeded.
    EXPECT_EQ(result.errors, QStringList { u"Online: "_s + tokenMissing });
    EXPECT_EQ(readFile(file), ReadingListRenderer::markdown(snapshot(u"First"_s)).toUtf8());
    expectTimestampWithin(setting(u"localLastPublish"_s), before, after);
    expectTimestampWithin(setting(u"publishLastRun"_s), before, after);
    // A failed online step sets no online time, while publishLastRun records the run itself.
    EXPECT_EQ(setting(u"onlineLastPublish"_s), std::nullopt);
    EXPECT_TRUE(server.requests().isEmpty());

    // The next run replaces the document and leaves no staging file behind.
    publish(snapshot(u"Second"_s));
    EXPECT_EQ(readFile(file), ReadingListRenderer::markdown(snapshot(u"Second"_s)).toUtf8());
    // Listing hidden files too shows that no staging file is left next to the document.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList { u"quorvel.md"_s });
}

TEST_F(PublishRunTest, WithoutAFolderOnlyTheOnlineStepRuns)
{
    setSetting(u"netlifyToken"_s, u""_s);
    // Absent, empty and whitespace-only folders all skip the local step without a Local error and
    // without writing a file in the home or current directory.
    for (const std::optional<QString>& folder : { std::optional<QString>(), std::optional(u""_s), std::optional(u" \t\n"_s) }) {
        SCOPED_TRACE(folder ? "\"" + folder->toStdString() + "\"" : std::string("absent"));
        if (folder)
            setSetting(u"localPublishPath"_s, *folder);

        const PublishResult result = publish(snapshot(u"First"_s));

        EXPECT_FALSE(result.localSucceeded);
        EXPECT_EQ(result.localPath, std::nullopt);
        EXPECT_EQ(result.errors, QStringList { u"Online: "_s + tokenMissing });
        EXPECT_EQ(setting(u"localLastPublish"_s), std::nullopt);
        EXPECT_TRUE(setting(u"publishLastRun"_s).has_value());
        EXPECT_FALSE(QFileInfo::exists(path(u"home/quorvel.md"_s)));
        EXPECT_FALSE(QFileInfo::exists(QDir::current().filePath(u"quorvel.md"_s)));
    }
}

TEST_F(PublishRunTest, BothFailuresAreReportedLocalFirst)
{
    setSetting(u"netlifyToken"_s, u""_s);
    writeFile(path(u"occupied"_s), "a file, not a folder");
    setSetting(u"localPublishPath"_s, path(u"occupied"_s));

    const PublishResult result = publish(snapshot(u"First"_s));

    EXPECT_FALSE(result.localSucceeded);
    EXPECT_FALSE(result.onlineSucceeded);
    ASSERT_EQ(result.errors.size(), 2) << result.errors.join(u" | "_s).toStdString();
    EXPECT_TRUE(result.errors[0].startsWith(u"Local: "_s)) << result.errors[0].toStdString();
    // More than the seven characters of the prefix means the local error carries its own text.
    EXPECT_GT(result.errors[0].size(), 7);
    EXPECT_EQ(result.errors[1], u"Online: "_s + tokenMissing);
    // The file that blocks the folder path is left as it was.
    EXPECT_EQ(readFile(path(u"occupied"_s)), "a file, not a folder");
}

TEST_F(PublishRunTest, AFullRunPublishesBothAndRecordsBothTimes)
{
    setSetting(u"localPublishPath"_s, path(u"published"_s));
    const PublishingSnapshot shown = snapshot(u"First"_s);
    // The online page is the HTML rendering of the same snapshot whose Markdown goes to the local
    // file.
    const QByteArray page = ReadingListRenderer::html(shown).toUtf8();
    const QDateTime before = QDateTime::currentDateTimeUtc();

    const PublishResult result = publish(shown);

    const QDateTime after = QDateTime::currentDateTimeUtc();
    EXPECT_TRUE(result.localSucceeded);
    EXPECT_TRUE(result.onlineSucceeded);
    EXPECT_EQ(result.siteURL, netlify.siteAddress());
    EXPECT_EQ(result.errors, QStringList());
    EXPECT_EQ(readFile(path(u"published/quorvel.md"_s)), ReadingListRenderer::markdown(shown).toUtf8());
    EXPECT_EQ(netlify.publishedPage(), page);
    EXPECT_EQ(setting(u"netlifyLastVerifiedHash"_s), sha256(page));
    expectTimestampWithin(setting(u"localLastPublish"_s), before, after);
    expectTimestampWithin(setting(u"onlineLastPublish"_s), before, after);
    expectTimestampWithin(setting(u"publishLastRun"_s), before, after);
}

TEST_F(PublishRunTest, ATokenEchoedInAnyEncodingReachesNeitherAnErrorNorTheLog)
{
    // A Netlify of its own that accepts the token under test.
    FakeHttpServer echoingServer;
    // This peer accepts a different secret, and the nested Override points the endpoint at its
    // server for this test only.
    NetlifyPeer echoing { echoingServer, EchoedSecret::secret };
    const ServiceEndpoint::Override api = PublishingService::netlifyEndpoint().overrideBase(echoingServer.baseUrl());
    setSetting(u"netlifyToken"_s, EchoedSecret::secret);
    const QString echo = EchoedSecret::echoInEveryForm();

    struct Answer final {
        const char* call;
        std::function<void()> arrange;
        QString lastRequest;
    };
    // The first answer fails the first run at upload, after a site has been created; the second
    // run then looks up that site and fails there.
    const Answer answers[] {
        { "upload answered with a text body",
            [&] { echoing.answerUpload(FakeHttpResponse::withStatus(403, echo.toUtf8())); },
            u"PUT /api/v1/deploys/deploy-1/files/index.html"_s },
        // The site made by the first run is looked up now.
        { "site lookup answered with a JSON message",
            [&] { echoing.answerSiteLookup(NetlifyPeer::message(401, echo)); }, u"GET /api/v1/sites/site-1"_s },
    };
    for (const Answer& answer : answers) {
        SCOPED_TRACE(answer.call);
        answer.arrange();

        const PublishResult result = publish(snapshot(u"First"_s));

        ASSERT_FALSE(echoingServer.requests().isEmpty());
        EXPECT_EQ(trail(echoingServer).last(), answer.lastRequest);
        EXPECT_FALSE(result.onlineSucceeded);
        // Every encoded form of the echoed secret must come out replaced by the same redacted
        // text, under the Online prefix.
        EXPECT_EQ(result.errors.join(u'\n').toStdString(),
            (u"Online: "_s + EchoedSecret::echoRedacted(u"[token hidden]"_s)).toStdString());
    }
    const QString logged = EchoedSecret::loggedText();
    // The log, not just the returned errors, must hold none of the secret's forms.
    EXPECT_EQ(EchoedSecret::formsIn(logged), QStringList());
    EXPECT_FALSE(logged.contains(u"k3y"_s)) << logged.toStdString();
}

class PublishCrashTest : public TempEnvironmentTest {};

QStringList stagingFiles(const QString& folder)
{
    // Staging files are hidden and named after the document, which this pattern matches.
    return QDir(folder).entryList({ u".quorvel.md.*.tmp"_s }, QDir::Files | QDir::Hidden);
}

// A death test's child runs the test again in a temporary folder of its own; the variable points
// it at the parent's, so that the parent sees what the child left.
TEST_F(PublishCrashTest, ACrashAfterStagingKeepsThePreviousFileAndTheNextStartRemovesTheStagingFile)
{
    const QByteArray shared = qgetenv("QUORVEL_PUBLISH_CRASH_TEST_FOLDER");
    const QString base = shared.isEmpty() ? root() : QFile::decodeName(shared);
    setEnv("QUORVEL_PUBLISH_CRASH_TEST_FOLDER", QFile::encodeName(base));
    const QString library = base + u"/library"_s;
    const QString folder = base + u"/published"_s;
    const QByteArray previous = "# The previous list\n";
    // Only the parent, which finds the variable unset, prepares the library and the previous
    // document; the child reuses both. The store is shut down so that the child can open the same
    // library.
    if (shared.isEmpty()) {
        LibraryStore store(library);
        store.prepare(false);
        store.setSetting(u"localPublishPath"_s, folder);
        store.shutdown();
        writeFile(folder + u"/quorvel.md"_s, previous);
    }

    setEnv("QUORVEL_ENABLE_FAILURE_TESTS", "1");
    // Setting the failure point makes the child stop right after staging, which EXPECT_EXIT checks
    // by its exit code.
    setEnv("QUORVEL_FAILURE_POINT", "publishing-after-staging");
    EXPECT_EXIT(
        {
            auto store = std::make_unique<LibraryStore>(library);
            store->prepare(false);
            LibraryStoreActor actor(std::move(store));
            PublishingService::publish(snapshot(u"New"_s), actor, fast);
        },
        ::testing::ExitedWithCode(86), "");
    // Cleared so that nothing the parent does afterwards reaches the failure point.
    setEnv("QUORVEL_FAILURE_POINT", std::nullopt);

    const QStringList staged = stagingFiles(folder);
    // Exactly one staging file holds the new document, while quorvel.md still has the previous
    // content.
    ASSERT_EQ(staged.size(), 1) << QDir(folder).entryList(QDir::Files | QDir::Hidden).join(u", "_s).toStdString();
    EXPECT_EQ(readFile(folder + u'/' + staged.first()), ReadingListRenderer::markdown(snapshot(u"New"_s)).toUtf8());
    EXPECT_EQ(readFile(folder + u"/quorvel.md"_s), previous);

    LibraryStore reopened(library);
    // Reopening the library removes the staging file and leaves the previous document in place.
    reopened.prepare(false);
    EXPECT_EQ(stagingFiles(folder), QStringList());
    EXPECT_EQ(readFile(folder + u"/quorvel.md"_s), previous);
}

class PublishPathTest : public TempEnvironmentTest {};

TEST_F(PublishPathTest, NormalizesTheStoredFolderText)
{
    const QString home = QDir::homePath();
    const QString current = QDir::currentPath();
    // Text is trimmed; blank or absent gives an empty path; ~ alone or followed by a slash becomes
    // the home folder; trailing slashes and dot segments are removed; ~name is not expanded and,
    // like any relative path, is resolved against the current directory.
    const std::pair<std::optional<QString>, QString> cases[] {
        { std::nullopt, u""_s },
        { u""_s, u""_s },
        { u" \t\n "_s, u""_s },
        { u" ~ "_s, home },
        { u"~/"_s, home },
        { u"~/a/../b"_s, home + u"/b"_s },
        { u"~/Documents/Reading/"_s, home + u"/Documents/Reading"_s },
        { u"/tmp/x/"_s, u"/tmp/x"_s },
        { u"/tmp/./x/../y"_s, u"/tmp/y"_s },
        { u"~name/x"_s, QDir::cleanPath(current + u"/~name/x"_s) },
        { u"rel/dir"_s, QDir::cleanPath(current + u"/rel/dir"_s) },
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text ? "\"" + text->toStdString() + "\"" : std::string("absent"));
        EXPECT_EQ(PublishingService::normalizedPublishPath(text), expected);
    }
}

}

/*
 * Tests QuorvelUpdateService, which fetches a JSON manifest over HTTP, validates its version,
 * build and download page, and compares them with the running version and build. A fake HTTP
 * server stands in for the update host: the fixture aims the service at its manifest path, serves
 * chosen bodies or statuses, and records requests. errorOf is used as an optional that holds an
 * error of the named type when the call raises one, so tests check both the kind of failure and
 * its message. The last two tests cover the default manifest address and the version comparison on
 * its own.
 */
#include "update_service.h"

#include "error_capture.h"
#include "fake_http_server.h"
#include "json_reader.h"
#include "transport_error.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

const QString manifestPath = QStringLiteral("/quorvel/version.json");
const QString invalidDownload = QStringLiteral("The update server returned an invalid download address.");
const QString unavailable = QStringLiteral("The update server is unavailable.");
const QString invalidResponse = QStringLiteral("The update server returned an invalid response.");
const QString invalidAddress = QStringLiteral("Quorvel\u2019s update address is invalid.");

QByteArray manifestJson(const QByteArray& version, const QByteArray& build,
    const QByteArray& page = "https://127.0.0.1/quorvel/download")
{
    // The build is spliced in unquoted, so it arrives as a JSON number or as whatever raw text is
    // passed; notes is an extra key that checks do not use.
    return R"({"version": ")" + version + R"(", "build": )" + build + R"(, "downloadPage": ")" + page
        + R"(", "notes": "ignored"})";
}

// The maker's site played by the fake: the manifest is served on the loopback address, and
// download pages of that host count as the maker's own.
class UpdateServiceTest : public ::testing::Test {
protected:
    QuorvelUpdateService service(std::optional<QString> version = QStringLiteral("1.3"),
        std::optional<QString> build = QStringLiteral("1")) const
    {
        // Each call builds a fresh service aimed at the fake server's manifest path; either
        // running value may be absent.
        return QuorvelUpdateService({ server.url(manifestPath.toUtf8()).toString(), version, build });
    }

    void serve(const QByteArray& body) { server.respond(manifestPath, FakeHttpResponse::ok(body, "application/json")); }

    std::optional<QuorvelUpdateCheckError> checkError(const QByteArray& body)
    {
        serve(body);
        return errorOf<QuorvelUpdateCheckError>([&] { service().check(); });
    }

    FakeHttpServer server;
};

TEST_F(UpdateServiceTest, ComparesTheManifestWithTheRunningVersionAndBuild)
{
    struct Case {
        const char* version;
        const char* build;
        std::optional<QString> runningVersion;
        std::optional<QString> runningBuild;
        bool available;
    };
    // An update is offered when the manifest version is higher, or when it is equal and the build
    // is higher. A lower version loses whatever its build, and 1.10 beats 1.2 because parts
    // compare as numbers. 1.2.0 equals 1.2, so the build decides there. In these cases a missing
    // or non-numeric running build, or a missing running version, leads to an offer.
    const Case cases[] = {
        { "1.4", "7", QStringLiteral("1.3"), QStringLiteral("900"), true },
        { "1.3", "7", QStringLiteral("1.3"), QStringLiteral("6"), true },
        { "1.3", "7", QStringLiteral("1.3"), QStringLiteral("7"), false },
        { "1.3", "7", QStringLiteral("1.3"), QStringLiteral("8"), false },
        { "1.2", "99", QStringLiteral("1.10"), QStringLiteral("1"), false },
        { "1.2.0", "3", QStringLiteral("1.2"), QStringLiteral("2"), true },
        { "1.3", "1", QStringLiteral("1.3"), std::nullopt, true },
        { "1.3", "1", QStringLiteral("1.3"), QStringLiteral("build-5"), true },
        { "0.1", "1", std::nullopt, QStringLiteral("1"), true },
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(std::string(item.version) + " build " + item.build + " against "
            + item.runningVersion.value_or(QStringLiteral("(none)")).toStdString() + " build "
            + item.runningBuild.value_or(QStringLiteral("(none)")).toStdString());
        serve(manifestJson(item.version, item.build));
        const QuorvelUpdateCheckResult result = service(item.runningVersion, item.runningBuild).check();
        // The expected manifest echoes the served fields, with the build parsed as an integer.
        const QuorvelUpdateManifest expected { QString::fromLatin1(item.version), QByteArray(item.build).toLongLong(),
            QUrl(QStringLiteral("https://127.0.0.1/quorvel/download")) };
        EXPECT_EQ(result,
            item.available ? QuorvelUpdateCheckResult::available(expected) : QuorvelUpdateCheckResult::current());
    }
}

TEST_F(UpdateServiceTest, SendsOnePlainGetForTheManifest)
{
    serve(manifestJson("1.3", "1"));
    service().check();

    const QList<FakeHttpRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, manifestPath);
    // No credentials, agent string or cache validators may go out with the request.
    for (const char* name : { "Cookie", "Authorization", "User-Agent", "If-None-Match", "If-Modified-Since" })
        EXPECT_FALSE(requests[0].header(name).has_value()) << name;
}

TEST_F(UpdateServiceTest, FollowsARedirectToTheManifest)
{
    server.respond(manifestPath, FakeHttpResponse::redirect("/quorvel/moved.json"));
    server.respond(QStringLiteral("/quorvel/moved.json"), FakeHttpResponse::ok(manifestJson("1.4", "7")));
    EXPECT_TRUE(service().check().isAvailable());
}

TEST_F(UpdateServiceTest, RejectsManifestsThatAreNotTheMakersOwn)
{
    struct Case {
        QByteArray body;
        bool rejected;
    };
    // The version needs two to four non-empty numeric parts and nothing else, and the build must
    // be positive. The download page must be an absolute https address on the manifest's host,
    // with a path that starts with /quorvel, compared case-sensitively. That is a plain prefix
    // test, so /quorvelx passes, and so does another port on the same host. All these failures
    // share the invalid-download message.
    const Case cases[] = {
        { manifestJson("2", "7"), true },
        { manifestJson("1.2.3.4.5", "7"), true },
        { manifestJson("1.2.3.4", "7"), false },
        { manifestJson("1..2", "7"), true },
        { manifestJson("1.2a", "7"), true },
        { manifestJson(R"(1.2\n)", "7"), true },
        { manifestJson("1.4", "0"), true },
        { manifestJson("1.4", "-3"), true },
        { manifestJson("1.4", "7", "http://127.0.0.1/quorvel/download"), true },
        { manifestJson("1.4", "7", "https://downloads.example/quorvel/download"), true },
        { manifestJson("1.4", "7", "https:///quorvel/download"), true },
        { manifestJson("1.4", "7", "/quorvel/download"), true },
        { manifestJson("1.4", "7", "https://127.0.0.1/other/quorvel"), true },
        { manifestJson("1.4", "7", "https://127.0.0.1/Quorvel/download"), true },
        { manifestJson("1.4", "7", "https://127.0.0.1/quorvelx"), false },
        { manifestJson("1.4", "7", "https://127.0.0.1:8443/quorvel"), false },
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.body.toStdString());
        const std::optional<QuorvelUpdateCheckError> error = checkError(item.body);
        if (item.rejected) {
            ASSERT_TRUE(error.has_value());
            EXPECT_EQ(error->message(), invalidDownload);
            EXPECT_EQ(error->description(), invalidDownload);
        } else {
            EXPECT_FALSE(error.has_value());
        }
    }
}

TEST_F(UpdateServiceTest, ReportsAnUnavailableServerAfterReadingTheBody)
{
    // Even a valid newer manifest in the body is reported as unavailability under these statuses.
    for (const int status : { 404, 500, 304 }) {
        SCOPED_TRACE(status);
        server.respond(manifestPath, FakeHttpResponse::withStatus(status, manifestJson("9.9", "1")));
        const auto error = errorOf<QuorvelUpdateCheckError>([&] { service().check(); });
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->message(), unavailable);
    }
    // The cap is applied while reading, before the status is looked at.
    server.respond(manifestPath, FakeHttpResponse::withStatus(404, QByteArray(70000, 'x')));
    const auto error = errorOf<QuorvelUpdateCheckError>([&] { service().check(); });
    ASSERT_TRUE(error.has_value());
    // Going over the cap turns this 404 into an invalid response rather than an unavailable
    // server.
    EXPECT_EQ(error->message(), invalidResponse);
}

TEST_F(UpdateServiceTest, CapsTheBodyAtSixtyFourKibibytes)
{
    const QByteArray manifest = manifestJson("1.4", "7");
    // Padding with spaces keeps the JSON valid, so exactly 65536 bytes is accepted and one byte
    // more is not.
    const QByteArray atCap = manifest + QByteArray(65536 - manifest.size(), ' ');
    serve(atCap);
    EXPECT_TRUE(service().check().isAvailable());

    for (const qsizetype size : { qsizetype(65537), qsizetype(70000), qsizetype(1 << 20) }) {
        SCOPED_TRACE(size);
        const auto error = checkError(manifest + QByteArray(size - manifest.size(), ' '));
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->message(), invalidResponse);
    }
}

TEST_F(UpdateServiceTest, PassesDecodingAndTransferErrorsOnUnchanged)
{
    // A non-JSON body, a missing field, a build given as a string or as a fraction each raise
    // JsonDecodingError, which is not wrapped in an update error.
    for (const QByteArray& body : { QByteArray("<html>Maintenance</html>"), QByteArray(R"({"version": "1.4"})"),
             QByteArray(R"({"version": "1.4", "build": "7", "downloadPage": "https://127.0.0.1/quorvel"})"),
             QByteArray(R"({"version": "1.4", "build": 7.5, "downloadPage": "https://127.0.0.1/quorvel"})") }) {
        SCOPED_TRACE(body.toStdString());
        serve(body);
        EXPECT_TRUE(errorOf<JsonDecodingError>([&] { service().check(); }).has_value());
    }

    // The fake server is destroyed when the lambda returns, so its port no longer accepts
    // connections.
    const QuorvelUpdateService closed = [] {
        FakeHttpServer gone;
        return QuorvelUpdateService({ gone.url(manifestPath.toUtf8()).toString(), QStringLiteral("1.3"), {} });
    }();
    const auto error = errorOf<TransportError>([&] { closed.check(); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), TransportError::Kind::cannotConnectToHost);
}

TEST_F(UpdateServiceTest, RefusesAnAddressThatIsNotPermittedWithoutSendingAnything)
{
    serve(manifestJson("1.4", "7"));
    const QString port = QString::number(server.port());
    // The ftp address points at the live server's port, so only its scheme makes it invalid.
    for (const QString& address : { QString(), QStringLiteral("not an address"), QStringLiteral("/quorvel/version.json"),
             QStringLiteral("http://update.example/quorvel/version.json"),
             QStringLiteral("ftp://127.0.0.1:%1/quorvel/version.json").arg(port),
             QStringLiteral("file:///quorvel/version.json") }) {
        SCOPED_TRACE(address.toStdString());
        const auto error = errorOf<QuorvelUpdateCheckError>(
            [&] { QuorvelUpdateService({ address, QStringLiteral("1.3"), {} }).check(); });
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->message(), invalidAddress);
    }
    // Refusal happens before any connection, so the fake server records no request.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST(UpdateServiceConfigurationTest, ReadsTheManifestFromTheMakersHostOverHttps)
{
    const QUrl address(QuorvelUpdateService().manifestURL());
    EXPECT_EQ(address.scheme(), QStringLiteral("https"));
    EXPECT_FALSE(address.host().isEmpty());
    EXPECT_EQ(address.path(), QStringLiteral("/quorvel/version.json"));
}

TEST(CompareVersionsTest, ComparesDottedNumbersPartByPart)
{
    struct Case {
        const char* a;
        const char* b;
        std::strong_ordering expected;
    };
    // Empty parts are skipped, so 1..2 and .1.2. equal 1.2, and missing parts count as zero. Each
    // part is read as a signed integer, so leading zeros and a plus sign are accepted and 1.-1 is
    // below 1. A part that does not parse counts as zero: a letter, a leading space, or a number
    // too large to fit. This is looser than the manifest check, which rejects 1..2.
    const Case cases[] = {
        { "1.2", "1.2.0", std::strong_ordering::equal },
        { "1.10", "1.9", std::strong_ordering::greater },
        { "1.2", "1.10", std::strong_ordering::less },
        { "1.2.a", "1.2.0", std::strong_ordering::equal },
        { "1.2.1", "1.2", std::strong_ordering::greater },
        { "1..2", "1.2", std::strong_ordering::equal },
        { ".1.2.", "1.2", std::strong_ordering::equal },
        { "01.002", "1.2", std::strong_ordering::equal },
        { "+3", "3", std::strong_ordering::equal },
        { "1.-1", "1", std::strong_ordering::less },
        { "1. 2", "1", std::strong_ordering::equal },
        { "99999999999999999999", "0", std::strong_ordering::equal },
        { "", "0.0", std::strong_ordering::equal },
        { "2", "10", std::strong_ordering::less },
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(std::string(item.a) + " vs " + item.b);
        EXPECT_TRUE(QuorvelUpdateService::compareVersions(QString::fromLatin1(item.a), QString::fromLatin1(item.b))
            == item.expected);
    }
}

} // namespace

/*
 * Drives the HTTP client, the service endpoint and the cancellation token against a local fake
 * server whose recorded requests show what actually went out. The client tests cover which
 * statuses count as success, how a request is sent as built, which transport failure maps to which
 * kind, cancellation from another thread, refused schemes, redirects, body limits and how composed
 * addresses are encoded. Each test starts its own FakeHttpServer, so request counts and orders
 * begin at zero. The secret-bearing helper addresses let several tests check that no error text
 * repeats the query key.
 */
#include "cancellation_token.h"
#include "error_capture.h"
#include "fake_http_server.h"
#include "network_client.h"
#include "retry_policy.h"
#include "service_endpoint.h"
#include "service_error.h"
#include "transport_error.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

using namespace std::chrono_literals;

namespace {

using Kind = TransportError::Kind;

// Long enough for any loopback answer, short enough that a hanging route ends the call quickly.
constexpr std::chrono::duration<double> shortTimeout = 300ms;
// Used wherever the test expects the server's answer, so that only the response, never the clock,
// decides the outcome.
constexpr std::chrono::duration<double> ampleTimeout = 10s;

// A feed address carries its key in the query; no error text may ever repeat it.
QUrl withSecret(const FakeHttpServer& server, const QByteArray& path)
{
    // The query carries both the parameter name and the value that expectNoSecret searches for, so
    // either one leaking into an error is caught.
    return server.url(path + "?key=feed-secret-42");
}

// Checks the parameter name and the value separately, so a description that keeps only one of them
// still fails; what() is printed only when an expectation fails.
void expectNoSecret(const QuorvelError& error)
{
    EXPECT_FALSE(error.description().contains(QLatin1String("key="))) << error.what();
    EXPECT_FALSE(error.description().contains(QLatin1String("feed-secret"))) << error.what();
}

// Runs data() rather than get(), so only a thrown ServiceError is captured; the caller asserts
// has_value to learn that the call failed.
std::optional<ServiceError> serviceErrorOf(const NetworkClient::Request& request)
{
    return errorOf<ServiceError>([&] { NetworkClient::data(request, ampleTimeout); });
}

// Only the address is set; method, body, headers and limits keep the Request defaults until a test
// overwrites them.
NetworkClient::Request requestFor(const QUrl& url)
{
    NetworkClient::Request request;
    request.url = url;
    return request;
}

}

// Each status gets its own path on one server, so a later respond() never replaces an earlier
// case's answer.
TEST(NetworkClientTest, GetAcceptsExactlyThe2xxStatusesAndReportsTheOthersWithTheirBody)
{
    struct Case {
        int status;
        QByteArray body;
        std::optional<QString> description; // none: success
    };
    // An empty description means get() must return the body unchanged. With a non-2xx status the
    // description is either the exact body or the generic HTTP text: the 500 body comes back with
    // its spaces, tabs and newlines untouched, while the 404 (empty body) and the 503 body both
    // give the generic text. 300 and 299 bound the accepted range from both sides.
    const Case cases[] {
        { 200, "hello", std::nullopt },
        { 201, "made", std::nullopt },
        { 204, "", std::nullopt },
        { 299, "edge", std::nullopt },
        { 300, "", QStringLiteral("The service returned HTTP 300.") },
        { 404, "", QStringLiteral("The service returned HTTP 404.") },
        { 500, "  <html>\n Internal trouble\t</html>\n", QStringLiteral("  <html>\n Internal trouble\t</html>\n") },
        { 503, "caf\xc3\xa9 \xff\xfe broken", QStringLiteral("The service returned HTTP 503.") },
    };
    FakeHttpServer server;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.status);
        const QString path = QStringLiteral("/status/%1").arg(testCase.status);
        server.respond(path, FakeHttpResponse::withStatus(testCase.status, testCase.body));
        const QUrl url = server.url(path.toUtf8());
        if (!testCase.description) {
            // 204 with an empty body must return an empty array, not fail.
            EXPECT_EQ(NetworkClient::get(url, ampleTimeout), testCase.body);
            continue;
        }
        const auto error = errorOf<ServiceError>([&] { NetworkClient::get(url, ampleTimeout); });
        ASSERT_TRUE(error.has_value());
        // Every rejected status arrives as a ServiceError of kind http that carries the numeric
        // status.
        EXPECT_EQ(error->kind(), ServiceError::Kind::http);
        EXPECT_EQ(error->statusCode(), testCase.status);
        EXPECT_EQ(error->description(), *testCase.description);
    }

    // An interim status is never a final answer: what follows it does not read as a response.
    server.respond(QStringLiteral("/interim"), FakeHttpResponse::withStatus(199, "hello"));
    // A 199 must surface as a TransportError of kind badServerResponse rather than a ServiceError
    // or a success with the body.
    const auto interim = errorOf<TransportError>([&] { NetworkClient::get(server.url("/interim"), ampleTimeout); });
    ASSERT_TRUE(interim.has_value());
    EXPECT_EQ(interim->kind(), Kind::badServerResponse);
}

TEST(NetworkClientTest, DataSendsTheRequestAsBuiltWithTheClientsUserAgentAndReturnsAnyStatus)
{
    // The exact string is checked here and then compared with what every recorded request carried.
    EXPECT_EQ(NetworkClient::userAgent(), QByteArrayLiteral("Quorvel/0.3 (Linux; native application)"));

    FakeHttpServer server;
    // data() is given a 422, which get() would reject, to show that data() returns any status
    // together with its body and headers.
    FakeHttpResponse refusal = FakeHttpResponse::withStatus(422, "{\"code\":422}");
    refusal.headers.append({ QByteArrayLiteral("X-Reply"), QByteArrayLiteral("yes") });
    server.respond(QStringLiteral("/upload"), refusal);

    NetworkClient::Request request = requestFor(server.url("/upload"));
    request.method = "PUT";
    // The explicit length of 6 keeps the two leading bytes, the first of which is zero; without it
    // the QByteArray would end at the first NUL.
    request.body = QByteArray("\x00\x01page", 6);
    // The caller's lowercase user-agent must be replaced, not sent next to the client's own; the
    // loop at the end counts the headers to prove it.
    request.headers = { { "user-agent", "Caller/9" }, { "Content-Type", "application/octet-stream" },
        { "Authorization", "Bearer token" } };
    const NetworkClient::Response response = NetworkClient::data(request, ampleTimeout);
    EXPECT_EQ(response.statusCode, 422);
    EXPECT_EQ(response.body, "{\"code\":422}");
    // The reply header was set as X-Reply and is found with a lowercase name, so lookup ignores
    // case.
    EXPECT_EQ(response.header("x-reply"), QByteArray("yes"));
    EXPECT_FALSE(response.bodyTooLarge);

    // A POST without a type of its own gets none, and a plain GET carries no body.
    NetworkClient::Request post = requestFor(server.url("/upload"));
    post.method = "POST";
    post.body = "{}";
    NetworkClient::data(post, ampleTimeout);
    // get() throws for the 422, yet the request still reaches the server and becomes the third
    // recorded one.
    EXPECT_THROW(NetworkClient::get(server.url("/upload"), ampleTimeout), ServiceError);

    const QList<FakeHttpRequest> seen = server.requests();
    ASSERT_EQ(seen.size(), 3);
    EXPECT_EQ(seen[0].method, "PUT");
    EXPECT_EQ(seen[0].body, request.body);
    EXPECT_EQ(seen[0].header("Content-Type"), QByteArray("application/octet-stream"));
    EXPECT_EQ(seen[0].header("Authorization"), QByteArray("Bearer token"));
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(seen[1].body, "{}");
    // The POST body is sent but no Content-Type is made up for it.
    EXPECT_FALSE(seen[1].header("Content-Type").has_value());
    EXPECT_EQ(seen[2].method, "GET");
    EXPECT_TRUE(seen[2].body.isEmpty());
    // Every one of the three requests, including the PUT that supplied its own agent, carries
    // exactly one User-Agent header, matched case-insensitively, with the client's value.
    for (const FakeHttpRequest& received : seen) {
        const auto agents = std::count_if(received.headers.begin(), received.headers.end(),
            [](const auto& header) { return header.first.compare("User-Agent", Qt::CaseInsensitive) == 0; });
        EXPECT_EQ(agents, 1);
        EXPECT_EQ(received.header("User-Agent"), NetworkClient::userAgent());
    }
}

TEST(NetworkClientTest, TransportFailuresHaveTheirOwnKindsWithoutTheAddress)
{
    FakeHttpServer server;
    server.respond(QStringLiteral("/hang"), FakeHttpResponse::held());
    server.respond(QStringLiteral("/drop"), FakeHttpResponse::dropped());
    // This case must map to the same kind as a drop before any answer, so a connection lost while
    // answering is reported the same way as one lost before it.
    server.respond(QStringLiteral("/drop-midway"), FakeHttpResponse::dropped(QByteArray(5000, 'x'), 1200));
    // The server is built and destroyed inside the lambda, so the returned port is one that server
    // no longer holds, and connecting to it is expected to give cannotConnectToHost.
    const int closedPort = [] {
        FakeHttpServer gone;
        return gone.port();
    }();
    // The refused address carries the secret too, so even a failed connect is checked for leaking
    // it.
    const QUrl closed(QStringLiteral("http://127.0.0.1:%1/feed?key=feed-secret-42").arg(closedPort));

    struct Case {
        QUrl url;
        Kind kind;
    };
    const Case cases[] {
        { withSecret(server, "/hang"), Kind::timedOut },
        { withSecret(server, "/drop"), Kind::networkConnectionLost },
        { withSecret(server, "/drop-midway"), Kind::networkConnectionLost },
        { closed, Kind::cannotConnectToHost },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.url.path().toStdString());
        // shortTimeout lets the held /hang route end as timedOut quickly; the other three cases
        // fail before that.
        const auto error = errorOf<TransportError>([&] { NetworkClient::get(testCase.url, shortTimeout); });
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind(), testCase.kind);
        // All four transport kinds are retried by the policy, unlike the cancelled kind checked in
        // the next test.
        EXPECT_TRUE(QuorvelRetryPolicy::isTransient(*error));
        expectNoSecret(*error);
    }
}

TEST(NetworkClientTest, CancellingFromAnotherThreadEndsAWaitingTransferAsCancelled)
{
    FakeHttpServer server;
    server.respond(QStringLiteral("/hang"), FakeHttpResponse::held());
    CancellationToken token;
    // The canceller waits until the server has recorded the request, so the cancel lands while the
    // client is waiting for the answer, not before anything is sent.
    std::thread canceller([&] {
        server.waitForRequests(1);
        token.cancel();
    });
    // The time-out is far away: only the token can end this call.
    const auto error = errorOf<TransportError>([&] { NetworkClient::get(withSecret(server, "/hang"), 600s, token); });
    canceller.join();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), Kind::cancelled);
    // Cancellation is final: the retry policy must not treat it as transient.
    EXPECT_FALSE(QuorvelRetryPolicy::isTransient(*error));
    expectNoSecret(*error);

    // A token cancelled beforehand sends nothing at all.
    const auto early = errorOf<TransportError>([&] { NetworkClient::get(server.url("/hang"), ampleTimeout, token); });
    ASSERT_TRUE(early.has_value());
    EXPECT_EQ(early->kind(), Kind::cancelled);
    EXPECT_EQ(server.requests().size(), 1);
}

TEST(NetworkClientTest, RefusesEverySchemeButHttpAndHttpsBeforeReadingAnything)
{
    FakeHttpServer server;
    // Both redirect targets use refused schemes; the ftp one points back at this server's own
    // port, so following it would show up as an extra recorded request.
    server.respond(QStringLiteral("/to-file"), FakeHttpResponse::redirect("file:///etc/passwd"));
    server.respond(QStringLiteral("/to-ftp"),
        FakeHttpResponse::redirect("ftp://127.0.0.1:" + QByteArray::number(server.port()) + "/"));
    const QString port = QString::number(server.port());
    // Four addresses are refused outright and two only after a redirect; all six must give the
    // same invalidResponse kind and generic text.
    const QUrl urls[] {
        QUrl(QStringLiteral("file:///etc/passwd")),
        QUrl(QStringLiteral("ftp://127.0.0.1:%1/pub").arg(port)),
        QUrl(QStringLiteral("gopher://127.0.0.1:%1/").arg(port)),
        QUrl(QStringLiteral("127.0.0.1:%1/no-scheme").arg(port)),
        server.url("/to-file"),
        server.url("/to-ftp"),
    };
    for (const QUrl& url : urls) {
        SCOPED_TRACE(url.toString().toStdString());
        const auto error = serviceErrorOf(requestFor(url));
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind(), ServiceError::Kind::invalidResponse);
        EXPECT_EQ(error->description(), QStringLiteral("The service returned an unreadable response."));
    }
    // Only the two redirecting requests reached the server.
    EXPECT_EQ(server.requests().size(), 2);
}

TEST(NetworkClientTest, RedirectsKeepAuthorizationOnlyWithinTheSameHostAndPort)
{
    FakeHttpServer origin;
    FakeHttpServer otherPort;
    // A second loopback address stands in for a different host, while otherPort differs from
    // origin only by port.
    FakeHttpServer otherHost(QStringLiteral("127.0.0.2"));
    for (FakeHttpServer* server : { &origin, &otherPort, &otherHost })
        server->respond(QStringLiteral("/landing"), FakeHttpResponse::ok("landed"));
    origin.respond(QStringLiteral("/same"), FakeHttpResponse::redirect("/landing", 301));
    origin.respond(QStringLiteral("/other-port"), FakeHttpResponse::redirect(otherPort.url("/landing").toEncoded()));
    origin.respond(
        QStringLiteral("/other-host"), FakeHttpResponse::redirect(otherHost.url("/landing").toEncoded(), 307));
    // Away and back: once dropped, the credential stays dropped.
    otherHost.respond(QStringLiteral("/back"), FakeHttpResponse::redirect(origin.url("/landing").toEncoded()));
    // The round trip leaves origin for otherHost and comes back; Authorization must stay dropped
    // even when it lands on origin again.
    origin.respond(QStringLiteral("/round-trip"), FakeHttpResponse::redirect(otherHost.url("/back").toEncoded()));

    struct Case {
        QByteArray path;
        FakeHttpServer* landing;
        bool keepsAuthorization;
    };
    const Case cases[] {
        { "/same", &origin, true },
        { "/other-port", &otherPort, false },
        { "/other-host", &otherHost, false },
        { "/round-trip", &origin, false },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.path.toStdString());
        // Landing servers collect requests across cases, so the count taken before each call shows
        // whether this call added one.
        const qsizetype before = testCase.landing->requests().size();
        NetworkClient::Request request = requestFor(origin.url(testCase.path));
        request.headers = { { "Authorization", "Bearer secret" }, { "Accept", "application/json" } };
        const NetworkClient::Response response = NetworkClient::data(request, ampleTimeout);
        EXPECT_EQ(response.statusCode, 200);
        EXPECT_EQ(response.body, "landed");
        // response.url reports the final address after all redirects, not the one asked for.
        EXPECT_EQ(response.url, testCase.landing->url("/landing"));

        const QList<FakeHttpRequest> seen = testCase.landing->requests();
        ASSERT_GT(seen.size(), before);
        EXPECT_EQ(seen.last().path, QStringLiteral("/landing"));
        EXPECT_EQ(seen.last().header("Authorization").has_value(), testCase.keepsAuthorization);
        // Only Authorization is removed when the host or port changes; Accept survives every hop.
        EXPECT_EQ(seen.last().header("Accept"), QByteArray("application/json"));
    }
}

TEST(NetworkClientTest, RedirectsChangeAPostIntoAGetAsBrowsersDo)
{
    struct Case {
        int status;
        QByteArray method;
    };
    // 301, 302 and 303 turn the POST into a GET without body or Content-Type; 307 and 308 repeat
    // the POST as sent.
    const Case cases[] { { 301, "GET" }, { 302, "GET" }, { 303, "GET" }, { 307, "POST" }, { 308, "POST" } };
    FakeHttpServer server;
    server.respond(QStringLiteral("/landing"), FakeHttpResponse::ok("landed"));
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.status);
        const QString path = QStringLiteral("/form/%1").arg(testCase.status);
        server.respond(path, FakeHttpResponse::redirect("/landing", testCase.status));
        NetworkClient::Request request = requestFor(server.url(path.toUtf8()));
        request.method = "POST";
        request.body = "name=value";
        request.setHeader("Content-Type", "application/x-www-form-urlencoded");
        EXPECT_EQ(NetworkClient::data(request, ampleTimeout).body, "landed");

        // The landing is the last request recorded, after the redirecting one.
        const FakeHttpRequest landed = server.requests().last();
        EXPECT_EQ(landed.method, testCase.method);
        const bool keepsBody = testCase.method == "POST";
        EXPECT_EQ(landed.body, keepsBody ? QByteArray("name=value") : QByteArray());
        EXPECT_EQ(landed.header("Content-Type").has_value(), keepsBody);
    }

    // A loop ends in an error instead of going round for ever.
    server.respond(QStringLiteral("/loop"), FakeHttpResponse::redirect("/loop"));
    // A route that redirects to itself must end in a TransportError of kind other instead of
    // looping.
    const auto error = errorOf<TransportError>([&] { NetworkClient::get(server.url("/loop"), ampleTimeout); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), Kind::other);
}

TEST(NetworkClientTest, StopsReadingABodyOverTheRequestsMaximum)
{
    FakeHttpServer server;
    server.respond(QStringLiteral("/image"), FakeHttpResponse::ok(QByteArray(1000, 'i'), "image/png"));
    server.respond(QStringLiteral("/missing"), FakeHttpResponse::withStatus(404, QByteArray(1000, 'e')));

    NetworkClient::Request request = requestFor(server.url("/image"));
    // A limit equal to the body size still passes, so the limit is inclusive.
    request.maximumBodySize = 1000;
    NetworkClient::Response exact = NetworkClient::data(request, ampleTimeout);
    EXPECT_FALSE(exact.bodyTooLarge);
    EXPECT_EQ(exact.body.size(), 1000);

    // Each path is copied as a QByteArray; the 404 route shows the limit applies to error bodies
    // too and that data() still reports the status.
    for (const QByteArray path : { "/image", "/missing" }) {
        request.url = server.url(path);
        request.maximumBodySize = 999;
        const NetworkClient::Response over = NetworkClient::data(request, ampleTimeout);
        EXPECT_TRUE(over.bodyTooLarge) << path.constData();
        // An over-limit body is discarded entirely rather than cut short, and bodyTooLarge marks
        // that case.
        EXPECT_TRUE(over.body.isEmpty());
        EXPECT_EQ(over.statusCode, path == "/image" ? 200 : 404);
    }
}

TEST(NetworkClientTest, ComposedAddressesDeliverEveryQueryValueAndPathSegmentIntact)
{
    FakeHttpServer server;
    server.respond(QStringLiteral("/search"), FakeHttpResponse::ok("[]"));
    server.respond(QStringLiteral("/books/a/b c"), FakeHttpResponse::ok("book"));
    ServiceEndpoint endpoint(QStringLiteral("https://catalog.example.org/"));
    // The Override is held as a local; the endpoint uses the fake's base only while it is alive,
    // as the endpoint test further down shows.
    const ServiceEndpoint::Override local = endpoint.overrideBase(server.baseUrl());

    // The values mix reserved characters, a percent sign, non-ASCII letters and spaces only; each
    // must arrive decoded as the same pair, in the same order, next to limit.
    const QString values[] { QStringLiteral("C++"), QStringLiteral("C++ & co"), QStringLiteral("a=b#c"),
        QStringLiteral("50% + ünï/?"), QStringLiteral("  ") };
    for (const QString& value : values) {
        SCOPED_TRACE(value.toStdString());
        NetworkClient::get(endpoint.url({ QStringLiteral("search") },
                               { { QStringLiteral("q"), value }, { QStringLiteral("limit"), QStringLiteral("8") } }),
            ampleTimeout);
        const FakeHttpRequest seen = server.requests().last();
        const QList<std::pair<QString, QString>> expected { { QStringLiteral("q"), value },
            { QStringLiteral("limit"), QStringLiteral("8") } };
        EXPECT_EQ(seen.query, expected);
    }

    // An identifier with a slash stays one segment.
    EXPECT_EQ(
        NetworkClient::get(endpoint.url({ QStringLiteral("books"), QStringLiteral("a/b c") }), ampleTimeout), "book");
    // The raw target shows the slash encoded as %2F and the space as %20, which is why the decoded
    // path matches the single route /books/a/b c.
    EXPECT_EQ(server.requests().last().target, "/books/a%2Fb%20c");
}

TEST(ServiceEndpointTest, AcceptsPlainHttpOnlyForLoopbackAddresses)
{
    const std::pair<const char*, bool> cases[] {
        { "https://openlibrary.org", true },
        { "https://api.example.org/api/v1/", true },
        { "http://127.0.0.1:8080", true },
        { "http://127.200.3.4/", true },
        { "http://localhost:3000", true },
        { "http://[::1]:3000", true },
        { "http://openlibrary.org", false },
        { "http://127.0.0.1.example.org", false },
        { "http://128.0.0.1", false },
        { "http://[::2]", false },
        { "ftp://127.0.0.1", false },
        { "file:///tmp", false },
        { "https://", false },
    };
    for (const auto& [text, permitted] : cases)
        EXPECT_EQ(ServiceEndpoint::isPermitted(QUrl(QString::fromLatin1(text))), permitted) << text;

    ServiceEndpoint endpoint(QStringLiteral("https://api.example.org/api/v1/"));
    // Segments are joined onto the base path, which here ends with a slash.
    EXPECT_EQ(endpoint.url({ QStringLiteral("sites"), QStringLiteral("s1"), QStringLiteral("deploys") }),
        QUrl(QStringLiteral("https://api.example.org/api/v1/sites/s1/deploys")));
    {
        // The inner block ends the Override's life, after which base() must return to the original
        // address.
        const ServiceEndpoint::Override local = endpoint.overrideBase(QUrl(QStringLiteral("http://127.0.0.1:9/base")));
        EXPECT_EQ(endpoint.url({ QStringLiteral("x") }), QUrl(QStringLiteral("http://127.0.0.1:9/base/x")));
        const auto refused
            = errorOf<ServiceError>([&] { (void)endpoint.overrideBase(QUrl(QStringLiteral("http://example.org"))); });
        ASSERT_TRUE(refused.has_value());
        EXPECT_EQ(refused->kind(), ServiceError::Kind::invalidURL);
        EXPECT_EQ(endpoint.base(), QUrl(QStringLiteral("http://127.0.0.1:9/base")));
    }
    EXPECT_EQ(endpoint.base(), QUrl(QStringLiteral("https://api.example.org/api/v1/")));

    // An identifier that would climb out of its place in the path cannot be sent.
    for (const QString& identifier : { QString(), QStringLiteral("."), QStringLiteral("..") }) {
        const auto error = errorOf<ServiceError>([&] { endpoint.url({ QStringLiteral("sites"), identifier }); });
        ASSERT_TRUE(error.has_value()) << identifier.toStdString();
        EXPECT_EQ(error->kind(), ServiceError::Kind::invalidURL);
    }
    ServiceEndpoint insecure(QStringLiteral("http://catalog.example.org"));
    // Building the endpoint with plain http to a public host does not throw; url() is where the
    // check fails.
    EXPECT_THROW(insecure.url(), ServiceError);
}

// The wake-up counter proves which registrations run: +100 would mean the reset one fired, and any
// extra count would mean the moved one fired twice.
TEST(CancellationTokenTest, CopiesShareOneStopThatWakesSleepersAndRegisteredWakeUps)
{
    CancellationToken token;
    const CancellationToken copy = token;
    // With no cancel, waitFor returns false once its short wait ends.
    EXPECT_FALSE(copy.waitFor(5ms));

    std::atomic<int> wakeUps = 0;
    std::optional<CancellationToken::Registration> removed = copy.onCancel([&] { wakeUps += 100; });
    CancellationToken::Registration kept = copy.onCancel([&] { ++wakeUps; });
    CancellationToken::Registration moved = std::move(kept);
    // Resetting the optional destroys this registration before the cancel, so its +100 must never
    // be added.
    removed.reset();

    // The sleeper holds its own copy, which shares the stop with token; a true result well before
    // 600 seconds shows that cancel woke it.
    auto sleeper = std::async(std::launch::async, [copy] { return copy.waitFor(600s); });
    std::this_thread::sleep_for(20ms);
    token.cancel();
    EXPECT_TRUE(sleeper.get());
    EXPECT_TRUE(copy.isCancelled());
    EXPECT_EQ(wakeUps, 1);

    // Registering after the fact runs the wake-up at once; cancelling again runs nothing.
    bool late = false;
    const CancellationToken::Registration after = copy.onCancel([&] { late = true; });
    // A wake-up registered after cancellation runs synchronously, inside onCancel.
    EXPECT_TRUE(late);
    token.cancel();
    // Cancelling a second time runs no wake-up again; the count stays at one.
    EXPECT_EQ(wakeUps, 1);
    EXPECT_TRUE(copy.waitFor(600s));
    // A new token has its own state and is not affected by the cancelled one.
    EXPECT_FALSE(CancellationToken().isCancelled());
}

/*
 * Implements the fake HTTP server on top of cpp-httplib. The constructor binds an ephemeral port,
 * starts listening on a background thread and sends every method and path to one catch-all
 * handler. That handler turns each request into a FakeHttpRequest, logs and counts it, then
 * answers with the handler registered for its exact path. One mutex and one condition variable
 * guard the shared state: routes, log, in-flight counts, the release counter and the stopping
 * flag. Held requests and the tests' waits all sleep on that condition variable.
 */
#include "fake_http_server.h"

#include <httplib.h>

#include <QHash>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

bool sameName(const QByteArray& left, const QByteArray& right)
{
    return left.compare(right, Qt::CaseInsensitive) == 0;
}

// '+' becomes a blank before percent-decoding, so an encoded "%2B" still ends up as '+': "a+b%2B"
// gives "a b+".
QString formDecoded(QByteArray text)
{
    text.replace('+', ' ');
    return QUrl::fromPercentEncoding(text);
}

// Only text after the first '?' counts, and empty items as in "a=1&&b" are skipped. An item
// without '=' gets an empty value, and "x=1=2" splits at the first '=' into "x" and "1=2".
QList<std::pair<QString, QString>> queryOf(const QByteArray& target)
{
    QList<std::pair<QString, QString>> items;
    const qsizetype mark = target.indexOf('?');
    if (mark < 0)
        return items;
    for (const QByteArray& item : target.mid(mark + 1).split('&')) {
        if (item.isEmpty())
            continue;
        const qsizetype equals = item.indexOf('=');
        if (equals < 0)
            items.append({ formDecoded(item), QString() });
        else
            items.append({ formDecoded(item.left(equals)), formDecoded(item.mid(equals + 1)) });
    }
    return items;
}

FakeHttpRequest recorded(const httplib::Request& request)
{
    FakeHttpRequest result;
    // The arrival time is stamped when the request is converted, before it is logged.
    result.arrival = std::chrono::steady_clock::now();
    result.method = QByteArray::fromStdString(request.method);
    result.path = QString::fromStdString(request.path);
    result.target = QByteArray::fromStdString(request.target);
    result.query = queryOf(result.target);
    for (const auto& [name, value] : request.headers) {
        // The library files the peer's and its own address among the headers.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
            continue;
        result.headers.append({ QByteArray::fromStdString(name), QByteArray::fromStdString(value) });
    }
    result.body = QByteArray::fromStdString(request.body);
    return result;
}

}

std::optional<QByteArray> FakeHttpRequest::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (sameName(key, name))
            return value;
    }
    return std::nullopt;
}

// Names compare case-sensitively here, unlike headers; with duplicates the first one sent wins.
std::optional<QString> FakeHttpRequest::queryValue(const QString& name) const
{
    for (const auto& [key, value] : query) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

FakeHttpResponse FakeHttpResponse::ok(QByteArray body, QByteArray contentType)
{
    FakeHttpResponse response;
    response.body = std::move(body);
    response.headers.append({ "Content-Type", std::move(contentType) });
    return response;
}

FakeHttpResponse FakeHttpResponse::withStatus(int status, QByteArray body)
{
    FakeHttpResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

FakeHttpResponse FakeHttpResponse::redirect(const QByteArray& location, int status)
{
    FakeHttpResponse response;
    response.status = status;
    response.headers.append({ "Location", location });
    return response;
}

FakeHttpResponse FakeHttpResponse::held(FakeHttpResponse response)
{
    response.holdUntilReleased = true;
    return response;
}

FakeHttpResponse FakeHttpResponse::dropped(QByteArray body, qsizetype bytesSent)
{
    FakeHttpResponse response;
    response.body = std::move(body);
    // bytesSent is clamped to the body: -5 gives 0, and 100 for the default 64-byte body gives 64.
    response.dropAfterBytes = std::clamp<qsizetype>(bytesSent, 0, response.body.size());
    return response;
}

struct FakeHttpServer::State {
    QString host;
    int port = 0;
    httplib::Server server;
    std::thread thread;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    QHash<QString, Handler> routes;
    QList<FakeHttpRequest> log;
    int inFlight = 0;
    int maximumInFlight = 0;
    quint64 releases = 0;
    bool stopping = false;

    void answer(const httplib::Request& request, httplib::Response& reply);
    // arrivedBefore: the releases counted when the request arrived, so a release that comes while
    // the handler runs still lets it go.
    FakeHttpResponse responseTo(const FakeHttpRequest& request, quint64 arrivedBefore);
};

FakeHttpResponse FakeHttpServer::State::responseTo(const FakeHttpRequest& request, quint64 arrivedBefore)
{
    // The handler is copied under the lock but called outside it, so a slow handler does not block
    // other requests, and a handler that calls route() does not deadlock.
    Handler handler;
    {
        std::lock_guard lock(mutex);
        handler = routes.value(request.path);
    }
    FakeHttpResponse response = handler ? handler(request) : FakeHttpResponse::withStatus(404);
    if (response.holdUntilReleased) {
        std::unique_lock lock(mutex);
        // If releases was 2 when the request arrived, one release() makes it 3 and lets it go. A
        // request arriving after that captures 3 and is held again.
        changed.wait(lock, [&] { return releases != arrivedBefore || stopping; });
    }
    return response;
}

void FakeHttpServer::State::answer(const httplib::Request& request, httplib::Response& reply)
{
    // The request is logged and counted before any handler runs, so waitForRequests and
    // waitForInFlight wake even while the response is held.
    const FakeHttpRequest entry = recorded(request);
    quint64 arrivedBefore = 0;
    {
        std::lock_guard lock(mutex);
        log.append(entry);
        maximumInFlight = std::max(maximumInFlight, ++inFlight);
        arrivedBefore = releases;
    }
    changed.notify_all();
    // The in-flight count is decremented in a destructor, so it also drops when the handler
    // throws.
    struct Leaving {
        State* state;
        ~Leaving()
        {
            {
                std::lock_guard lock(state->mutex);
                --state->inFlight;
            }
            state->changed.notify_all();
        }
    } leaving { this };

    const FakeHttpResponse response = responseTo(entry, arrivedBefore);
    reply.status = response.status;
    // Content-Type is kept apart because httplib takes it as an argument to set_content or the
    // content provider, not as a header; text/plain is the default.
    std::string contentType = "text/plain";
    for (const auto& [name, value] : response.headers) {
        if (sameName(name, "Content-Type"))
            contentType = value.toStdString();
        else
            reply.set_header(name.toStdString(), value.toStdString());
    }
    if (response.dropAfterBytes) {
        const std::string body = response.body.toStdString();
        const size_t sent = size_t(*response.dropAfterBytes);
        // The provider announces the full body length, writes the first sent bytes at offset 0,
        // then returns false. With a 64-byte body and sent 10, the client is told 64 bytes and
        // receives 10.
        reply.set_content_provider(
            body.size(), contentType, [body, sent](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset == 0 && sent > 0)
                    sink.write(body.data(), sent);
                return false; // closes the connection with the body unfinished
            });
    } else if (!response.body.isEmpty()) {
        reply.set_content(response.body.toStdString(), contentType);
    }
}

FakeHttpServer::FakeHttpServer(const QString& host)
    : m_state(std::make_unique<State>())
{
    State& state = *m_state;
    state.host = host;
    // The handlers capture State by reference; State lives on the heap behind m_state, so its
    // address stays fixed for the server's lifetime.
    const auto answer
        = [&state](const httplib::Request& request, httplib::Response& reply) { state.answer(request, reply); };
    // The regex ".*" matches every path; the real routing by exact path happens in responseTo.
    state.server.Get(".*", answer);
    state.server.Post(".*", answer);
    state.server.Put(".*", answer);
    state.server.Patch(".*", answer);
    state.server.Delete(".*", answer);
    state.server.Options(".*", answer);
    // Short, so that a client's idle connection never holds up the end of a test.
    state.server.set_keep_alive_timeout(1);

    // Port 0 or below means binding failed, and the constructor throws rather than leaving a
    // server that never listens.
    state.port = state.server.bind_to_any_port(host.toStdString());
    if (state.port <= 0)
        throw std::runtime_error("the fake server could not listen on " + host.toStdString());
    state.thread = std::thread([&state] { state.server.listen_after_bind(); });
    // stop() does nothing until the server runs, so the destructor must not come before that.
    while (!state.server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeHttpServer::~FakeHttpServer()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->changed.notify_all();
    m_state->server.stop();
    m_state->thread.join();
}

int FakeHttpServer::port() const
{
    return m_state->port;
}

QUrl FakeHttpServer::baseUrl() const
{
    return QUrl(QStringLiteral("http://%1:%2").arg(m_state->host).arg(m_state->port));
}

QUrl FakeHttpServer::url(const QByteArray& pathAndQuery) const
{
    // The path and query are appended to the encoded base unchanged. StrictMode makes malformed
    // encoding give an invalid URL rather than being repaired.
    return QUrl::fromEncoded(baseUrl().toEncoded() + pathAndQuery, QUrl::StrictMode);
}

void FakeHttpServer::route(const QString& path, Handler handler)
{
    std::lock_guard lock(m_state->mutex);
    m_state->routes.insert(path, std::move(handler));
}

void FakeHttpServer::respond(const QString& path, FakeHttpResponse response)
{
    // The response is captured by value, so every request on that path gets the same answer until
    // the route is replaced.
    route(path, [response](const FakeHttpRequest&) { return response; });
}

QList<FakeHttpRequest> FakeHttpServer::requests() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->log;
}

bool FakeHttpServer::waitForRequests(qsizetype count, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(m_state->mutex);
    // The count includes every request logged since construction, not just those after the call.
    return m_state->changed.wait_for(lock, limit, [&] { return m_state->log.size() >= count; });
}

int FakeHttpServer::inFlight() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->inFlight;
}

int FakeHttpServer::maximumInFlight() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->maximumInFlight;
}

bool FakeHttpServer::waitForInFlight(int count, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(m_state->mutex);
    return m_state->changed.wait_for(lock, limit, [&] { return m_state->inFlight >= count; });
}

void FakeHttpServer::release()
{
    {
        std::lock_guard lock(m_state->mutex);
        // Bumping the counter makes every held request's snapshot differ; the notify then wakes
        // them all to recheck.
        ++m_state->releases;
    }
    m_state->changed.notify_all();
}

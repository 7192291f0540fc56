/*
 * Carries out NetworkClient requests with libcurl, driving one easy handle through a private multi
 * handle so that the wait loop can poll briefly, enforce an idle deadline and wake when the token
 * is cancelled. data() checks the scheme, then calls performOnce once per hop. redirectTarget and
 * redirected turn a redirect answer into the next Hop, up to maximumRedirects of them. The curl
 * callbacks fill a Transfer with the body, the last response's headers and the time of the last
 * activity, and performOnce turns that into a Response. get() is data() for a plain GET with the
 * status checked.
 */
#include "network_client.h"

#include "bundle_info.h"
#include "curl_support.h"
#include "service_error.h"
#include "string_extensions.h"
#include "transport_error.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace NetworkClient {

namespace {

using Clock = std::chrono::steady_clock;

// As many as a browser follows before it gives up on a loop.
constexpr int maximumRedirects = 20;

// HTTP header names are case-insensitive, so every lookup and removal here compares with sameName.
bool sameName(const QByteArray& left, const QByteArray& right)
{
    return left.compare(right, Qt::CaseInsensitive) == 0;
}

bool hasHeader(const HeaderList& headers, const QByteArray& name)
{
    return std::any_of(
        headers.begin(), headers.end(), [&](const auto& header) { return sameName(header.first, name); });
}

void removeHeader(HeaderList& headers, const QByteArray& name)
{
    headers.removeIf([&](const auto& header) { return sameName(header.first, name); });
}

bool isWebScheme(const QUrl& url)
{
    const QString scheme = url.scheme();
    return scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0
        || scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

bool sameOrigin(const QUrl& left, const QUrl& right)
{
    const auto defaultPort
        = [](const QUrl& url) { return url.scheme().toLower() == QLatin1String("https") ? 443 : 80; };
    return left.scheme().compare(right.scheme(), Qt::CaseInsensitive) == 0
        && left.host().compare(right.host(), Qt::CaseInsensitive) == 0
        && left.port(defaultPort(left)) == right.port(defaultPort(right));
}


struct EasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiCleanup {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderLines = std::unique_ptr<curl_slist, ListCleanup>;

// Keeps the easy handle inside the multi handle for one transfer.
class Attachment final {
public:
    // When adding fails the constructor throws, so the destructor never removes a handle that was
    // never added.
    Attachment(CURLM* multi, CURL* easy)
        : m_multi(multi)
        , m_easy(easy)
    {
        if (curl_multi_add_handle(multi, easy) != CURLM_OK)
            throw TransportError(TransportError::Kind::other);
    }
    // Runs on every way out of the transfer, throws included, so the easy handle has left the
    // multi handle before it is reset for the next hop or cleaned up.
    ~Attachment() { curl_multi_remove_handle(m_multi, m_easy); }
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

private:
    CURLM* m_multi;
    CURL* m_easy;
};

// One request of a chain of redirects.
struct Hop {
    QUrl url;
    QByteArray method;
    HeaderList headers;
    QByteArray body;
};

// What the callbacks of one transfer collect.
struct Transfer {
    qint64 maximumBodySize = 0;
    const CancellationToken* cancellation = nullptr;
    // Each callback moves this forward, and the idle deadline in performOnce is measured from it.
    Clock::time_point lastActivity = Clock::now();
    // The last counts seen, so only a change in them counts as activity.
    curl_off_t downloaded = 0;
    curl_off_t uploaded = 0;
    HeaderList headers;
    QByteArray body;
    bool bodyTooLarge = false;
};

size_t receiveBody(char* data, size_t size, size_t count, void* context)
{
    auto* transfer = static_cast<Transfer*>(context);
    const size_t length = size * count;
    transfer->lastActivity = Clock::now();
    // Example: with a maximum of 10, 8 bytes kept and a chunk of 5, the total of 13 goes past 10,
    // so the body is dropped and the flag set.
    if (transfer->body.size() + qint64(length) > transfer->maximumBodySize) {
        transfer->bodyTooLarge = true;
        // Clearing leaves the Response with an empty body, as its header promises.
        transfer->body.clear();
        return 0; // stops the transfer
    }
    transfer->body.append(data, qsizetype(length));
    return length;
}

size_t receiveHeader(char* data, size_t size, size_t count, void* context)
{
    auto* transfer = static_cast<Transfer*>(context);
    const size_t length = size * count;
    transfer->lastActivity = Clock::now();
    const QByteArray line(data, qsizetype(length));
    // Interim responses (100 Continue) come first; only the last response's headers count.
    if (line.startsWith("HTTP/")) {
        transfer->headers.clear();
    } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
        transfer->headers.append({ line.left(colon).trimmed(), line.mid(colon + 1).trimmed() });
    }
    return length;
}

int reportProgress(void* context, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded)
{
    auto* transfer = static_cast<Transfer*>(context);
    // libcurl calls this regularly even when nothing moves. Refreshing lastActivity only on a
    // change lets a stalled transfer still reach its idle limit.
    if (downloaded != transfer->downloaded || uploaded != transfer->uploaded) {
        transfer->downloaded = downloaded;
        transfer->uploaded = uploaded;
        transfer->lastActivity = Clock::now();
    }
    // A nonzero return makes libcurl abort the transfer.
    return transfer->cancellation->isCancelled() ? 1 : 0;
}

HeaderLines headerLines(const Hop& hop, bool sendsBody)
{
    curl_slist* list = nullptr;
    const auto append = [&](const QByteArray& line) {
        if (curl_slist* longer = curl_slist_append(list, line.constData()))
            list = longer;
    };
    for (const auto& [name, value] : hop.headers) {
        // The agent is set once through CURLOPT_USERAGENT in setUp, so a caller's own value is
        // dropped.
        if (sameName(name, "User-Agent"))
            continue;
        // "Name;" is how an empty value is asked for; "Name:" would remove the header.
        append(value.isEmpty() ? name + ';' : name + ": " + value);
    }
    // Neither is the caller's choice: no Expect round trip, and no form type libcurl would invent.
    if (!hasHeader(hop.headers, "Expect"))
        append("Expect:");
    if (sendsBody && !hasHeader(hop.headers, "Content-Type"))
        append("Content-Type:");
    return HeaderLines(list);
}

bool setUp(CURL* easy, const Hop& hop, const QByteArray& address, curl_slist* headers, Transfer& transfer)
{
    // The same easy handle serves every hop, so the previous hop's options are cleared first.
    curl_easy_reset(easy);
    const QByteArray agent = userAgent();
    // Redirects are not left to libcurl: data() follows them, so the scheme check and the header
    // changes of redirected apply to each hop.
    bool ok = curl_easy_setopt(easy, CURLOPT_URL, address.constData()) == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.constData()) == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers) == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, receiveBody) == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer) == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, receiveHeader) == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer) == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, reportProgress) == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer) == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    if (!ok)
        return false;

    CURLcode method = CURLE_OK;
    // HEAD asks for no body, and a bodiless GET stays a GET. Every other request, a GET with a
    // body among them, sends its body through POSTFIELDS. Example: a PUT with a body gives
    // POSTFIELDS plus the custom verb "PUT".
    if (hop.method == "HEAD") {
        method = curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (hop.method == "GET" && hop.body.isEmpty()) {
        method = curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
        // POSTFIELDS sends the body with any method; the custom method names the verb.
        if (curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(hop.body.size())) != CURLE_OK
            || curl_easy_setopt(easy, CURLOPT_POSTFIELDS, hop.body.constData()) != CURLE_OK)
            return false;
        if (hop.method != "POST")
            method = curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, hop.method.constData());
    }
    return method == CURLE_OK;
}

Clock::duration idleLimit(std::chrono::duration<double> timeout)
{
    // A day is far beyond any caller's choice and keeps the arithmetic finite.
    const double seconds = std::isnan(timeout.count()) ? 0.0 : std::clamp(timeout.count(), 0.001, 86'400.0);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Sends one request without following a redirect.
Response performOnce(CURL* easy, CURLM* multi, const Hop& hop, qint64 maximumBodySize, Clock::duration limit,
    const CancellationToken& cancellation)
{
    // Mirrors the branches of setUp, so Content-Type is blanked exactly when POSTFIELDS carries a
    // body.
    const bool sendsBody = hop.method != "HEAD" && !(hop.method == "GET" && hop.body.isEmpty());
    const HeaderLines headers = headerLines(hop, sendsBody);
    // A fragment is never part of an HTTP request.
    const QByteArray address = hop.url.toEncoded(QUrl::RemoveFragment);
    // Lives on the stack for the whole transfer, and the callbacks reach it through the pointers
    // setUp gives libcurl.
    Transfer transfer;
    transfer.maximumBodySize = maximumBodySize;
    transfer.cancellation = &cancellation;
    if (!setUp(easy, hop, address, headers.get(), transfer))
        throw TransportError(TransportError::Kind::other);

    CURLcode result = CURLE_OK;
    {
        const Attachment attachment(multi, easy);
        for (;;) {
            if (cancellation.isCancelled())
                throw TransportError(TransportError::Kind::cancelled);
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK)
                throw TransportError(TransportError::Kind::other);
            if (running == 0)
                break;
            // Example: a limit of 20 s with the last activity 19.5 s ago gives a wait of 500 ms. A
            // wait never exceeds one second, so the deadline is checked again at least that often.
            const Clock::time_point deadline = transfer.lastActivity + limit;
            const Clock::time_point now = Clock::now();
            if (now >= deadline)
                throw TransportError(TransportError::Kind::timedOut);
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            // Wakes early when the token is cancelled (see the wake-up in data()).
            curl_multi_poll(multi, nullptr, 0, int(std::min<decltype(wait)>(wait, 1000)), nullptr);
        }
        int queued = 0;
        // The multi handle reports the transfer's result only after it has stopped. With no DONE
        // message the result stays CURLE_OK.
        while (const CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE)
                result = message->data.result;
        }
    }
    // The write error that receiveBody causes on purpose is not a failure: the response comes back
    // with bodyTooLarge set.
    if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && transfer.bodyTooLarge))
        throw TransportError(curlTransportErrorKind(result));

    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // No status means no HTTP status line was received.
    if (status <= 0)
        throw ServiceError::invalidResponse();
    Response response;
    response.statusCode = status;
    response.headers = std::move(transfer.headers);
    response.body = std::move(transfer.body);
    response.bodyTooLarge = transfer.bodyTooLarge;
    response.url = hop.url;
    return response;
}

std::optional<QUrl> redirectTarget(const Response& response)
{
    switch (response.statusCode) {
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
        break;
    default:
        return std::nullopt;
    }
    const std::optional<QByteArray> location = response.header("Location");
    // A redirect status without a usable Location is returned to the caller as an ordinary
    // response.
    if (!location || location->isEmpty())
        return std::nullopt;
    const QUrl relative = QUrl::fromEncoded(*location);
    if (!relative.isValid())
        return std::nullopt;
    return response.url.resolved(relative);
}

// The request a redirect leads to, changed as browsers change it.
Hop redirected(const Hop& hop, qint64 status, const QUrl& target)
{
    Hop next = hop;
    next.url = target;
    // 303 turns any method but HEAD into GET, while 301 and 302 change only POST. 307 and 308 keep
    // the method and the body.
    const bool becomesGet
        = (status == 303 && hop.method != "HEAD") || ((status == 301 || status == 302) && hop.method == "POST");
    if (becomesGet) {
        next.method = "GET";
        // The content headers go together with the dropped body.
        next.body.clear();
        for (const char* name :
            { "Content-Type", "Content-Length", "Content-Encoding", "Content-Language", "Content-Location" })
            removeHeader(next.headers, name);
    }
    // Credentials meant for one server never travel to another.
    if (!sameOrigin(hop.url, target))
        removeHeader(next.headers, "Authorization");
    return next;
}

}

void Request::setHeader(const QByteArray& name, const QByteArray& value)
{
    // Removing first means several headers of one name become a single one.
    removeHeader(headers, name);
    headers.append({ name, value });
}

std::optional<QByteArray> Response::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (sameName(key, name))
            return value;
    }
    return std::nullopt;
}

QByteArray userAgent()
{
    return QByteArrayLiteral("Quorvel/") + BundleInfo::shortVersion + QByteArrayLiteral(" (Linux; native application)");
}

Response data(const Request& request, std::chrono::duration<double> timeout, const CancellationToken& cancellation)
{
    // Refused before anything is sent or read: no file:, ftp: or other scheme ever reaches libcurl.
    if (!isWebScheme(request.url))
        throw ServiceError::invalidResponse();
    if (cancellation.isCancelled())
        throw TransportError(TransportError::Kind::cancelled);

    initialiseCurlOnce();
    const std::unique_ptr<CURL, EasyCleanup> easy(curl_easy_init());
    const std::unique_ptr<CURLM, MultiCleanup> multi(curl_multi_init());
    if (!easy || !multi)
        throw TransportError(TransportError::Kind::other);
    // Declared after the multi handle, so it is gone before that handle is cleaned up.
    const CancellationToken::Registration wake
        = cancellation.onCancel([handle = multi.get()] { curl_multi_wakeup(handle); });

    const Clock::duration limit = idleLimit(timeout);
    Hop hop { request.url, request.method, request.headers, request.body };
    for (int redirects = 0;; ++redirects) {
        Response response = performOnce(easy.get(), multi.get(), hop, request.maximumBodySize, limit, cancellation);
        // A cut-off body is handed back as it is, never followed as a redirect.
        const std::optional<QUrl> target = response.bodyTooLarge ? std::nullopt : redirectTarget(response);
        if (!target)
            return response;
        if (!isWebScheme(*target))
            throw ServiceError::invalidResponse();
        // redirects counts the hops already followed, so 20 redirects are followed and the 21st is
        // refused.
        if (redirects == maximumRedirects)
            throw TransportError(TransportError::Kind::other);
        hop = redirected(hop, response.statusCode, *target);
    }
}

QByteArray get(const QUrl& url, std::chrono::duration<double> timeout, const CancellationToken& cancellation)
{
    Request request;
    request.url = url;
    Response response = data(request, timeout, cancellation);
    // A 2xx answer whose body was cut off is unusable, so it throws instead of returning an empty
    // body.
    if (response.statusCode >= 200 && response.statusCode <= 299) {
        if (response.bodyTooLarge)
            throw ServiceError::invalidResponse();
        return std::move(response.body);
    }
    throw ServiceError::http(response.statusCode, strictUtf8(response.body).value_or(QString()));
}

}

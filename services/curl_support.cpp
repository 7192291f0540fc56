/*
 * Holds two libcurl helpers: a one-time global initialisation and a mapping from CURLcode results
 * to TransportError kinds.
 */
#include "curl_support.h"

#include <QtGlobal>

void initialiseCurlOnce()
{
    // A function-local static is initialised once even under concurrent first calls, so
    // curl_global_init runs at most once per process; its result is not inspected.
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    Q_UNUSED(result);
}

TransportError::Kind curlTransportErrorKind(CURLcode code)
{
    using Kind = TransportError::Kind;
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return Kind::timedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
        return Kind::cannotFindHost;
    case CURLE_COULDNT_RESOLVE_PROXY:
        return Kind::dnsLookupFailed;
    case CURLE_COULDNT_CONNECT:
        return Kind::cannotConnectToHost;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return Kind::networkConnectionLost;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
        return Kind::secureConnectionFailed;
    // A transfer stopped by one of its own callbacks is reported as a cancellation.
    case CURLE_ABORTED_BY_CALLBACK:
        return Kind::cancelled;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL: // a reply without a status line (HTTP/0.9)
    case CURLE_BAD_CONTENT_ENCODING:
        return Kind::badServerResponse;
    // Any other code, CURLE_OK included, maps to other.
    default:
        return Kind::other;
    }
}

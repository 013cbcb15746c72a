#include "translate/ReplyState.h"

#include <curl/curl.h>

#include <cerrno>

using namespace Qt::Literals::StringLiterals;

bool ReplyState::isOfflineError(QNetworkReply::NetworkError error)
{
    // Qt 6 on Linux raises the first four; the last three belonged to its bearer management, gone
    // in Qt 6, and stay for other platforms. No network, no route to the host and a forbidding
    // route come as UnknownNetworkError, which failure() tells apart by the kernel's routes.
    switch (error) {
    case QNetworkReply::RemoteHostClosedError:           // connection lost
    case QNetworkReply::HostNotFoundError:               // cannot find host, name lookup failed
    case QNetworkReply::ConnectionRefusedError:          // cannot connect to host (also a blackhole route)
    case QNetworkReply::TimeoutError:                    // timed out
    case QNetworkReply::NetworkSessionFailedError:       // not connected to the internet
    case QNetworkReply::TemporaryNetworkFailureError:    // connection lost (network went away)
    case QNetworkReply::BackgroundRequestNotAllowedError: // data not allowed
        return true;
    default:
        // Qt has no code for a roaming link with data off; it surfaces as one of the above.
        return false;
    }
}

std::optional<TranslateFailure> ReplyState::failure() const
{
    if (aborted == Abort::tooLarge)
        return failed(TranslateError::badResponse, u"the reply is too large"_s);
    if (aborted == Abort::deadline)
        return failed(TranslateError::offline, u"timed out"_s);
    // Transport and proxy failures first: HTTP statuses come only with a reply.
    const bool transport = (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied);
    if (transport) {
        // We never cancel a request without saying why, so a bare cancel is Qt's idle time-out.
        if (error == QNetworkReply::OperationCanceledError || isOfflineError(error))
            return failed(TranslateError::offline, errorString);
        if (error == QNetworkReply::UnknownNetworkError && noRoute)
            return failed(TranslateError::offline, errorString + u" (no route to the host)"_s);
        return TranslateFailure{std::nullopt, errorString};
    }
    if (httpStatus) {
        const int code = *httpStatus;
        if (code == 200)
            return std::nullopt;
        if (code == 403 || code == 429)
            return failed(TranslateError::blocked, u"HTTP %1"_s.arg(code));
        return failed(TranslateError::badResponse, u"HTTP %1"_s.arg(code));
    }
    if (error != QNetworkReply::NoError)
        return TranslateFailure{std::nullopt, errorString};
    return failed(TranslateError::badResponse, u"not an HTTP reply"_s);
}

QNetworkReply::NetworkError ReplyState::fromCurl(int curlCode, int osErrno)
{
    switch (CURLcode(curlCode)) {
    case CURLE_OK:
        return QNetworkReply::NoError;
    case CURLE_COULDNT_RESOLVE_HOST:
        return QNetworkReply::HostNotFoundError;
    case CURLE_COULDNT_CONNECT:
        switch (osErrno) {
        case ENETUNREACH:
        case EHOSTUNREACH:
        case ENETDOWN:
        case EACCES:
        case EPERM:
        case EADDRNOTAVAIL:
            return QNetworkReply::UnknownNetworkError;
        case ETIMEDOUT:
            return QNetworkReply::TimeoutError;
        default:
            return QNetworkReply::ConnectionRefusedError;
        }
    case CURLE_OPERATION_TIMEDOUT:
        return QNetworkReply::TimeoutError;
    case CURLE_COULDNT_RESOLVE_PROXY:
        return QNetworkReply::ProxyNotFoundError;
    case CURLE_PROXY:
        return QNetworkReply::ProxyConnectionClosedError;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        return QNetworkReply::RemoteHostClosedError;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return QNetworkReply::SslHandshakeFailedError;
    case CURLE_UNSUPPORTED_PROTOCOL: // a redirect to plain http
        return QNetworkReply::InsecureRedirectError;
    case CURLE_TOO_MANY_REDIRECTS:
        return QNetworkReply::TooManyRedirectsError;
    case CURLE_ABORTED_BY_CALLBACK:
        return QNetworkReply::OperationCanceledError;
    case CURLE_URL_MALFORMAT:
        return QNetworkReply::ProtocolInvalidOperationError;
    default:
        return QNetworkReply::ProtocolFailure;
    }
}

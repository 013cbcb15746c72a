#include "translate/FormPost.h"

#include "base/Log.h"
#include "platform/Defaults.h"
#include "platform/ProxyResolver.h"
#include "translate/HttpTransport.h"
#include "translate/ReplyState.h"
#include "translate/TrustedCertificates.h"

#include <QHostAddress>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

FormPost::FormPost(Defaults& defaults, Log* log, ProxyResolver* proxies, ProxyChoice::Environment env)
    : defaults_(defaults)
    , log_(log)
    , proxies_(proxies)
    , env_(env ? std::move(env) : [](const QString& name) -> std::optional<QString> {
        const QByteArray key = name.toLatin1();
        if (!qEnvironmentVariableIsSet(key.constData()))
            return std::nullopt;
        return qEnvironmentVariable(key.constData());
    })
    , transport_(std::make_unique<HttpTransport>())
    , trusted_(std::make_shared<TrustedCertificates>())
{
    // Reading the file is a slow step of a first request: done ahead.
    if (const QString ca = defaults_.string(u"caFile"_s).value_or(QString()); !ca.isEmpty())
        QThreadPool::globalInstance()->start([ca, trusted = trusted_] { trusted->holdsCertificates(ca); });
}

FormPost::~FormPost() = default;

void FormPost::loadAhead()
{
    const QString ca = defaults_.string(u"caFile"_s).value_or(QString());
    QThreadPool::globalInstance()->start([ca, trusted = trusted_] {
        // The TLS library, which a first request otherwise waits for.
        HttpTransport::initialize();
        trusted->holdsCertificates(ca);
    });
}

void FormPost::dropConnections()
{
    transport_->dropConnections();
}

std::variant<QUrl, TranslateFailure> FormPost::url(const QString& settingName, const QString& host, const QString& path,
                                                   const QList<std::pair<QString, QString>>& query)
{
    const auto invalid = [&] {
        return TranslateFailure{std::nullopt, u"The setting %1 (\"%2\") is not a host name with an optional port."_s.arg(settingName, host)};
    };
    // Only a host and a port: anything that would move the request elsewhere is refused.
    for (QChar c : host) {
        if (c.isSpace() || c == u'/' || c == u'?' || c == u'#' || c == u'@' || c == u'\\')
            return invalid();
    }
    QUrl url;
    url.setScheme(u"https"_s);
    url.setAuthority(host, QUrl::StrictMode);
    // QUrl accepts a colon with no port after it, hence the separate test.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || host.endsWith(u':'))
        return invalid();
    url.setPath(path);
    QString q;
    for (const auto& [key, value] : query) {
        if (!q.isEmpty())
            q += u'&';
        // Only values are encoded, so a value "a&b" becomes a%26b and cannot start a new pair;
        // keys go in as they are and must already suit a query.
        q += key + u'=' + QString::fromLatin1(QUrl::toPercentEncoding(value));
    }
    url.setQuery(q, QUrl::StrictMode);
    if (!url.isValid())
        return invalid();
    return url;
}

QCoro::Task<FormPost::Outcome> FormPost::post(QString setting, QString fallback, Address address, QString target, QString text)
{
    QString host = defaults_.string(setting).value_or(QString()).trimmed();
    if (host.isEmpty())
        host = fallback;
    const std::variant<QUrl, TranslateFailure> url = address(host, target);
    if (const auto* bad = std::get_if<TranslateFailure>(&url))
        co_return *bad;
    co_return co_await post(std::get<QUrl>(url), text);
}

QCoro::Task<FormPost::Outcome> FormPost::post(QUrl url, QString text)
{
    Exchange e;
    e.url = std::move(url);
    e.headers = {"Content-Type: application/x-www-form-urlencoded;charset=utf-8"};
    e.body = "q=" + formEncode(text).toLatin1();
    const Reply reply = co_await exchange(std::move(e));
    if (reply.failure)
        co_return *reply.failure;
    co_return reply.body;
}

QCoro::Task<FormPost::Reply> FormPost::exchange(Exchange e)
{
    using End = HttpTransport::Response::End;
    const Limits lim = limits_;
    const QUrl url = e.url;
    const auto mask = [&e](QString text) {
        if (!e.secret.isEmpty())
            text.replace(e.secret, u"***"_s);
        return text;
    };
    HttpTransport::Request request;
    request.url = url;
    request.headers = std::move(e.headers);
    request.body = std::move(e.body);
    request.post = e.post;
    if (const QString ca = defaults_.string(u"caFile"_s).value_or(QString()); trusted_->holdsCertificates(ca))
        request.caFile = ca;
    request.idle = lim.idle;
    request.overall = lim.overall;
    request.maxBodyBytes = lim.maxReplyBytes;
    request.maxHeaderBytes = lim.maxHeaderBytes;
    std::optional<QStringList> desktop;
    if (proxies_)
        desktop = co_await proxies_->lookup(url);
    const ProxyChoice proxy = ProxyChoice::choose(url, desktop, env_);
    request.proxy = proxy.proxy;

    HttpTransport::Response reply = co_await transport_->send(std::move(request));

    if (reply.proxyFailed) {
        const QString why = mask(proxy.masked(reply.error));
        if (log_)
            log_->write(u"proxy %1 (from %2) failed for %3: %4"_s.arg(proxy.shown, proxy.from, url.host(), why));
        co_return Reply{failed(TranslateError::offline, u"the proxy %1 failed: %2"_s.arg(proxy.shown, why)), {}, {}};
    }
    if (reply.end == End::headersLarge)
        co_return Reply{failed(TranslateError::badResponse, u"the reply's headers are larger than %1 bytes"_s.arg(lim.maxHeaderBytes)), {}, {}};
    if (reply.end == End::bodyLarge)
        co_return Reply{failed(TranslateError::badResponse, u"the reply is larger than %1 bytes"_s.arg(lim.maxReplyBytes)), {}, {}};
    ReplyState state;
    state.httpStatus = reply.end == End::done ? reply.httpStatus : std::nullopt;
    state.error = reply.end == End::done ? QNetworkReply::NoError
                : reply.end == End::failed ? ReplyState::fromCurl(reply.curlCode, reply.osErrno)
                                          : QNetworkReply::OperationCanceledError;
    state.errorString = mask(proxy.masked(reply.error));
    state.aborted = reply.end == End::deadline ? ReplyState::Abort::deadline : ReplyState::Abort::none;
    if (state.error == QNetworkReply::UnknownNetworkError && !state.httpStatus) {
        // A connect that failed for want of a route, or for a reason of its own.
        const bool route = co_await QtConcurrent::run(&FormPost::routeExists, url.host(), quint16(url.port(url.scheme() == u"http" ? 80 : 443)));
        state.noRoute = !route;
    }
    std::optional<TranslateFailure> f = state.failure();
    if (f) {
        if (reply.end == End::deadline)
            f->description = toString(TranslateError::offline) + u": no complete reply within %1 s (timed out)"_s.arg(lim.overall.count() / 1000.0);
        else if (reply.end == End::idle)
            f->description = toString(TranslateError::offline) + u": no data for %1 s (timed out)"_s.arg(lim.idle.count() / 1000.0);
    }
    co_return Reply{f, state.httpStatus, std::move(reply.body)};
}

// True once one address of the host, IPv4 or IPv6, has a route.
bool FormPost::routeExists(const QString& host, quint16 port)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    // An address literal passes unchanged; a name is turned into its ASCII form, so bücher.example
    // becomes xn--bcher-kva.example.
    const QByteArray name = QHostAddress(host).isNull() ? QUrl::toAce(host) : host.toLatin1();
    const QByteArray service = QByteArray::number(port);
    if (::getaddrinfo(name.constData(), service.constData(), &hints, &found) != 0)
        return false; // the name does not resolve now: no connection either
    bool any = false;
    for (addrinfo* a = found; a && !any; a = a->ai_next) {
        // Connecting a datagram socket sends nothing: the kernel only looks up the route.
        const int fd = ::socket(a->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            continue;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            any = true;
        } else {
            // Read before close() can overwrite it. Errors outside this list count as a route, so
            // that an unrelated failure is not reported as a missing one.
            const int e = errno;
            any = !(e == ENETUNREACH || e == EHOSTUNREACH || e == EACCES || e == EPERM || e == EADDRNOTAVAIL);
        }
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return any;
}

QString FormPost::formEncode(const QString& text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    // Room for the worst case of three characters per byte: "é" is two bytes and becomes %C3%A9.
    QString out(utf8.size() * 3, Qt::Uninitialized);
    QChar* o = out.data();
    for (const char ch : utf8) {
        const auto b = static_cast<unsigned char>(ch);
        // A space becomes %20, not a plus sign; a plus in the text becomes %2B.
        const bool allowed = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '.' || b == '_' || b == '*';
        if (allowed) {
            *o++ = QLatin1Char(char(b));
        } else {
            *o++ = u'%';
            *o++ = QLatin1Char(hex[b >> 4]);
            *o++ = QLatin1Char(hex[b & 0xF]);
        }
    }
    // "a b" reserves 9 characters and uses 5; the rest is cut off.
    out.truncate(o - out.constData());
    return out;
}

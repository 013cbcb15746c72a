#include "translate/FormPost.h"

#include "platform/Defaults.h"
#include "translate/ReplyState.h"
#include "translate/TrustedCertificates.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>

#include <dirent.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

using namespace Qt::Literals::StringLiterals;

namespace {

// Replies are deleted from the event loop: the coroutine resumes inside the reply's own
// finished() emission, and deleting it there crashes in a posted event.
struct LaterDeleter {
    void operator()(QNetworkReply* r) const
    {
        if (r)
            r->deleteLater();
    }
};

} // namespace

FormPost::FormPost(Defaults& defaults, QNetworkAccessManager* network)
    : defaults_(defaults)
    , ownNetwork_(network ? nullptr : std::make_unique<QNetworkAccessManager>())
    , network_(network ? network : ownNetwork_.get())
    , trusted_(std::make_shared<TrustedCertificates>())
{
    // Parsing the system's roots is the slowest step of a first request: done ahead.
    if (const QString ca = defaults_.string(u"caFile"_s).value_or(QString()); !ca.isEmpty())
        QThreadPool::globalInstance()->start([ca, trusted = trusted_] { trusted->forFile(ca); });
}

FormPost::~FormPost() = default;

void FormPost::loadAhead()
{
    const QString ca = defaults_.string(u"caFile"_s).value_or(QString());
    QThreadPool::globalInstance()->start([ca, trusted = trusted_] {
        // The TLS backend and libssl, which a first request otherwise waits for.
        QSslSocket::supportsSsl();
        trusted->forFile(ca);
    });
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
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || host.endsWith(u':'))
        return invalid();
    url.setPath(path);
    QString q;
    for (const auto& [key, value] : query) {
        if (!q.isEmpty())
            q += u'&';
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
    using Abort = ReplyState::Abort;
    const Limits lim = limits_;
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/x-www-form-urlencoded;charset=utf-8"_s);
    request.setTransferTimeout(int(lim.idle.count()));
    const QList<QSslCertificate> trusted = trusted_->forFile(defaults_.string(u"caFile"_s).value_or(QString()));
    if (!trusted.isEmpty()) {
        // Built per request: a configuration made before the application object breaks TLS.
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setCaCertificates(trusted);
        request.setSslConfiguration(ssl);
    }
    const QByteArray body = "q=" + formEncode(text).toLatin1();

    std::unique_ptr<QNetworkReply, LaterDeleter> reply(network_->post(request, body));
    QNetworkReply* r = reply.get();
    Abort aborted = Abort::none;

    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, r, [r, &aborted] {
        aborted = Abort::deadline;
        r->abort();
    });
    const auto checkSize = [r, &aborted, cap = lim.maxReplyBytes] {
        if (aborted != Abort::none || r->isFinished())
            return;
        const QVariant length = r->header(QNetworkRequest::ContentLengthHeader);
        if (r->bytesAvailable() > cap || (length.isValid() && length.toLongLong() > cap)) {
            aborted = Abort::tooLarge;
            r->abort();
        }
    };
    // Qt writes a request's headers and its body separately. On a kept-alive connection the body,
    // when it fits in one segment, would wait for the server's delayed acknowledgement of the
    // headers (40 ms): a new connection is told to send at once.
    QObject::connect(r, &QNetworkReply::encrypted, r, [] { sendWithoutDelay(); });
    const QMetaObject::Connection onData = QObject::connect(r, &QNetworkReply::readyRead, r, checkSize);
    const QMetaObject::Connection onHeaders = QObject::connect(r, &QNetworkReply::metaDataChanged, r, checkSize);
    deadline.start(lim.overall);

    co_await r;

    deadline.stop();
    QObject::disconnect(onData);
    QObject::disconnect(onHeaders);

    ReplyState state;
    state.error = r->error();
    state.errorString = r->errorString();
    const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        state.httpStatus = status.toInt();
    state.aborted = aborted;
    if (state.error == QNetworkReply::UnknownNetworkError && !state.httpStatus) {
        // Qt gives no code of its own to "network unreachable" and "no route to host".
        const bool route = co_await QtConcurrent::run(&FormPost::routeExists, url.host(), quint16(url.port(443)));
        state.noRoute = !route;
    }
    if (std::optional<TranslateFailure> f = state.failure()) {
        if (aborted == Abort::deadline)
            f->description = toString(TranslateError::offline) + u": no complete reply within %1 s (timed out)"_s.arg(lim.overall.count() / 1000.0);
        else if (f->error == TranslateError::offline && state.error == QNetworkReply::OperationCanceledError)
            f->description = toString(TranslateError::offline) + u": no data for %1 s (timed out)"_s.arg(lim.idle.count() / 1000.0);
        co_return *f;
    }
    // An aborted reply is closed; reading it would only warn.
    if (!r->isOpen())
        co_return failed(TranslateError::badResponse, u"the reply could not be read"_s);
    const QByteArray data = r->readAll();
    if (data.size() > lim.maxReplyBytes)
        co_return failed(TranslateError::badResponse, u"the reply is larger than %1 bytes"_s.arg(lim.maxReplyBytes));
    co_return data;
}

bool FormPost::routeExists(const QString& host, quint16 port)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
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
            const int e = errno;
            any = !(e == ENETUNREACH || e == EHOSTUNREACH || e == EACCES || e == EPERM || e == EADDRNOTAVAIL);
        }
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return any;
}

int FormPost::sendWithoutDelay()
{
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return 0;
    int changed = 0;
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == own)
            continue;
        struct stat st {};
        if (::fstat(int(fd), &st) != 0 || !S_ISSOCK(st.st_mode))
            continue;
        // A descriptor closed and reused meanwhile by another thread fails these checks harmlessly.
        int value = 0;
        socklen_t length = sizeof value;
        if (::getsockopt(int(fd), SOL_SOCKET, SO_DOMAIN, &value, &length) != 0 || (value != AF_INET && value != AF_INET6))
            continue;
        length = sizeof value;
        if (::getsockopt(int(fd), SOL_SOCKET, SO_PROTOCOL, &value, &length) != 0 || value != IPPROTO_TCP)
            continue;
        length = sizeof value;
        if (::getsockopt(int(fd), IPPROTO_TCP, TCP_NODELAY, &value, &length) == 0 && value)
            continue;
        value = 1;
        if (::setsockopt(int(fd), IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) == 0)
            ++changed;
    }
    ::closedir(dir);
    return changed;
}

QString FormPost::formEncode(const QString& text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QString out(utf8.size() * 3, Qt::Uninitialized);
    QChar* o = out.data();
    for (const char ch : utf8) {
        const auto b = static_cast<unsigned char>(ch);
        const bool allowed = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '.' || b == '_' || b == '*';
        if (allowed) {
            *o++ = QLatin1Char(char(b));
        } else {
            *o++ = u'%';
            *o++ = QLatin1Char(hex[b >> 4]);
            *o++ = QLatin1Char(hex[b & 0xF]);
        }
    }
    out.truncate(o - out.constData());
    return out;
}

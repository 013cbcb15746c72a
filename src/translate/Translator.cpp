#include "translate/Translator.h"

#include "base/Lang.h"
#include "platform/Defaults.h"
#include "translate/Glossary.h"
#include "translate/Graphemes.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio> // compact_lang_det.h uses FILE without including it
#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kGtxHost = u"translate.googleapis.com"_s;
const QString kDictHost = u"clients5.google.com"_s;

// Replies are deleted from the event loop: the coroutine resumes inside the reply's own
// finished() emission, and deleting it there crashes in a posted event.
struct LaterDeleter {
    void operator()(QNetworkReply* r) const
    {
        if (r)
            r->deleteLater();
    }
};

TranslateFailure failure(TranslateError e, const QString& why)
{
    return TranslateFailure{e, toString(e) + u": "_s + why};
}

struct Prepared {
    QString text;
    QString target;
};

Prepared prepare(const QString& text, const QString& native, const QString& second)
{
    return {Glossary::apply(text), Translator::guessTarget(text, native, second)};
}

} // namespace

Translator::Translator(Defaults& defaults, Clock& clock, QNetworkAccessManager* network)
    : m_defaults(defaults)
    , m_clock(clock)
    , m_ownNetwork(network ? nullptr : std::make_unique<QNetworkAccessManager>())
    , m_network(network ? network : m_ownNetwork.get())
{
    if (const QString ca = m_defaults.string(u"caFile"_s).value_or(QString()); !ca.isEmpty())
        QThreadPool::globalInstance()->start([ca] { trustedCertificates(ca); });
}

Translator::~Translator() = default;

void Translator::loadAhead()
{
    const QString ca = m_defaults.string(u"caFile"_s).value_or(QString());
    QThreadPool::globalInstance()->start([ca] {
        // Loads the TLS backend and libssl, which a first request otherwise waits for.
        QSslSocket::supportsSsl();
        trustedCertificates(ca);
        // Faults in the recogniser's tables and compiles the dictionary's patterns (kept while
        // the user's file stays the same).
        recognize(u"Быстрая бурая лиса прыгает через ленивую собаку"_s);
        Glossary::apply(u"prepare"_s);
    });
}

QList<QSslCertificate> Translator::trustedCertificates(const QString& path)
{
    // Reading and parsing the file took about a millisecond before every request went out.
    struct CaFile {
        QString path;
        qint64 size = -1;
        QDateTime modified;
        QList<QSslCertificate> certificates;
    };
    static QMutex mutex;
    static CaFile last;
    const QFileInfo info(path);
    const qint64 size = path.isEmpty() || !info.exists() ? -1 : info.size();
    const QDateTime modified = size < 0 ? QDateTime() : info.lastModified();
    QMutexLocker lock(&mutex);
    if (path != last.path || size != last.size || modified != last.modified) {
        last.path = path;
        last.size = size;
        last.modified = modified;
        last.certificates = size < 0 ? QList<QSslCertificate>()
                                     : QSslCertificate::fromPath(path, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
        if (!last.certificates.isEmpty())
            last.certificates = QSslConfiguration::systemCaCertificates() + last.certificates;
    }
    return last.certificates;
}

Clock::TimePoint Translator::gtxPausedUntil() const
{
    QMutexLocker lock(&m_pauseMutex);
    return m_gtxPausedUntil;
}

void Translator::pauseGtxUntil(Clock::TimePoint until)
{
    QMutexLocker lock(&m_pauseMutex);
    m_gtxPausedUntil = until;
}

// --- policy -------------------------------------------------------------------------------

QCoro::Task<TranslateOutcome> Translator::translate(QString text, std::optional<QString> native, std::optional<QString> second)
{
    const QString own = native.value_or(Lang::native());
    const QString other = second.value_or(Lang::second());

    // Always on the pool: the dictionary file may hang (a network home) and a rule may be costly,
    // and neither may hold up the main thread, however short the text.
    Prepared prepared = co_await QtConcurrent::run(&prepare, text, own, other);

    TranslateOutcome first = co_await request(prepared.text, prepared.target);
    const Translation* t = std::get_if<Translation>(&first);
    if (!t || Lang::base(t->source) != Lang::base(prepared.target))
        co_return first;

    // The service says the text already is in the target language: ask for the other one.
    const QString retryTarget = prepared.target == own ? other : own;
    TranslateOutcome retry = co_await request(prepared.text, retryTarget);
    co_return retry;
}

QCoro::Task<TranslateOutcome> Translator::request(QString text, QString target)
{
    QString cutText = text;
    if (text.size() > maxChars) {
        const QString result = co_await QtConcurrent::run(&Translator::cut, text);
        cutText = result;
    }

    std::optional<TranslateFailure> gtxFailure;
    const Clock::TimePoint now = m_clock.now();
    if (gtxPausedUntil() > now + gtxPause) {
        // The clock went back: a pause never outlasts its 30 minutes from now.
        pauseGtxUntil(now + gtxPause);
    }
    if (now >= gtxPausedUntil()) {
        TranslateOutcome gtx = co_await requestGtx(cutText, target);
        if (std::holds_alternative<Translation>(gtx))
            co_return gtx;
        const TranslateFailure f = std::get<TranslateFailure>(gtx);
        if (f.error == TranslateError::offline)
            co_return gtx;
        if (f.error == TranslateError::blocked)
            pauseGtxUntil(m_clock.now() + gtxPause);
        gtxFailure = f;
    }

    TranslateOutcome dict = co_await requestDict(cutText, target);
    if (std::holds_alternative<Translation>(dict))
        co_return dict;
    const TranslateFailure d = std::get<TranslateFailure>(dict);
    if (d.error == TranslateError::offline || d.error == TranslateError::blocked)
        co_return dict;
    if (gtxFailure && gtxFailure->error == TranslateError::blocked)
        co_return TranslateFailure{TranslateError::blocked, gtxFailure->description + u"; dictionary endpoint: "_s + d.description};
    co_return dict;
}

// --- endpoints ----------------------------------------------------------------------------

QCoro::Task<TranslateOutcome> Translator::requestGtx(QString text, QString target)
{
    return ask(u"gtxHost"_s, kGtxHost, u"/translate_a/single"_s,
               {{u"client"_s, u"gtx"_s}, {u"sl"_s, u"auto"_s}, {u"tl"_s, target}, {u"dt"_s, u"t"_s}}, text, target, false);
}

QCoro::Task<TranslateOutcome> Translator::requestDict(QString text, QString target)
{
    return ask(u"dictHost"_s, kDictHost, u"/translate_a/t"_s,
               {{u"client"_s, u"dict-chrome-ex"_s}, {u"sl"_s, u"auto"_s}, {u"tl"_s, target}}, text, target, true);
}

QCoro::Task<TranslateOutcome> Translator::ask(QString settingName, QString defaultHost, QString path, QList<std::pair<QString, QString>> query,
                                              QString text, QString target, bool dict)
{
    QString host = m_defaults.string(settingName).value_or(QString()).trimmed();
    if (host.isEmpty())
        host = defaultHost;
    const std::variant<QUrl, TranslateFailure> url = endpoint(settingName, host, path, query);
    if (const auto* bad = std::get_if<TranslateFailure>(&url))
        co_return *bad;

    const PostOutcome body = co_await post(std::get<QUrl>(url), text);
    if (const auto* f = std::get_if<TranslateFailure>(&body))
        co_return *f;
    const QByteArray& bytes = std::get<QByteArray>(body);
    co_return dict ? parseDict(bytes, target) : parse(bytes, target);
}

std::variant<QUrl, TranslateFailure> Translator::endpoint(const QString& settingName, const QString& host, const QString& path,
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

QCoro::Task<Translator::PostOutcome> Translator::post(QUrl url, QString text)
{
    const Limits lim = m_limits;
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/x-www-form-urlencoded;charset=utf-8"_s);
    request.setTransferTimeout(int(lim.idle.count()));
    const QList<QSslCertificate> trusted = trustedCertificates(m_defaults.string(u"caFile"_s).value_or(QString()));
    if (!trusted.isEmpty()) {
        // Built per request: a configuration made before the application object breaks TLS.
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setCaCertificates(trusted);
        request.setSslConfiguration(ssl);
    }
    const QByteArray body = "q=" + formEncode(text).toLatin1();

    std::unique_ptr<QNetworkReply, LaterDeleter> reply(m_network->post(request, body));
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
        const bool route = co_await QtConcurrent::run(&Translator::routeExists, url.host(), quint16(url.port(443)));
        state.noRoute = !route;
    }
    if (std::optional<TranslateFailure> f = classify(state)) {
        if (aborted == Abort::deadline)
            f->description = toString(TranslateError::offline) + u": no complete reply within %1 s (timed out)"_s.arg(lim.overall.count() / 1000.0);
        else if (f->error == TranslateError::offline && state.error == QNetworkReply::OperationCanceledError)
            f->description = toString(TranslateError::offline) + u": no data for %1 s (timed out)"_s.arg(lim.idle.count() / 1000.0);
        co_return *f;
    }
    // An aborted reply is closed; reading it would only warn.
    if (!r->isOpen())
        co_return failure(TranslateError::badResponse, u"the reply could not be read"_s);
    const QByteArray data = r->readAll();
    if (data.size() > lim.maxReplyBytes)
        co_return failure(TranslateError::badResponse, u"the reply is larger than %1 bytes"_s.arg(lim.maxReplyBytes));
    co_return data;
}

bool Translator::routeExists(const QString& host, quint16 port)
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

bool Translator::isOfflineError(QNetworkReply::NetworkError error)
{
    // Qt 6 on Linux raises the first four; the last three belonged to its bearer management, gone
    // in Qt 6, and stay for other platforms. No network, no route to the host and a forbidding
    // route come as UnknownNetworkError, which classify() tells apart by the kernel's routes.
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

std::optional<TranslateFailure> Translator::classify(const ReplyState& s)
{
    if (s.aborted == Abort::tooLarge)
        return failure(TranslateError::badResponse, u"the reply is too large"_s);
    if (s.aborted == Abort::deadline)
        return failure(TranslateError::offline, u"timed out"_s);
    // Transport and proxy failures first: HTTP statuses come only with a reply.
    const bool transport = (s.error > QNetworkReply::NoError && s.error < QNetworkReply::ContentAccessDenied);
    if (transport) {
        // We never cancel a request without saying why, so a bare cancel is Qt's idle time-out.
        if (s.error == QNetworkReply::OperationCanceledError || isOfflineError(s.error))
            return failure(TranslateError::offline, s.errorString);
        if (s.error == QNetworkReply::UnknownNetworkError && s.noRoute)
            return failure(TranslateError::offline, s.errorString + u" (no route to the host)"_s);
        return TranslateFailure{std::nullopt, s.errorString};
    }
    if (s.httpStatus) {
        const int code = *s.httpStatus;
        if (code == 200)
            return std::nullopt;
        if (code == 403 || code == 429)
            return failure(TranslateError::blocked, u"HTTP %1"_s.arg(code));
        return failure(TranslateError::badResponse, u"HTTP %1"_s.arg(code));
    }
    if (s.error != QNetworkReply::NoError)
        return TranslateFailure{std::nullopt, s.errorString};
    return failure(TranslateError::badResponse, u"not an HTTP reply"_s);
}

// --- wire formats -------------------------------------------------------------------------

TranslateOutcome Translator::parse(const QByteArray& body, const QString& target)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        return failure(TranslateError::badResponse, u"the reply is not JSON"_s);
    const QJsonArray top = doc.array();
    if (!doc.isArray() || top.isEmpty() || !top.at(0).isArray())
        return failure(TranslateError::badResponse, u"the reply has not the expected shape"_s);

    QString text;
    for (const QJsonValue& segment : top.at(0).toArray()) {
        const QJsonArray parts = segment.toArray();
        if (!parts.isEmpty() && parts.at(0).isString())
            text += parts.at(0).toString();
    }
    const QString source = (top.size() >= 3 && top.at(2).isString()) ? top.at(2).toString() : u"auto"_s;
    text = text.trimmed();
    if (text.isEmpty())
        return failure(TranslateError::empty, u"the reply holds no text"_s);
    return Translation{text, source, target};
}

TranslateOutcome Translator::parseDict(const QByteArray& body, const QString& target)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        return failure(TranslateError::badResponse, u"the reply is not JSON"_s);
    const QJsonArray top = doc.array();
    if (!doc.isArray() || top.isEmpty())
        return failure(TranslateError::badResponse, u"the reply has not the expected shape"_s);

    QString text;
    QString source = u"auto"_s;
    const QJsonValue first = top.at(0);
    if (first.isArray()) {
        const QJsonArray f = first.toArray();
        if (!f.isEmpty() && f.at(0).isString())
            text = f.at(0).toString();
        if (f.size() >= 2 && f.at(1).isString())
            source = f.at(1).toString();
    } else if (first.isString()) {
        text = first.toString();
    } else {
        return failure(TranslateError::badResponse, u"the reply has not the expected shape"_s);
    }
    text = text.trimmed();
    if (text.isEmpty())
        return failure(TranslateError::empty, u"the reply holds no text"_s);
    return Translation{text, source, target};
}

QString Translator::formEncode(const QString& text)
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

// --- language -----------------------------------------------------------------------------

bool Translator::isMostlyCyrillic(const QString& text)
{
    int cyrillic = 0;
    int latin = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < n && text[i + 1].isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), text[++i].unicode());
        switch (QChar::category(c)) {
        case QChar::Letter_Uppercase: case QChar::Letter_Lowercase: case QChar::Letter_Titlecase:
        case QChar::Letter_Modifier: case QChar::Letter_Other:
        case QChar::Mark_NonSpacing: case QChar::Mark_SpacingCombining: case QChar::Mark_Enclosing:
            if (c >= 0x0400 && c <= 0x04FF)
                ++cyrillic;
            else if (c <= 0x7F)
                ++latin;
            break;
        default:
            break;
        }
    }
    return cyrillic > 0 && cyrillic >= 2 * latin;
}

QString Translator::recognize(const QString& text)
{
    const QByteArray utf8 = Graphemes::prefix(text, recognizerChars).toUtf8();
    // No hints: they turned Bulgarian into "unknown" and mixed text into English.
    const CLD2::CLDHints hints{nullptr, "", CLD2::UNKNOWN_ENCODING, CLD2::UNKNOWN_LANGUAGE};
    CLD2::Language top3[3];
    int percent3[3];
    double score3[3];
    int textBytes = 0;
    bool reliable = false;
    int validPrefix = 0;
    const CLD2::Language lang = CLD2::ExtDetectLanguageSummaryCheckUTF8(utf8.constData(), int(utf8.size()), true, &hints, 0, top3, percent3,
                                                                       score3, nullptr, &textBytes, &reliable, &validPrefix);
    if (lang == CLD2::UNKNOWN_LANGUAGE)
        return {};
    const QString code = QString::fromLatin1(CLD2::LanguageCode(lang));
    return code == u"un" ? QString() : code;
}

QString Translator::guessTarget(const QString& text, std::optional<QString> native, std::optional<QString> second)
{
    const QString own = native.value_or(Lang::native());
    const QString other = second.value_or(Lang::second());
    QString detected = recognize(text);
    // A Cyrillic text taken for some other Cyrillic language counts as the user's own, except Ukrainian.
    if (Lang::base(own) == u"ru" && detected != u"uk" && isMostlyCyrillic(text))
        detected = u"ru"_s;
    return Lang::base(detected) == Lang::base(own) ? other : own;
}

QString Translator::cut(const QString& text)
{
    return Graphemes::prefix(text, maxChars);
}

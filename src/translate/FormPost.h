#pragma once

#include "translate/ProxyChoice.h"
#include "translate/TranslateError.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QCoro/QCoroTask>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

class Defaults;
class HttpTransport;
class Log;
class ProxyResolver;
class TrustedCertificates;

// The transport both endpoints share: POSTs a form holding the text over HTTPS, within the
// limits, trusting the setting "caFile" (read on every request), and judges the reply.
// Lives on the thread that makes it (its connections are kept there between requests);
// several posts may be in flight at once.
class FormPost {
public:
    struct Limits {
        // No byte for this long ends a request as timed out (offline).
        std::chrono::milliseconds idle{10'000};
        // A server that drips a byte now and then is never idle; nothing takes longer than this.
        std::chrono::milliseconds overall{30'000};
        // A reply body larger than this is refused (badResponse) before it fills the memory.
        qint64 maxReplyBytes = qint64(8) << 20;
        // So are reply headers longer than this, all lines together.
        qint64 maxHeaderBytes = 64 * 1024;
    };

    using Outcome = std::variant<QByteArray, TranslateFailure>;

    // The proxy is the one `proxies` names (the desktop's), else the one `env` names (the
    // process environment when not given); a failing proxy is named in `log`. Both outlive the post.
    explicit FormPost(Defaults& defaults, Log* log = nullptr, ProxyResolver* proxies = nullptr, ProxyChoice::Environment env = {});
    ~FormPost();
    // Loads on the pool the TLS library and the certificates a first request needs; returns at once.
    void loadAhead();
    // Closes the kept connections: the next request connects (and checks the certificate) anew.
    void dropConnections();
    FormPost(const FormPost&) = delete;
    FormPost& operator=(const FormPost&) = delete;

    void setLimits(Limits limits) { limits_ = limits; }
    Limits limits() const { return limits_; }

    // POSTs q=<text> and gives the body of a 200 reply.
    QCoro::Task<Outcome> post(QUrl url, QString text);

    // Any request under the same limits, certificates and proxy, for services with wire formats
    // of their own (https, or http for a server the user names).
    struct Exchange {
        QUrl url;
        QByteArray body;
        bool post = true;
        QList<QByteArray> headers; // "Name: value"
        // Masked wherever the reply's words are passed on (an API key in a header).
        QString secret;
    };
    struct Reply {
        // Absent for a 200 reply.
        std::optional<TranslateFailure> failure;
        std::optional<int> status;
        // The reply's body, also with an HTTP error (its words say why).
        QByteArray body;
    };
    QCoro::Task<Reply> exchange(Exchange request);
    // The same for an endpoint: the host its setting names (a host with an optional port, read
    // at every request), else `fallback`, and `address` making its URL (or saying why it cannot).
    using Address = std::variant<QUrl, TranslateFailure> (*)(const QString& host, const QString& target);
    QCoro::Task<Outcome> post(QString setting, QString fallback, Address address, QString target, QString text);

    // https://<host>/<path>?<query, in order>, or why the host (the value of the setting named)
    // cannot form one.
    static std::variant<QUrl, TranslateFailure> url(const QString& settingName, const QString& host, const QString& path,
                                                    const QList<std::pair<QString, QString>>& query);
    // The form encoding of the text: UTF-8, every byte but [A-Za-z0-9-._*] percent-encoded.
    static QString formEncode(const QString& text);
    // Whether the kernel would route a packet to some address of host:port now (blocking: the
    // name is resolved). False for unreachable networks and hosts and forbidding routes.
    static bool routeExists(const QString& host, quint16 port);

private:
    Defaults& defaults_;
    Log* log_;
    ProxyResolver* proxies_;
    ProxyChoice::Environment env_;
    std::unique_ptr<HttpTransport> transport_;
    Limits limits_;
    // Shared with the read made ahead on the pool, which may outlive this object.
    std::shared_ptr<TrustedCertificates> trusted_;
};

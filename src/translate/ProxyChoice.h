#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

// Which proxy a request goes through: the desktop's answer when there is one, else the
// environment's https_proxy / HTTPS_PROXY (http_proxy for a plain http address), then
// all_proxy / ALL_PROXY, with no_proxy / NO_PROXY as exceptions.
struct ProxyChoice {
    // For curl: "" for a direct connection, else the proxy's URL with its credentials.
    QByteArray proxy;
    // The proxy as the log may show it: scheme, host and port, never its credentials.
    QString shown;
    // Where it was named: "the desktop's proxy settings", "https_proxy", …
    QString from;

    bool direct() const { return proxy.isEmpty(); }

    using Environment = std::function<std::optional<QString>(const QString& name)>;
    // `desktop`: the desktop's proxies for the URL, best first, or absent without an answer.
    static ProxyChoice choose(const QUrl& url, const std::optional<QStringList>& desktop, const Environment& env);
    // Whether no_proxy's list ("example.com,.corp,10.0.0.0/8,localhost:8080,*") names the URL's
    // host: the name, a domain it is in, an address or a network of addresses, with an optional port.
    static bool exempt(const QUrl& url, const QString& noProxy);
    // The proxy URL without its user and password ("socks5h://127.0.0.1:1080").
    static QString withoutCredentials(const QUrl& proxy);
    // The text with the proxy's user name and password masked.
    QString masked(QString text) const;

private:
    QStringList secrets_;
};

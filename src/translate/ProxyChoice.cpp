#include "translate/ProxyChoice.h"

#include <QHostAddress>
#include <QRegularExpression>

using namespace Qt::Literals::StringLiterals;

namespace {

// The proxy URL in curl's terms, or absent for a scheme we cannot use. SOCKS5 names are
// resolved by the proxy, as the desktop's own clients do: behind a proxy the local resolver
// often knows no outside name.
std::optional<QUrl> usable(QString text)
{
    text = text.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    // "host:port" alone is taken for an HTTP proxy, as curl and most tools take it.
    if (!text.contains(u"://"_s))
        text.prepend(u"http://"_s);
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"direct")
        return QUrl();
    if (url.host().isEmpty())
        return std::nullopt;
    if (scheme == u"socks" || scheme == u"socks5")
        url.setScheme(u"socks5h"_s);
    else if (scheme == u"socks4")
        url.setScheme(u"socks4a"_s);
    else if (scheme != u"http" && scheme != u"https" && scheme != u"socks5h" && scheme != u"socks4a")
        return std::nullopt;
    return url;
}

} // namespace

QString ProxyChoice::withoutCredentials(const QUrl& proxy)
{
    return proxy.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

ProxyChoice ProxyChoice::choose(const QUrl& url, const std::optional<QStringList>& desktop, const Environment& env)
{
    ProxyChoice out;
    const auto take = [&out](const QUrl& proxy, const QString& from) {
        out.from = from;
        if (proxy.isEmpty())
            return;
        out.proxy = proxy.toEncoded();
        out.shown = withoutCredentials(proxy);
        for (const QString& secret : {proxy.userName(), proxy.password()}) {
            if (!secret.isEmpty())
                out.secrets_ << secret << QString::fromLatin1(QUrl::toPercentEncoding(secret));
        }
    };
    if (desktop) {
        // The desktop has applied its own exceptions: its first usable answer stands.
        for (const QString& entry : *desktop) {
            if (const std::optional<QUrl> proxy = usable(entry)) {
                take(*proxy, u"the desktop's proxy settings"_s);
                return out;
            }
        }
        out.from = u"the desktop's proxy settings"_s;
        return out;
    }
    const bool plain = url.scheme() == u"http";
    const QStringList names = plain ? QStringList{u"http_proxy"_s, u"all_proxy"_s, u"ALL_PROXY"_s}
                                    : QStringList{u"https_proxy"_s, u"HTTPS_PROXY"_s, u"all_proxy"_s, u"ALL_PROXY"_s};
    for (const QString& name : names) {
        const std::optional<QString> value = env(name);
        if (!value || value->trimmed().isEmpty())
            continue;
        const std::optional<QString> lower = env(u"no_proxy"_s);
        const std::optional<QString> except = lower ? lower : env(u"NO_PROXY"_s);
        if (except && exempt(url, *except)) {
            out.from = u"no_proxy"_s;
            return out;
        }
        if (const std::optional<QUrl> proxy = usable(*value))
            take(*proxy, name);
        return out;
    }
    return out;
}

bool ProxyChoice::exempt(const QUrl& url, const QString& noProxy)
{
    const QString host = url.host().toLower();
    const QHostAddress address(host);
    const int port = url.port(url.scheme() == u"http" ? 80 : 443);
    for (QString entry : noProxy.split(QRegularExpression(u"[,\\s]+"_s), Qt::SkipEmptyParts)) {
        entry = entry.toLower();
        if (entry == u"*")
            return true;
        // An optional port: "host:8080", "[::1]:8080"; a bare IPv6 address has colons of its own.
        int wantedPort = -1;
        if (entry.startsWith(u'[')) {
            const qsizetype close = entry.indexOf(u']');
            if (close < 0)
                continue;
            if (entry.mid(close + 1).startsWith(u':'))
                wantedPort = entry.mid(close + 2).toInt();
            entry = entry.mid(1, close - 1);
        } else if (entry.count(u':') == 1) {
            wantedPort = entry.section(u':', 1).toInt();
            entry = entry.section(u':', 0, 0);
        }
        if (wantedPort >= 0 && wantedPort != port)
            continue;
        if (!address.isNull()) {
            const std::pair<QHostAddress, int> subnet = QHostAddress::parseSubnet(entry);
            if (entry.contains(u'/') ? (!subnet.first.isNull() && address.isInSubnet(subnet)) : QHostAddress(entry) == address)
                return true;
            continue;
        }
        while (entry.startsWith(u'*') || entry.startsWith(u'.'))
            entry.remove(0, 1);
        if (!entry.isEmpty() && (host == entry || host.endsWith(u'.' + entry)))
            return true;
    }
    return false;
}

QString ProxyChoice::masked(QString text) const
{
    // Whole words only: a user named "ann" must not turn "Cannot" into "C***ot".
    for (const QString& secret : secrets_)
        text.replace(QRegularExpression(u"(?<![\\w%])"_s + QRegularExpression::escape(secret) + u"(?![\\w%])"_s), u"***"_s);
    return text;
}

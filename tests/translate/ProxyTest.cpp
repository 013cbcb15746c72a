// The proxy a request takes: named by the desktop's proxy resolver portal (a stand-in on a
// private session bus) or by the environment, over HTTP CONNECT and SOCKS5, with and without
// credentials. Run in a network namespace with only loopback, where the stand-in's name
// "endpoints.invalid" resolves nowhere: only a proxy (which sends every name to loopback)
// reaches it.
#include "NetworkNamespace.h"
#include "endpoints/EndpointsServer.h"
#include "endpoints/TestProxy.h"
#include "fakes/FakeDefaults.h"
#include "fakes/MemoryLog.h"
#include "platform/linux/PortalProxyResolver.h"
#include "translate/FormPost.h"
#include "translate/GtxEndpoint.h"
#include "translate/ProxyChoice.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QTemporaryDir>
#include <map>

using namespace Qt::Literals::StringLiterals;

namespace {

QString describe(const TranslateOutcome& o)
{
    if (const auto* t = std::get_if<Translation>(&o))
        return u"translated"_s;
    const auto& f = std::get<TranslateFailure>(o);
    return (f.error ? toString(*f.error) : u"transport"_s) + u": "_s + f.description;
}

} // namespace

// The desktop portal's proxy resolver, answering what the test sets.
class PortalStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.ProxyResolver")
public:
    QStringList answer;
    QStringList asked;
public Q_SLOTS:
    QStringList Lookup(const QString& uri)
    {
        asked << uri;
        return answer;
    }
};

namespace {

TEST(ProxyTest, OnlyThroughTheProxyTheDesktopOrTheEnvironmentNames)
{
    netns::run(u"proxy"_s, u"ip link set lo up"_s, u"ProxyInside.*"_s);
}

TEST(ProxyTest, NoProxyNamesTheHostsThatGoDirect)
{
    struct Row {
        const char* url;
        const char* noProxy;
        bool exempt;
    };
    const Row rows[] = {
        {"https://api.example.com/x", "example.com", true},
        {"https://api.example.com/x", ".example.com", true},
        {"https://api.example.com/x", "*.example.com", true},
        {"https://example.com/x", ".example.com", true},
        {"https://badexample.com/x", "example.com", false},
        {"https://example.com.evil.org/x", "example.com", false},
        {"https://example.com/x", "other.org, example.com", true},
        {"https://example.com/x", "other.org example.com", true},
        {"https://anything.org/x", "*", true},
        {"https://10.1.2.3/x", "10.0.0.0/8", true},
        {"https://11.1.2.3/x", "10.0.0.0/8", false},
        {"https://127.0.0.1:4443/x", "127.0.0.1", true},
        {"https://127.0.0.1:4443/x", "127.0.0.1:4443", true},
        {"https://127.0.0.1:4443/x", "127.0.0.1:80", false},
        {"https://[::1]:4443/x", "::1", true},
        {"https://[::1]:4443/x", "[::1]:4443", true},
        {"https://Example.COM/x", "example.com", true},
        {"https://example.com/x", "", false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ProxyChoice::exempt(QUrl(QString::fromLatin1(r.url)), QString::fromLatin1(r.noProxy)), r.exempt) << r.url << " / " << r.noProxy;
}

TEST(ProxyTest, TheProxyIsChosenInOrder)
{
    using Env = std::map<QString, QString>;
    struct Row {
        const char* name;
        std::optional<QStringList> desktop;
        Env env;
        QByteArray proxy;
        QString shown;
    };
    const Row rows[] = {
        {"nothing named", std::nullopt, {}, "", {}},
        {"https_proxy", std::nullopt, {{u"https_proxy"_s, u"http://p:3128"_s}}, "http://p:3128", u"http://p:3128"_s},
        {"HTTPS_PROXY", std::nullopt, {{u"HTTPS_PROXY"_s, u"http://p:3128"_s}}, "http://p:3128", u"http://p:3128"_s},
        {"https_proxy before HTTPS_PROXY", std::nullopt, {{u"https_proxy"_s, u"http://a:1"_s}, {u"HTTPS_PROXY"_s, u"http://b:2"_s}}, "http://a:1", u"http://a:1"_s},
        {"https_proxy before all_proxy", std::nullopt, {{u"https_proxy"_s, u"http://a:1"_s}, {u"all_proxy"_s, u"socks5://b:2"_s}}, "http://a:1", u"http://a:1"_s},
        {"all_proxy, SOCKS5 resolved by the proxy", std::nullopt, {{u"all_proxy"_s, u"socks5://b:1080"_s}}, "socks5h://b:1080", u"socks5h://b:1080"_s},
        {"ALL_PROXY", std::nullopt, {{u"ALL_PROXY"_s, u"socks5h://b:1080"_s}}, "socks5h://b:1080", u"socks5h://b:1080"_s},
        {"http_proxy is not for https", std::nullopt, {{u"http_proxy"_s, u"http://a:1"_s}}, "", {}},
        {"host and port alone", std::nullopt, {{u"https_proxy"_s, u"p:3128"_s}}, "http://p:3128", u"http://p:3128"_s},
        {"credentials kept for curl, not shown", std::nullopt, {{u"https_proxy"_s, u"http://ann:pa%40ss@p:3128"_s}}, "http://ann:pa%40ss@p:3128", u"http://p:3128"_s},
        {"an unusable scheme", std::nullopt, {{u"https_proxy"_s, u"ftp://p:21"_s}}, "", {}},
        {"the desktop's answer first", QStringList{u"socks5://d:1080"_s}, {{u"https_proxy"_s, u"http://a:1"_s}}, "socks5h://d:1080", u"socks5h://d:1080"_s},
        {"the desktop says direct", QStringList{u"direct://"_s}, {{u"https_proxy"_s, u"http://a:1"_s}}, "", {}},
        {"the desktop's first usable answer", QStringList{u"ftp://x:1"_s, u"http://d:8080"_s}, {}, "http://d:8080", u"http://d:8080"_s},
        {"no_proxy", std::nullopt, {{u"https_proxy"_s, u"http://a:1"_s}, {u"no_proxy"_s, u"example.com"_s}}, "", {}},
        {"NO_PROXY", std::nullopt, {{u"https_proxy"_s, u"http://a:1"_s}, {u"NO_PROXY"_s, u"*"_s}}, "", {}},
        {"no_proxy not for the desktop's answer", QStringList{u"http://d:8080"_s}, {{u"no_proxy"_s, u"*"_s}}, "http://d:8080", u"http://d:8080"_s},
    };
    for (const Row& r : rows) {
        const Env env = r.env;
        const ProxyChoice c = ProxyChoice::choose(QUrl(u"https://api.example.com/translate"_s), r.desktop, [&env](const QString& name) -> std::optional<QString> {
            const auto it = env.find(name);
            return it == env.end() ? std::nullopt : std::optional<QString>(it->second);
        });
        EXPECT_EQ(c.proxy, r.proxy) << r.name;
        EXPECT_EQ(c.shown, r.shown) << r.name;
    }
}

TEST(ProxyTest, APlainHttpAddressTakesHttpProxy)
{
    const std::map<QString, QString> env{{u"http_proxy"_s, u"http://plain:3128"_s}, {u"https_proxy"_s, u"http://tls:3128"_s}};
    const auto read = [&env](const QString& name) -> std::optional<QString> {
        const auto it = env.find(name);
        return it == env.end() ? std::nullopt : std::optional<QString>(it->second);
    };
    EXPECT_EQ(ProxyChoice::choose(QUrl(u"http://localhost:5000/translate"_s), std::nullopt, read).proxy, "http://plain:3128");
    EXPECT_EQ(ProxyChoice::choose(QUrl(u"https://example.com/"_s), std::nullopt, read).proxy, "http://tls:3128");
}

TEST(ProxyTest, CredentialsAreMaskedInWordsPassedOn)
{
    const ProxyChoice c = ProxyChoice::choose(QUrl(u"https://example.com/"_s), QStringList{u"http://ann:p%40ss@proxy:3128"_s}, {});
    EXPECT_EQ(c.masked(u"Cannot reach ann:p@ss@proxy (ann, p%40ss)"_s), u"Cannot reach ***:***@proxy (***, ***)"_s);
}

TEST(ProxyInside, Proxies)
{
    if (!netns::inside("proxy"))
        GTEST_SKIP() << "runs inside the namespace only";
    // A private session bus for the portal's stand-in, before anything connects to one.
    QTemporaryDir dir;
    QProcess bus;
    bus.start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address=1"_s, u"--address=unix:path=%1/bus"_s.arg(dir.path())});
    ASSERT_TRUE(bus.waitForReadyRead(10'000)) << "no dbus-daemon";
    const QByteArray address = bus.readLine().trimmed();
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    QDBusConnection portalBus = QDBusConnection::connectToBus(QString::fromLatin1(address), u"portal-stand-in"_s);
    ASSERT_TRUE(portalBus.isConnected());
    PortalStandIn portal;
    ASSERT_TRUE(portalBus.registerObject(u"/org/freedesktop/portal/desktop"_s, &portal, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(portalBus.registerService(u"org.freedesktop.portal.Desktop"_s));
    PortalProxyResolver desktop;
    PortalProxyResolver noDesktop(u"org.freedesktop.portal.Absent"_s);

    EndpointsServer server;
    ASSERT_TRUE(server.ok()) << server.error().toStdString();
    TestProxy connect(TestProxy::Kind::connect), socks(TestProxy::Kind::socks5);
    TestProxy connectAuth(TestProxy::Kind::connect, u"ann"_s, u"s3cret-pw"_s), socksAuth(TestProxy::Kind::socks5, u"ann"_s, u"s3cret-pw"_s);
    TestProxy refusing(TestProxy::Kind::connect), socksRefusing(TestProxy::Kind::socks5);
    refusing.setRefusing(true);
    socksRefusing.setRefusing(true);
    const QString closed = [] {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        return u"http://127.0.0.1:%1"_s.arg(probe.serverPort());
    }();
    TestProxy* all[] = {&connect, &socks, &connectAuth, &socksAuth, &refusing, &socksRefusing};

    const QString remote = u"endpoints.invalid:%1"_s.arg(server.port());
    const QString local = server.host();
    using Env = std::map<QString, QString>;
    struct Row {
        const char* name;
        std::optional<QStringList> portal; // absent: no portal runs
        Env env;
        QString host;
        TestProxy* through;   // the proxy that carries the request, if any
        QString failedProxy;  // the proxy the log must name, if the request fails at one
    };
    const QString wrong = u"wr0ng-pw"_s;
    const Row rows[] = {
        {"no proxy: the name resolves nowhere here", std::nullopt, {}, remote, nullptr, {}},
        {"https_proxy, CONNECT", std::nullopt, {{u"https_proxy"_s, connect.url()}}, remote, &connect, {}},
        {"HTTPS_PROXY, SOCKS5", std::nullopt, {{u"HTTPS_PROXY"_s, socks.url()}}, remote, &socks, {}},
        {"all_proxy, CONNECT with credentials", std::nullopt, {{u"all_proxy"_s, connectAuth.url(u"ann"_s, u"s3cret-pw"_s)}}, remote, &connectAuth, {}},
        {"https_proxy, SOCKS5 with credentials", std::nullopt, {{u"https_proxy"_s, socksAuth.url(u"ann"_s, u"s3cret-pw"_s)}}, remote, &socksAuth, {}},
        {"https_proxy before all_proxy", std::nullopt, {{u"https_proxy"_s, connect.url()}, {u"all_proxy"_s, refusing.url()}}, remote, &connect, {}},
        {"CONNECT, wrong password", std::nullopt, {{u"https_proxy"_s, connectAuth.url(u"ann"_s, wrong)}}, remote, nullptr, connectAuth.url()},
        {"CONNECT, no credentials", std::nullopt, {{u"https_proxy"_s, connectAuth.url()}}, remote, nullptr, connectAuth.url()},
        {"SOCKS5, wrong password", std::nullopt, {{u"https_proxy"_s, socksAuth.url(u"ann"_s, wrong)}}, remote, nullptr, u"socks5h"_s + socksAuth.url().mid(6)},
        {"CONNECT refused", std::nullopt, {{u"https_proxy"_s, refusing.url(u"ann"_s, wrong)}}, remote, nullptr, refusing.url()},
        {"SOCKS5 refused", std::nullopt, {{u"https_proxy"_s, socksRefusing.url()}}, remote, nullptr, u"socks5h"_s + socksRefusing.url().mid(6)},
        {"nothing listens at the proxy", std::nullopt, {{u"https_proxy"_s, closed}}, remote, nullptr, closed},
        {"no_proxy: the stand-in directly", std::nullopt, {{u"https_proxy"_s, refusing.url()}, {u"no_proxy"_s, u"example.org,127.0.0.1"_s}}, local, nullptr, {}},
        {"NO_PROXY: a domain goes direct", std::nullopt, {{u"https_proxy"_s, connect.url()}, {u"NO_PROXY"_s, u".invalid"_s}}, remote, nullptr, {}},
        {"portal: SOCKS5, before the environment", QStringList{socks.url()}, {{u"https_proxy"_s, refusing.url()}}, remote, &socks, {}},
        {"portal: CONNECT with credentials", QStringList{connectAuth.url(u"ann"_s, u"s3cret-pw"_s)}, {}, remote, &connectAuth, {}},
        {"portal: direct, whatever the environment", QStringList{u"direct://"_s}, {{u"https_proxy"_s, connect.url()}}, remote, nullptr, {}},
        {"portal: a refusing proxy", QStringList{refusing.url(u"ann"_s, wrong)}, {}, remote, nullptr, refusing.url()},
    };
    for (const Row& row : rows) {
        for (TestProxy* p : all)
            p->clear();
        portal.asked.clear();
        portal.answer = row.portal.value_or(QStringList());
        // Without a portal the resolver asks a name nobody owns: the environment decides.
        ProxyResolver* resolver = row.portal ? static_cast<ProxyResolver*>(&desktop) : &noDesktop;
        const Env env = row.env;
        FakeDefaults defaults;
        defaults.setString(u"gtxHost"_s, row.host);
        defaults.setString(u"caFile"_s, server.caFile());
        MemoryLog log;
        FormPost post(defaults, &log, resolver, [&env](const QString& name) -> std::optional<QString> {
            const auto it = env.find(name);
            return it == env.end() ? std::nullopt : std::optional<QString>(it->second);
        });
        GtxEndpoint gtx(post);
        const QString got = describe(QCoro::waitFor(gtx.translate(u"hello"_s, u"en"_s)));
        const bool reachable = row.through || row.host == local;
        EXPECT_EQ(got, reachable ? u"translated"_s : got.startsWith(u"offline: "_s) ? got : u"offline: …"_s) << row.name;
        for (TestProxy* p : all) {
            EXPECT_EQ(p->tunnels(), p == row.through ? 1 : 0) << row.name << ": proxy " << p->url().toStdString();
            if (p == row.through)
                EXPECT_EQ(p->targets(), QStringList{remote}) << row.name;
        }
        if (row.through == &connectAuth || row.through == &socksAuth)
            EXPECT_EQ(row.through->offered(), QStringList{u"ann:s3cret-pw"_s}) << row.name;
        if (row.portal)
            EXPECT_EQ(portal.asked, QStringList{u"https://"_s + remote}) << row.name;
        const QString logged = log.lines().join(u'\n');
        if (!row.failedProxy.isEmpty()) {
            EXPECT_TRUE(logged.contains(row.failedProxy)) << row.name << ": " << logged.toStdString();
            EXPECT_TRUE(got.contains(row.failedProxy)) << row.name << ": " << got.toStdString();
        } else {
            EXPECT_FALSE(logged.contains(u"proxy"_s)) << row.name << ": " << logged.toStdString();
        }
        for (const QString& secret : {wrong, u"s3cret-pw"_s, u"ann:"_s}) {
            EXPECT_FALSE(logged.contains(secret)) << row.name << ": " << logged.toStdString();
            EXPECT_FALSE(got.contains(secret)) << row.name << ": " << got.toStdString();
        }
    }
    bus.terminate();
    bus.waitForFinished();
}

} // namespace

#include "ProxyTest.moc"

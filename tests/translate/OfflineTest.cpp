// "No connection at all" as Qt raises it on Linux, in network namespaces of the test's own:
// one without any interface up, one with only loopback (no route anywhere else) and routes
// that are unreachable or forbidden. Each must give `offline`, without asking the dictionary
// endpoint. The outer tests run this program again inside the namespace (root and unshare
// needed, else they are skipped); the inner ones run only there.
#include "endpoints/EndpointsServer.h"
#include "fakes/FakeClock.h"
#include "base/Lang.h"
#include "fakes/FakeDefaults.h"
#include "fakes/FakeEnv.h"
#include "fakes/MemoryLog.h"
#include "translate/Translator.h"
#include "NetworkNamespace.h"

#include <gtest/gtest.h>


using namespace Qt::Literals::StringLiterals;

namespace {

QString describe(const TranslateOutcome& o)
{
    if (const auto* t = std::get_if<Translation>(&o))
        return t->text;
    const auto& f = std::get<TranslateFailure>(o);
    return (f.error ? toString(*f.error) : u"transport"_s) + u": "_s + f.description;
}

using netns::inside;

void runInNamespace(const QString& mode, const QString& setup, const QString& filter)
{
    netns::run(mode, setup, filter);
}

TEST(OfflineTest, NoInterface)
{
    runInNamespace(u"nointerface"_s, u"true"_s, u"OfflineInside.NoInterface"_s);
}

TEST(OfflineTest, NoRouteUnreachableAndForbiddenRoutes)
{
    runInNamespace(u"noroute"_s,
                   u"ip link set lo up && ip route add unreachable 198.51.100.0/24 && ip route add prohibit 203.0.113.0/24"_s,
                   u"OfflineInside.NoRoute"_s);
}

TEST(OfflineInside, NoInterface)
{
    if (!inside("nointerface"))
        GTEST_SKIP() << "runs inside the namespace only";
    FakeDefaults defaults;
    FakeEnv env;
    MemoryLog log;
    Lang lang{defaults, env, log};
    FakeClock clock;
    // A dictionary host that cannot form a URL: asking it would give a transport error.
    defaults.setString(u"dictHost"_s, u"bad host/"_s);
    for (const QString& host : {u"127.0.0.1:4443"_s, u"192.0.2.1"_s, u"[::1]:4443"_s, u"[2001:db8::1]"_s, u"quillbay.invalid"_s}) {
        defaults.setString(u"gtxHost"_s, host);
        Translator translator(defaults, clock, lang, log);
        const QString got = describe(QCoro::waitFor(translator.request(u"hello"_s, u"en"_s)));
        EXPECT_TRUE(got.startsWith(u"offline: "_s)) << host.toStdString() << " gave " << got.toStdString();
    }
}

TEST(OfflineInside, NoRoute)
{
    if (!inside("noroute"))
        GTEST_SKIP() << "runs inside the namespace only";
    EndpointsServer server; // on loopback, the one network there is
    ASSERT_TRUE(server.ok()) << server.error().toStdString();
    FakeDefaults defaults;
    FakeEnv env;
    MemoryLog log;
    Lang lang{defaults, env, log};
    FakeClock clock;
    defaults.setString(u"dictHost"_s, server.host());
    defaults.setString(u"caFile"_s, server.caFile());
    const std::pair<QString, const char*> hosts[] = {
        {u"192.0.2.1"_s, "network unreachable"},
        {u"[2001:db8::1]"_s, "IPv6 network unreachable"},
        {u"198.51.100.1"_s, "host unreachable"},
        {u"203.0.113.1"_s, "route forbidden"},
        {u"quillbay.invalid"_s, "name not found"},
    };
    for (const auto& [host, what] : hosts) {
        server.clearRequests();
        defaults.setString(u"gtxHost"_s, host);
        Translator translator(defaults, clock, lang, log);
        const QString got = describe(QCoro::waitFor(translator.request(u"hello"_s, u"en"_s)));
        EXPECT_TRUE(got.startsWith(u"offline: "_s)) << what << " gave " << got.toStdString();
        EXPECT_TRUE(server.requests().isEmpty()) << what << ": the dictionary endpoint was asked";
    }
    // The stand-in itself is reachable: a route there is no reason for `offline`.
    defaults.setString(u"gtxHost"_s, server.host());
    Translator translator(defaults, clock, lang, log);
    EXPECT_FALSE(describe(QCoro::waitFor(translator.request(u"hello"_s, u"en"_s))).startsWith(u"offline"_s));
    EXPECT_TRUE(FormPost::routeExists(u"127.0.0.1"_s, 443));
    EXPECT_FALSE(FormPost::routeExists(u"192.0.2.1"_s, 443));
}

} // namespace

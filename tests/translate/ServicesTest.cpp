// The services a user may choose instead of the public endpoints: a LibreTranslate server and
// DeepL, against stand-ins of their APIs in the HTTPS stand-in (their documented wire formats
// and error replies).
#include "base/Lang.h"
#include "endpoints/EndpointsServer.h"
#include "fakes/FakeClock.h"
#include "fakes/FakeDefaults.h"
#include "fakes/FakeEnv.h"
#include "fakes/MemoryLog.h"
#include "platform/KeyStore.h"
#include "translate/ServiceEndpoints.h"
#include "translate/Translator.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QMutex>
#include <QTcpServer>
#include <map>

using namespace Qt::Literals::StringLiterals;

namespace {

class MemoryKeys final : public KeyStore {
public:
    std::optional<QString> read(const QString& service) override
    {
        QMutexLocker lock(&mutex);
        const auto it = keys.find(service);
        return it == keys.end() ? std::nullopt : std::optional<QString>(it->second);
    }
    bool write(const QString& service, const QString& key) override
    {
        QMutexLocker lock(&mutex);
        keys[service] = key;
        return true;
    }
    bool inKeyring() const override { return true; }
    QMutex mutex;
    std::map<QString, QString> keys;
};

QString describe(const TranslateOutcome& o)
{
    if (const auto* t = std::get_if<Translation>(&o))
        return t->text + u'|' + t->source + u'|' + t->target;
    const auto& f = std::get<TranslateFailure>(o);
    return f.error ? toString(*f.error) : u"transport"_s;
}

QString description(const TranslateOutcome& o)
{
    const auto* f = std::get_if<TranslateFailure>(&o);
    return f ? f->description : QString();
}

QJsonObject status(int code) { return {{"reply", "status"}, {"status", code}}; }

QString refusedHost()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return u"127.0.0.1:%1"_s.arg(probe.serverPort());
}

class ServicesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new EndpointsServer; }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(server->ok()) << server->error().toStdString();
        server->setControl({});
        server->clearRequests();
        // The public endpoints answer too: any request to them shows a fallback.
        defaults.setString(u"gtxHost"_s, server->host());
        defaults.setString(u"dictHost"_s, server->host());
        defaults.setString(u"caFile"_s, server->caFile());
        defaults.setString(u"libretranslateUrl"_s, u"https://%1/"_s.arg(server->host()));
        defaults.setString(u"deeplHost"_s, server->host());
    }

    static TranslateOutcome run(QCoro::Task<TranslateOutcome>&& task) { return QCoro::waitFor(std::move(task)); }
    static QStringList asked()
    {
        QStringList out;
        for (const QJsonObject& r : server->requests())
            out << r.value("endpoint").toString();
        return out;
    }

    static inline EndpointsServer* server = nullptr;
    FakeDefaults defaults;
    FakeEnv env;
    MemoryLog log;
    Lang lang{defaults, env, log};
    FakeClock clock;
    MemoryKeys keys;
};

TEST_F(ServicesTest, LibreTranslateRequestsAndReplies)
{
    defaults.setString(u"service"_s, u"libretranslate"_s);
    keys.write(u"libretranslate"_s, u"lt-key-123"_s);
    Translator translator(defaults, clock, lang, log, nullptr, &keys);
    ASSERT_EQ(describe(run(translator.request(u"Привет, мир"_s, u"de"_s))), u"[de] Привет, мир|ru|de"_s);
    ASSERT_EQ(describe(run(translator.request(u"Hello"_s, u"zh-TW"_s))), u"[zt] Hello|en|zh-TW"_s);
    // /languages is read once, then only /translate.
    EXPECT_EQ(asked(), (QStringList{u"libreLanguages"_s, u"libre"_s, u"libre"_s}));
    const QList<QJsonObject> requests = server->requests();
    EXPECT_EQ(requests[0].value("method").toString(), u"GET"_s);
    EXPECT_EQ(requests[0].value("path").toString(), u"/languages"_s);
    const QJsonObject sent = requests[1].value("json").toObject();
    EXPECT_EQ(sent, (QJsonObject{{"q", u"Привет, мир"_s}, {"source", "auto"}, {"target", "de"}, {"format", "text"}, {"api_key", "lt-key-123"}}));
    EXPECT_EQ(requests[1].value("method").toString(), u"POST"_s);
    EXPECT_EQ(requests[1].value("path").toString(), u"/translate"_s);
    EXPECT_EQ(requests[1].value("headers").toObject().value("Content-Type").toString(), u"application/json"_s);

    struct Row {
        const char* name;
        QJsonObject control;
        QString expected;
        const char* words;
    };
    const Row rows[] = {
        {"400", status(400), u"badResponse"_s, "missing q"},
        {"403", status(403), u"blocked"_s, "Invalid API key"},
        {"429", status(429), u"blocked"_s, "Slowdown"},
        {"500", status(500), u"badResponse"_s, "Cannot translate"},
        {"503", status(503), u"badResponse"_s, ""},
        {"a key the server does not take", {{"key", "another"}}, u"blocked"_s, "Invalid API key"},
        {"an error echoing the key", {{"reply", "status"}, {"status", 403}, {"body", R"({"error":"key lt-key-123 banned"})"}}, u"blocked"_s, "banned"},
    };
    for (const Row& r : rows) {
        server->clearRequests();
        server->setControl({{"libre", r.control}});
        const TranslateOutcome got = run(translator.request(u"Hello"_s, u"ru"_s));
        EXPECT_EQ(describe(got), r.expected) << r.name;
        EXPECT_TRUE(description(got).contains(QString::fromLatin1(r.words))) << r.name << ": " << description(got).toStdString();
        EXPECT_FALSE(description(got).contains(u"lt-key-123"_s)) << r.name;
        EXPECT_EQ(asked(), QStringList{u"libre"_s}) << r.name << ": never the public endpoints";
    }

    // Without a key the field is left out; a target the server lacks is not asked for.
    keys.write(u"libretranslate"_s, QString());
    server->clearRequests();
    server->setControl({{"libreLanguages", QJsonObject{{"codes", QJsonArray{"en", "ru"}}}}});
    Translator other(defaults, clock, lang, log, nullptr, &keys);
    EXPECT_EQ(describe(run(other.request(u"Hello"_s, u"ru"_s))), u"[ru] Hello|en|ru"_s);
    EXPECT_FALSE(server->requests().value(1).value("json").toObject().contains("api_key"));
    server->clearRequests();
    const TranslateOutcome missing = run(other.request(u"Hello"_s, u"de"_s));
    EXPECT_EQ(describe(missing), u"badResponse"_s);
    EXPECT_TRUE(description(missing).contains(u"does not translate into de"_s));
    EXPECT_TRUE(server->requests().isEmpty());
}

TEST_F(ServicesTest, ALibreTranslateServerOnPlainHttp)
{
    // As one started on the user's own machine listens: http://localhost:5000.
    ASSERT_GT(server->plainPort(), 0);
    defaults.setString(u"service"_s, u"libretranslate"_s);
    defaults.setString(u"libretranslateUrl"_s, u"http://127.0.0.1:%1"_s.arg(server->plainPort()));
    Translator translator(defaults, clock, lang, log, nullptr, &keys);
    EXPECT_EQ(describe(run(translator.request(u"Hello"_s, u"ru"_s))), u"[ru] Hello|en|ru"_s);
    EXPECT_EQ(asked(), (QStringList{u"libreLanguages"_s, u"libre"_s}));
}

TEST_F(ServicesTest, DeepLRequestsAndReplies)
{
    defaults.setString(u"service"_s, u"deepl"_s);
    keys.write(u"deepl"_s, u"0a1b2c3d-key:fx"_s);
    Translator translator(defaults, clock, lang, log, nullptr, &keys);
    ASSERT_EQ(describe(run(translator.request(u"Привет"_s, u"en"_s))), u"[EN-US] Привет|ru|en"_s);
    const QJsonObject r = server->requests().value(0);
    EXPECT_EQ(r.value("path").toString(), u"/v2/translate"_s);
    EXPECT_EQ(r.value("method").toString(), u"POST"_s);
    EXPECT_EQ(r.value("headers").toObject().value("Authorization").toString(), u"DeepL-Auth-Key 0a1b2c3d-key:fx"_s);
    EXPECT_EQ(r.value("headers").toObject().value("Content-Type").toString(), u"application/json"_s);
    EXPECT_EQ(r.value("json").toObject(), (QJsonObject{{"text", QJsonArray{u"Привет"_s}}, {"target_lang", "EN-US"}}));

    struct Row {
        const char* name;
        QJsonObject control;
        QString expected;
        const char* words;
    };
    const Row rows[] = {
        {"400", status(400), u"badResponse"_s, "target_lang"},
        {"403: a bad key", status(403), u"blocked"_s, "refused the key"},
        {"a key of another account", {{"key", "another"}}, u"blocked"_s, "refused the key"},
        {"429", status(429), u"blocked"_s, "Too many requests"},
        {"456: quota", status(456), u"blocked"_s, "quota"},
        {"500", status(500), u"badResponse"_s, "HTTP 500"},
        {"503", status(503), u"badResponse"_s, "HTTP 503"},
        {"an error echoing the key", {{"reply", "status"}, {"status", 400}, {"body", R"({"message":"bad 0a1b2c3d-key:fx"})"}}, u"badResponse"_s, "bad ***"},
    };
    for (const Row& row : rows) {
        server->clearRequests();
        server->setControl({{"deepl", row.control}});
        const TranslateOutcome got = run(translator.request(u"Hello"_s, u"ru"_s));
        EXPECT_EQ(describe(got), row.expected) << row.name;
        EXPECT_TRUE(description(got).contains(QString::fromLatin1(row.words))) << row.name << ": " << description(got).toStdString();
        EXPECT_FALSE(description(got).contains(u"0a1b2c3d"_s)) << row.name;
        EXPECT_EQ(asked(), QStringList{u"deepl"_s}) << row.name << ": never the public endpoints";
    }

    EXPECT_FALSE(log.lines().join(u'\n').contains(u"0a1b2c3d"_s));

    // No key kept: nothing is sent anywhere.
    keys.write(u"deepl"_s, QString());
    server->clearRequests();
    const TranslateOutcome none = run(translator.request(u"Hello"_s, u"ru"_s));
    EXPECT_EQ(describe(none), u"transport"_s);
    EXPECT_TRUE(description(none).contains(u"No DeepL key"_s));
    EXPECT_TRUE(server->requests().isEmpty());
}

TEST_F(ServicesTest, AChosenServiceIsNeverReplacedByThePublicOne)
{
    keys.write(u"deepl"_s, u"k"_s);
    struct Row {
        const char* service;
        const char* setting;
        QString value;
        QString expected;
    };
    const Row rows[] = {
        {"libretranslate", "libretranslateUrl", u"https://"_s + refusedHost(), u"offline"_s},
        {"deepl", "deeplHost", refusedHost(), u"offline"_s},
        {"libretranslate", "libretranslateUrl", u"ftp://example.org"_s, u"transport"_s},
        {"libretranslate", "libretranslateUrl", QString(), u"transport"_s},
        {"something else", "service", u"bing"_s, u"transport"_s},
    };
    for (const Row& r : rows) {
        server->clearRequests();
        defaults.setString(u"service"_s, QString::fromLatin1(r.service));
        defaults.setString(QString::fromLatin1(r.setting), r.value);
        Translator translator(defaults, clock, lang, log, nullptr, &keys);
        EXPECT_EQ(describe(run(translator.translate(u"Привет, как дела?"_s, u"ru"_s, u"en"_s))), r.expected) << r.service << " " << r.setting;
        EXPECT_TRUE(server->requests().isEmpty()) << r.service << ": " << asked().join(u' ').toStdString();
        SetUp();
    }
}

TEST_F(ServicesTest, TheLanguageRulesAndTheCutAreTheSame)
{
    keys.write(u"deepl"_s, u"k"_s);
    const QString russian = u"Сегодня утром я пошёл в магазин и купил свежий хлеб."_s;
    for (const char* service : {"libretranslate", "deepl"}) {
        const char* endpoint = std::string_view(service) == "deepl" ? "deepl" : "libre";
        const char* targetField = std::string_view(service) == "deepl" ? "target_lang" : "target";
        defaults.setString(u"service"_s, QString::fromLatin1(service));
        Translator translator(defaults, clock, lang, log, nullptr, &keys);
        // Russian text of a Russian user goes into the second language.
        server->clearRequests();
        EXPECT_TRUE(std::holds_alternative<Translation>(run(translator.translate(russian, u"ru"_s, u"en"_s)))) << service;
        EXPECT_TRUE(server->requests().last().value("json").toObject().value(targetField).toString().startsWith(u"en"_s, Qt::CaseInsensitive)) << service;
        // The service says the text is already in the target: once more, in the other language.
        server->clearRequests();
        server->setControl({{endpoint, QJsonObject{{"source", "ru"}}}});
        const TranslateOutcome retried = run(translator.translate(u"Some English text for the test."_s, u"en"_s, u"ru"_s));
        EXPECT_EQ(std::get<Translation>(retried).target, u"en"_s) << service;
        QStringList targets;
        for (const QJsonObject& r : server->requests()) {
            if (r.value("endpoint").toString() == QLatin1String(endpoint))
                targets << r.value("json").toObject().value(targetField).toString().toLower();
        }
        const QString english = std::string_view(service) == "deepl" ? u"en-us"_s : u"en"_s;
        EXPECT_EQ(targets, (QStringList{u"ru"_s, english})) << service;
        server->setControl({});
        // The cut: at most maxChars user-perceived characters.
        server->clearRequests();
        const QString family = u"👨‍👩‍👧‍👦"_s;
        QString text = QString(Translator::maxChars - 1, u'ж');
        while (text.size() < 7000)
            text += family;
        run(translator.request(text, u"en"_s));
        EXPECT_EQ(server->requests().last().value("q").toString(), QString(Translator::maxChars - 1, u'ж') + family) << service;
    }
}

TEST(ServiceEndpoints, CodesAndHosts)
{
    EXPECT_EQ(DeepLEndpoint::hostFor(u"0a1b-2c3d:fx"_s), u"api-free.deepl.com"_s);
    EXPECT_EQ(DeepLEndpoint::hostFor(u"0a1b-2c3d"_s), u"api.deepl.com"_s);
    EXPECT_EQ(DeepLEndpoint::hostFor(u"0a1b-2c3d:fx "_s), u"api-free.deepl.com"_s);
    const std::pair<const char*, const char*> deepl[] = {
        {"en", "EN-US"}, {"en-GB", "EN-GB"}, {"pt", "PT-BR"}, {"pt-PT", "PT-PT"}, {"zh-CN", "ZH-HANS"}, {"zh-TW", "ZH-HANT"}, {"de", "DE"}, {"uk", "UK"},
    };
    for (const auto& [ours, theirs] : deepl)
        EXPECT_EQ(DeepLEndpoint::targetCode(QString::fromLatin1(ours)), QString::fromLatin1(theirs)) << ours;
    const QStringList offered{u"en"_s, u"zh"_s, u"zt"_s, u"pt"_s};
    const std::pair<const char*, const char*> libre[] = {{"en", "en"}, {"en-GB", "en"}, {"zh-CN", "zh"}, {"zh-TW", "zt"}, {"pt-BR", "pt"}, {"de", ""}};
    for (const auto& [ours, theirs] : libre)
        EXPECT_EQ(LibreTranslateEndpoint::targetCode(QString::fromLatin1(ours), offered), QString::fromLatin1(theirs)) << ours;
    const std::pair<const char*, bool> bases[] = {
        {"http://localhost:5000", true}, {"https://lt.example.org/lt/", true}, {"ftp://x", false},
        {"http://user:pw@localhost:5000", false}, {"localhost:5000", false}, {"", false}, {"http://localhost:5000/?q=1", false},
    };
    for (const auto& [url, ok] : bases)
        EXPECT_EQ(std::holds_alternative<QUrl>(LibreTranslateEndpoint::base(QString::fromLatin1(url))), ok) << url;
}

} // namespace

// The translator against the HTTPS stand-in on loopback: real TLS, real replies, real faults.
#include "base/Lang.h"
#include "endpoints/EndpointsServer.h"
#include "fakes/FakeClock.h"
#include "fakes/FakeDefaults.h"
#include "fakes/FakeEnv.h"
#include "fakes/MemoryLog.h"
#include "WaitUntil.h"
#include "translate/DictEndpoint.h"
#include "translate/FormPost.h"
#include "translate/Glossary.h"
#include "translate/GtxEndpoint.h"
#include "translate/Translator.h"
#include "translate/TranslatorThread.h"
#include "translate/TrustedCertificates.h"

#include <QSslConfiguration>
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QSemaphore>
#include <QDir>
#include "base/Paths.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Flattens an outcome into one string, so that a table row can state it whole: a translation reads
// "text|source|target", as in "[en] hello there|en|en", and a failure reads as its error's name,
// or "transport" when it carries no error. Tests cut the parts out with section(), so a text with
// a '|' of its own would shift them.
QString describe(const TranslateOutcome& o)
{
    if (const auto* t = std::get_if<Translation>(&o))
        return t->text + u'|' + t->source + u'|' + t->target;
    const auto& f = std::get<TranslateFailure>(o);
    return f.error ? toString(*f.error) : u"transport"_s;
}

// Empty for a translation, so it can be streamed after any check without first asking which
// outcome came.
QString description(const TranslateOutcome& o)
{
    const auto* f = std::get_if<TranslateFailure>(&o);
    return f ? f->description : QString();
}

// A loopback port that nobody listens on.
QString refusedHost()
{
    // Listening without a port number lets the system pick a free one; closing the probe leaves a
    // number that refuses connections.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    // Read before close(): a server that no longer listens reports port 0.
    const quint16 port = probe.serverPort();
    probe.close();
    return u"127.0.0.1:%1"_s.arg(port);
}

// The thread is read after the co_await, so it is the one the coroutine was resumed on. The text
// is taken by value because a coroutine's frame keeps its own copy across the suspension; the
// translator is only referred to and must outlive the task.
QCoro::Task<QThread*> threadAfterTranslate(Translator& translator, QString text)
{
    const TranslateOutcome outcome = co_await translator.translate(text, u"ru"_s, u"en"_s);
    Q_UNUSED(outcome);
    co_return QThread::currentThread();
}

// The same probe for the translator with a thread of its own, whose translate() is given no
// languages.
QCoro::Task<QThread*> threadAfterTranslate(TranslatorThread& translator, QString text)
{
    const TranslateOutcome outcome = co_await translator.translate(text);
    Q_UNUSED(outcome);
    co_return QThread::currentThread();
}

class EndpointsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new EndpointsServer; }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test's body, so no test runs against
        // a server that did not start.
        ASSERT_TRUE(server->ok()) << server->error().toStdString();
        server->setControl({});
        server->clearRequests();
        // Both endpoints point at the same server; asked() tells them apart by the "endpoint"
        // noted in each recorded request.
        defaults.setString(u"gtxHost"_s, server->host());
        defaults.setString(u"dictHost"_s, server->host());
        defaults.setString(u"caFile"_s, server->caFile());
    }
    // The user's glossary is a real file that outlives the fixture; left behind, it would rewrite
    // the texts of later tests.
    void TearDown() override { QFile::remove(Glossary::userFile()); }

    // Runs this thread's event loop until the task is done, which lets network replies arrive
    // meanwhile. The task is moved in, since it cannot be copied.
    template <typename T>
    static T run(QCoro::Task<T>&& task)
    {
        return QCoro::waitFor(std::move(task));
    }

    // The endpoints asked since the last clear, in order ("gtx", "dict").
    static QStringList asked()
    {
        QStringList out;
        for (const QJsonObject& r : server->requests())
            out << r.value("endpoint").toString();
        return out;
    }
    // The "tl" value of each recorded request, in order and from both endpoints alike. Query items
    // are stored as [name, value] pairs, so a repeated name would be listed twice.
    static QStringList targets()
    {
        QStringList out;
        for (const QJsonObject& r : server->requests()) {
            for (const QJsonValue& item : r.value("queryItems").toArray()) {
                if (item.toArray().at(0).toString() == u"tl")
                    out << item.toArray().at(1).toString();
            }
        }
        return out;
    }

    static inline EndpointsServer* server = nullptr;
    FakeDefaults defaults;
    FakeEnv env;
    MemoryLog log;
    // Built from the three members above, so it must stay declared after them: members are
    // constructed in order of declaration and destroyed in reverse.
    Lang lang{defaults, env, log};
    // Moves only when a test advances it, which is why the end of a pause can be compared for
    // equality.
    FakeClock clock;
};

// Builds the instructions for one endpoint: the kind of reply plus its settings. status(429), for
// one, gives {"reply": "status", "status": 429}.
QJsonObject reply(const char* kind, QJsonObject more = {})
{
    more.insert("reply", QString::fromLatin1(kind));
    return more;
}
QJsonObject status(int code) { return reply("status", {{"status", code}}); }
QJsonObject text(const char* t) { return reply("translate", {{"text", QString::fromUtf8(t)}}); }

TEST_F(EndpointsTest, PublicEndpointOutcomes)
{
    struct Case {
        const char* name;
        QJsonObject control;
        FormPost::Limits limits;
        QString expected;
    };
    // The idle limit of 300 ms passes long before the 5000 ms hang ends, and the overall limit of
    // 5 s stays out of the way.
    FormPost::Limits quick;
    quick.idle = 300ms;
    quick.overall = 5s;
    FormPost::Limits drip;
    drip.idle = 2s;     // every byte arrives well within it
    // With a byte every 100 ms the 2 s idle limit is never reached, so only the overall deadline
    // can end this request.
    drip.overall = 700ms;
    FormPost::Limits small;
    // Well below the 20,000 characters of the "reply too large" case, which therefore ends as a
    // bad response although its JSON is sound.
    small.maxReplyBytes = 4000;
    // 403 and 429 count as blocked, while other unusable replies are bad responses. Time-outs and
    // dropped connections both count as offline.
    const Case cases[] = {
        {"translation", {}, {}, u"[en] hello there|en|en"_s},
        {"segments", reply("fixture", {{"fixture", "gtx-segments.json"}}), {}, u"The first sentence. The second one.And the third!|ru|en"_s},
        {"403", status(403), {}, u"blocked"_s},
        {"429", status(429), {}, u"blocked"_s},
        {"500", status(500), {}, u"badResponse"_s},
        {"204", status(204), {}, u"badResponse"_s},
        {"200 with HTML", reply("html"), {}, u"badResponse"_s},
        {"broken JSON", reply("brokenJson"), {}, u"badResponse"_s},
        {"empty translation", reply("fixture", {{"fixture", "gtx-empty.json"}}), {}, u"empty"_s},
        {"hang: idle time-out", reply("hang", {{"hangMs", 5000}}), quick, u"offline"_s},
        {"dropped mid-reply", reply("drop"), {}, u"offline"_s},
        {"drip: overall deadline", reply("drip", {{"intervalMs", 100}}), drip, u"offline"_s},
        {"slow drip, well within the limits", reply("drip", {{"intervalMs", 2}}), {}, u"[en] hello there|en|en"_s},
        {"reply too large", reply("translate", {{"text", QString(20'000, u'x')}}), small, u"badResponse"_s},
    };
    for (const auto& c : cases) {
        server->setControl({{"gtx", c.control}});
        // A new FormPost for each case, so neither limits nor an open connection carry over from
        // the one before.
        FormPost post(defaults);
        post.setLimits(c.limits);
        GtxEndpoint gtx(post);
        const TranslateOutcome got = run(gtx.translate(u"hello there"_s, u"en"_s));
        EXPECT_EQ(describe(got), c.expected) << c.name << ": " << description(got).toStdString();
        // "offline" alone would also fit a dropped connection, so the time-out cases must say so
        // in their description. They are picked by the words "time-out" or "deadline" in the name:
        // renaming such a case drops this check without a sound.
        if (std::string_view(c.name).find("time-out") != std::string_view::npos || std::string_view(c.name).find("deadline") != std::string_view::npos) {
            EXPECT_TRUE(description(got).contains(u"timed out"_s)) << c.name << ": " << description(got).toStdString();
        }
    }
}

TEST_F(EndpointsTest, DictionaryEndpointOutcomes)
{
    // The default reply names a source language; for the two fixtures the expected source is
    // "auto", the same value the request sends as "sl".
    const std::pair<QJsonObject, QString> cases[] = {
        {{}, u"[de] hello there|en|de"_s},
        {reply("fixture", {{"fixture", "dict-flat.json"}}), u"Hello, world!|auto|de"_s},
        {reply("fixture", {{"fixture", "dict-single.json"}}), u"Hello, world!|auto|de"_s},
        {status(429), u"blocked"_s},
        {status(500), u"badResponse"_s},
        {reply("html"), u"badResponse"_s},
    };
    for (const auto& [control, expected] : cases) {
        server->setControl({{"dict", control}});
        FormPost post(defaults);
        DictEndpoint dict(post);
        EXPECT_EQ(describe(run(dict.translate(u"hello there"_s, u"de"_s))), expected);
    }
}

TEST_F(EndpointsTest, TransportFailures)
{
    FormPost post(defaults);
    GtxEndpoint gtx(post);
    DictEndpoint dict(post);

    // Set after the endpoints were built: the host has to be looked up for each request, not once
    // at construction.
    defaults.setString(u"gtxHost"_s, refusedHost());
    EXPECT_EQ(describe(run(gtx.translate(u"x"_s, u"en"_s))), u"offline"_s);

    // Without the stand-in's CA its certificate is untrusted: a transport error, not offline.
    defaults.setString(u"gtxHost"_s, server->host());
    defaults.setString(u"caFile"_s, u""_s);
    const TranslateOutcome untrusted = run(gtx.translate(u"x"_s, u"en"_s));
    EXPECT_EQ(describe(untrusted), u"transport"_s);
    EXPECT_FALSE(description(untrusted).isEmpty());
    // Neither attempt so far may have reached the server as a request: the first was refused, and
    // the second failed in the TLS handshake, before any HTTP was sent.
    EXPECT_TRUE(server->requests().isEmpty());

    // The space and the slash cannot be part of a host name. The failure has to name the setting,
    // so that the user knows which one to mend.
    defaults.setString(u"dictHost"_s, u"bad host/"_s);
    const TranslateOutcome invalid = run(dict.translate(u"x"_s, u"en"_s));
    EXPECT_EQ(describe(invalid), u"transport"_s);
    EXPECT_TRUE(description(invalid).contains(u"dictHost"_s)) << description(invalid).toStdString();
}

TEST_F(EndpointsTest, RequestArrivesIntact)
{
    // Holds what a form encoding can break: its own separators (space, &, =, + and %), Cyrillic,
    // characters outside the basic plane, an emoji with a skin tone, and a line break.
    const QString sent = u"a b&c=d+e%f Привет 😀 👍🏽\nline two"_s;
    FormPost post(defaults);
    GtxEndpoint gtx(post);
    DictEndpoint dict(post);
    // section() from 1 on drops the text and leaves "source|target", here "ru|en".
    ASSERT_EQ(describe(run(gtx.translate(sent, u"en"_s))).section(u'|', 1), u"ru|en"_s);
    ASSERT_EQ(describe(run(dict.translate(sent, u"zh-CN"_s))).section(u'|', 1), u"ru|zh-CN"_s);

    // Hides the fixture's log within this test.
    const QList<QJsonObject> log = server->requests();
    ASSERT_EQ(log.size(), 2);
    const std::pair<const char*, const char*> expected[] = {
        {"/translate_a/single", "client=gtx&sl=auto&tl=en&dt=t"},
        {"/translate_a/t", "client=dict-chrome-ex&sl=auto&tl=zh-CN"},
    };
    for (int i = 0; i < 2; ++i) {
        const QJsonObject& r = log[i];
        EXPECT_EQ(r.value("method").toString(), u"POST"_s);
        EXPECT_EQ(r.value("path").toString(), QString::fromLatin1(expected[i].first));
        EXPECT_EQ(r.value("query").toString(), QString::fromLatin1(expected[i].second));
        EXPECT_EQ(r.value("headers").toObject().value("Content-Type").toString(), u"application/x-www-form-urlencoded;charset=utf-8"_s);
        // The raw body pins the exact encoding, and the decoded "q" below shows that it turns back
        // into the text sent. The single body field confirms that the languages travel in the
        // query alone.
        EXPECT_EQ(r.value("body").toString(), u"q="_s + FormPost::formEncode(sent));
        EXPECT_EQ(r.value("bodyFields").toArray().size(), 1);
        EXPECT_EQ(r.value("q").toString(), sent);
    }
}

TEST_F(EndpointsTest, LongTextIsCutToWholeCharacters)
{
    // One unit short of the limit, so the next character, longer than one unit, starts inside the
    // limit and ends beyond it.
    const QString head = QString(Translator::maxChars - 1, u'ж');
    // Four emoji of two UTF-16 units each and three joiners: 11 units that show as one character.
    const QString family = u"👨‍👩‍👧‍👦"_s;
    const QString accented = u"e\u0301"_s;
    Translator translator(defaults, clock, lang, log);

    // The character that crosses the limit is kept whole, not dropped: the first request carries
    // maxChars - 1 + 11 = maxChars + 10 units, the second maxChars - 1 + 2 = maxChars + 1. The
    // padding after it only makes the text long enough to need the cut.
    QString text = head + family;
    while (text.size() < 7000)
        text += accented;
    const TranslateOutcome first = run(translator.request(text, u"en"_s));
    EXPECT_TRUE(std::holds_alternative<Translation>(first)) << description(first).toStdString();
    text = head + accented;
    while (text.size() < 7000)
        text += family;
    // The outcome is not looked at; what counts is the request recorded by the server.
    run(translator.request(text, u"en"_s));

    const QList<QJsonObject> log = server->requests();
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0].value("q").toString(), head + family);
    EXPECT_EQ(log[1].value("q").toString(), head + accented);
}

TEST_F(EndpointsTest, RequestCombinesTheTwoEndpoints)
{
    struct Row {
        const char* name;
        QJsonObject gtx, dict;
        bool gtxRefused = false, dictRefused = false;
        QString expected;
        QStringList asked;
        bool pauses = false;
    };
    // Different texts show which endpoint the answer came from.
    const QJsonObject fromGtx = text("from gtx"), fromDict = text("from dict");
    // An offline first endpoint ends the request without asking the second; after any other
    // failure the second is asked. If both fail, "blocked" from either side wins over a bad
    // response, and a second endpoint that is offline wins over both. Only a block by gtx starts a
    // pause, not one by dict. A refused endpoint is missing from `asked`, since its request never
    // reaches the server.
    const Row rows[] = {
        {"success", fromGtx, fromDict, false, false, u"from gtx"_s, {u"gtx"_s}},
        {"offline", fromGtx, fromDict, true, false, u"offline"_s, {}},
        {"blocked, then success", status(429), fromDict, false, false, u"from dict"_s, {u"gtx"_s, u"dict"_s}, true},
        {"blocked, then offline", status(403), fromDict, false, true, u"offline"_s, {u"gtx"_s}, true},
        {"blocked, then other failure", status(429), status(500), false, false, u"blocked"_s, {u"gtx"_s, u"dict"_s}, true},
        {"other failure, then success", status(500), fromDict, false, false, u"from dict"_s, {u"gtx"_s, u"dict"_s}},
        {"empty, then success", reply("fixture", {{"fixture", "gtx-empty.json"}}), fromDict, false, false, u"from dict"_s, {u"gtx"_s, u"dict"_s}},
        {"other failure, then blocked", reply("html"), status(403), false, false, u"blocked"_s, {u"gtx"_s, u"dict"_s}},
        {"other failure, then other failure", status(500), status(204), false, false, u"badResponse"_s, {u"gtx"_s, u"dict"_s}},
        {"other failure, then offline", reply("brokenJson"), fromDict, false, true, u"offline"_s, {u"gtx"_s}},
    };
    for (const Row& row : rows) {
        server->clearRequests();
        server->setControl({{"gtx", row.gtx}, {"dict", row.dict}});
        defaults.setString(u"gtxHost"_s, row.gtxRefused ? refusedHost() : server->host());
        defaults.setString(u"dictHost"_s, row.dictRefused ? refusedHost() : server->host());
        // The pause lives in the translator. One kept across rows would still be paused after the
        // first blocked row, as the clock stands still, and would skip gtx in the rows after it.
        Translator translator(defaults, clock, lang, log);
        const TranslateOutcome got = run(translator.request(u"hello"_s, u"en"_s));
        EXPECT_EQ(describe(got).section(u'|', 0, 0), row.expected) << row.name;
        EXPECT_EQ(asked(), row.asked) << row.name;
        // Compares two truth values: a row without a pause must not report one ending at this
        // time.
        EXPECT_EQ(translator.gtxPausedUntil() == clock.now() + Translator::gtxPause, row.pauses) << row.name;
    }
}

TEST_F(EndpointsTest, WhilePausedOnlyTheDictionaryIsAsked)
{
    // The dictionary's answers in the three rounds of the pause; its own 429 must neither end nor
    // lengthen the pause.
    const QJsonObject outcomes[] = {text("from dict"), status(429), status(500)};
    const char* expected[] = {"from dict", "blocked", "badResponse"};
    Translator translator(defaults, clock, lang, log);
    server->setControl({{"gtx", status(429)}, {"dict", text("from dict")}});
    ASSERT_EQ(describe(run(translator.request(u"hello"_s, u"en"_s))).section(u'|', 0, 0), u"from dict"_s);
    const Clock::TimePoint until = clock.now() + Translator::gtxPause;
    EXPECT_EQ(translator.gtxPausedUntil(), until);

    server->setControl({{"gtx", text("from gtx")}});
    for (int i = 0; i < 3; ++i) {
        server->clearRequests();
        server->setControl({{"gtx", text("from gtx")}, {"dict", outcomes[i]}});
        // Three rounds of nine minutes come to 27, still inside the pause of 30.
        clock.advance(9min);
        EXPECT_EQ(describe(run(translator.request(u"hello"_s, u"en"_s))).section(u'|', 0, 0), QString::fromLatin1(expected[i]));
        EXPECT_EQ(asked(), QStringList{u"dict"_s});
    }
    server->clearRequests();
    defaults.setString(u"dictHost"_s, refusedHost());
    // 30 min - 27 min - 1 s = 2 min 59 s, which puts the clock one second before the end of the
    // pause.
    clock.advance(30min - 9min * 3 - 1s);
    EXPECT_EQ(describe(run(translator.request(u"hello"_s, u"en"_s))), u"offline"_s);
    // With the dictionary refused, an empty list shows that gtx was not tried in its place.
    EXPECT_TRUE(asked().isEmpty());
    EXPECT_EQ(translator.gtxPausedUntil(), until); // nothing extends the pause

    // At the instant the pause ends the public endpoint is asked again.
    clock.advance(1s);
    // The dictionary is still refused here, so this answer can only come from gtx.
    EXPECT_EQ(describe(run(translator.request(u"hello"_s, u"en"_s))).section(u'|', 0, 0), u"from gtx"_s);
    EXPECT_EQ(asked(), QStringList{u"gtx"_s});
}

TEST_F(EndpointsTest, APauseNeverOutlastsThirtyMinutesFromNow)
{
    // The clock is set back three hours during a pause: it must still end 30 minutes on.
    Translator translator(defaults, clock, lang, log);
    server->setControl({{"gtx", status(429)}, {"dict", text("from dict")}});
    ASSERT_EQ(describe(run(translator.request(u"hello"_s, u"en"_s))).section(u'|', 0, 0), u"from dict"_s);
    // A pause begun at time T would end at T + 30 min, which is now three and a half hours away.
    clock.advance(-std::chrono::duration_cast<Clock::Ms>(3h));
    server->setControl({{"gtx", text("from gtx")}, {"dict", text("from dict")}});
    server->clearRequests();
    EXPECT_EQ(describe(run(translator.request(u"hello"_s, u"en"_s))).section(u'|', 0, 0), u"from dict"_s);
    // The request made after the jump moved the end to 30 minutes from the new time, T - 2 h 30
    // min, while still treating the pause as running.
    EXPECT_EQ(translator.gtxPausedUntil(), clock.now() + Translator::gtxPause);
    clock.advance(30min);
    server->clearRequests();
    EXPECT_EQ(describe(run(translator.request(u"hello"_s, u"en"_s))).section(u'|', 0, 0), u"from gtx"_s);
    EXPECT_EQ(asked(), QStringList{u"gtx"_s});
}

TEST_F(EndpointsTest, NothingOfTheDictionaryRunsOnTheCallingThread)
{
    // Every pool thread held: the text can only be prepared once they are let go, so the
    // dictionary's folder (made when its file is looked up) shows where that happened.
    QThreadPool* pool = QThreadPool::globalInstance();
    // Starts with no permits, so each job blocks in acquire() until the release below.
    QSemaphore gate;
    const int threads = pool->maxThreadCount();
    for (int i = 0; i < threads; ++i)
        pool->start([&gate] { gate.acquire(); });
    // Removed first, so that its existence later can only come from this translation.
    const QString folder = Paths::dataHome() + u"/Quillbay"_s;
    QDir(folder).removeRecursively();
    Translator translator(defaults, clock, lang, log);
    // A QCoro task starts at once and runs on this thread up to its first suspension, so whatever
    // it did here is done when the call returns.
    QCoro::Task<TranslateOutcome> task = translator.translate(u"Привет, как дела?"_s, u"ru"_s, u"en"_s);
    // An EXPECT and not an ASSERT: leaving the test here would skip the release and destroy the
    // semaphore while the pool's jobs still wait on it.
    EXPECT_FALSE(QDir(folder).exists()) << "the dictionary was read on the calling thread";
    // Must come before run(): the translation needs a pool thread, and waiting for it with all of
    // them held would never end.
    gate.release(threads);
    EXPECT_EQ(describe(run(std::move(task))), u"[en] Привет, как дела?|ru|en"_s);
    EXPECT_TRUE(QDir(folder).exists());
}

TEST_F(EndpointsTest, TranslateRetriesOnceInTheOtherLanguage)
{
    const QString russian = u"Сегодня утром я пошёл в магазин и купил свежий хлеб."_s;
    const QString english = u"This morning I went to the shop and bought some fresh bread."_s;
    struct Row {
        QString text;
        QJsonObject gtx;
        QStringList targets;
        QString result;
    };
    // With the languages ru and en, Russian text goes to en first and English text to ru. In the
    // last row the reported "ru-RU" has the same base as the target "ru", so it counts as the same
    // language.
    const Row rows[] = {
        // The service agrees with the guess: one request.
        {russian, {}, {u"en"_s}, u"en"_s},
        // It reports the target as the source: ask once more, in the other language, and keep that.
        {russian, reply("translate", {{"sourceFromTarget", true}}), {u"en"_s, u"ru"_s}, u"ru"_s},
        {english, reply("translate", {{"sourceFromTarget", true}}), {u"ru"_s, u"en"_s}, u"en"_s},
        {english, reply("translate", {{"source", "ru-RU"}}), {u"ru"_s, u"en"_s}, u"en"_s}, // compared by base
    };
    for (const Row& row : rows) {
        server->clearRequests();
        server->setControl({{"gtx", row.gtx}});
        Translator translator(defaults, clock, lang, log);
        const TranslateOutcome got = run(translator.translate(row.text, u"ru"_s, u"en"_s));
        ASSERT_TRUE(std::holds_alternative<Translation>(got)) << description(got).toStdString();
        EXPECT_EQ(std::get<Translation>(got).target, row.result);
        EXPECT_EQ(targets(), row.targets);
    }
    // A failure is passed up at once, without the second language.
    server->clearRequests();
    server->setControl({{"gtx", status(500)}, {"dict", status(500)}});
    Translator translator(defaults, clock, lang, log);
    EXPECT_EQ(describe(run(translator.translate(russian, u"ru"_s, u"en"_s))), u"badResponse"_s);
    // Two requests, yet no second language: gtx and then the dictionary were each asked for en.
    EXPECT_EQ(targets(), (QStringList{u"en"_s, u"en"_s}));
}

TEST_F(EndpointsTest, TranslateRewritesNamesAndReadsTheLanguages)
{
    {
        // The inner block closes the file, which writes out its buffer before the translation
        // reads it.
        QFile f(Glossary::userFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The entry is a stem: it matches the inflected "шмотку", and the replacement takes the
        // place of the whole word, ending included.
        f.write(u"шмотк = Shmotka\n"_s.toUtf8());
    }
    // This translate() takes no languages, so they come from the settings: Russian is the native
    // language, and its text goes into the second one, German.
    defaults.setString(u"native"_s, u"ru"_s);
    defaults.setString(u"second"_s, u"de"_s);
    Translator translator(defaults, clock, lang, log);
    const TranslateOutcome got = run(translator.translate(u"Скачай в эпсторе новую шмотку, это очень удобно."_s));
    // "эпсторе" is not in the user's file, so "App Store" must come from the names built in. The
    // user's entries add to those.
    EXPECT_EQ(describe(got), u"[de] Скачай в App Store новую Shmotka, это очень удобно.|ru|de"_s);
    ASSERT_EQ(server->requests().size(), 1);
    EXPECT_EQ(server->requests()[0].value("q").toString(), u"Скачай в App Store новую Shmotka, это очень удобно."_s);

    // The file is read again for the next translation.
    {
        QFile f(Glossary::userFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(u"шмотк = Thing\n"_s.toUtf8());
    }
    server->clearRequests();
    run(translator.translate(u"Новую шмотку купил"_s));
    // value(0) yields an empty object when no request came, so the check fails instead of reading
    // past the end of the list.
    EXPECT_EQ(server->requests().value(0).value("q").toString(), u"Новую Thing купил"_s);
}

TEST_F(EndpointsTest, ResumesOnTheCallingThreadAndRunsSeveralAtOnce)
{
    Translator translator(defaults, clock, lang, log);
    EXPECT_EQ(run(threadAfterTranslate(translator, u"Привет, как дела?"_s)), QThread::currentThread());

    // Three translations in flight together; each gets its own answer.
    server->setControl({{"gtx", reply("translate", {{"delayMs", 200}})}});
    // Each call starts its translation at once, and the 200 ms delay holds back the replies, so
    // all three are under way before the first wait. Waiting for one runs the event loop that
    // serves the others too.
    QCoro::Task<TranslateOutcome> a = translator.translate(u"one one one"_s, u"en"_s, u"de"_s);
    QCoro::Task<TranslateOutcome> b = translator.translate(u"two two two"_s, u"en"_s, u"de"_s);
    QCoro::Task<TranslateOutcome> c = translator.translate(u"three three three"_s, u"en"_s, u"de"_s);
    EXPECT_EQ(describe(run(std::move(a))), u"[de] one one one|en|de"_s);
    EXPECT_EQ(describe(run(std::move(b))), u"[de] two two two|en|de"_s);
    EXPECT_EQ(describe(run(std::move(c))), u"[de] three three three|en|de"_s);
}

} // namespace

TEST_F(EndpointsTest, ChangesToTheCaFileReachTheNextConnection)
{
    // The certificates are kept from one request to the next; a changed file must still count.
    // Each step drops the kept-alive connection, which would otherwise hide the file.
    QTemporaryDir dir;
    const QString ca = dir.filePath(u"ca.pem"_s);
    // A copy, because the test deletes the file and the server's own is shared by the suite.
    ASSERT_TRUE(QFile::copy(server->caFile(), ca));
    defaults.setString(u"caFile"_s, ca);
    FormPost post(defaults);
    GtxEndpoint gtx(post);
    // Makes one request over a new connection, so the certificate is checked again. Any failure
    // counts as not trusted.
    const auto trusted = [&] {
        post.dropConnections();
        return std::holds_alternative<Translation>(run(gtx.translate(u"x"_s, u"en"_s)));
    };

    EXPECT_TRUE(trusted());
    // QFile::copy() does not overwrite, so the file has to be gone before it can be copied back.
    QFile::remove(ca);
    EXPECT_FALSE(trusted()) << "a removed file trusts nothing";
    ASSERT_TRUE(QFile::copy(server->caFile(), ca));
    EXPECT_TRUE(trusted()) << "the file is read again once it is back";
}

TEST_F(EndpointsTest, AnExtraCaFileKeepsTheSystemRoots)
{
    // Qt trusts the system's roots only while no certificate has been added to a configuration:
    // a user's own CA must not make the public endpoints untrusted.
    TrustedCertificates certificates;
    const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    // Needs a machine with system certificates; without them the comparison below would prove
    // nothing.
    ASSERT_FALSE(system.isEmpty());
    const QList<QSslCertificate> ours = QSslCertificate::fromPath(server->caFile());
    ASSERT_EQ(ours.size(), 1);
    const QList<QSslCertificate>& trusted = certificates.forFile(server->caFile());
    EXPECT_EQ(trusted.size(), system.size() + 1);
    EXPECT_TRUE(trusted.contains(ours.first()));
    EXPECT_TRUE(trusted.contains(system.first()));
    EXPECT_TRUE(certificates.forFile(QString()).isEmpty()) << "no file: Qt's default applies";
}

namespace {

// This process's TCP connections to a port: whether each sends without delay.
QList<bool> noDelayTowards(int port)
{
    QList<bool> out;
    // The entries are links named by descriptor number. Those of sockets point to no real path,
    // and QDir lists such links only with the System filter.
    for (const QString& name : QDir(u"/proc/self/fd"_s).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        const int fd = name.toInt();
        sockaddr_storage peer {};
        socklen_t length = sizeof peer;
        // Fails for descriptors that are no connected socket, such as plain files, and for the one
        // used to list the folder, closed by now. Only IPv4 peers are counted.
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.ss_family != AF_INET)
            continue;
        // The peer's port identifies this side as the client; it is kept in network byte order.
        if (ntohs(reinterpret_cast<const sockaddr_in&>(peer).sin_port) != port)
            continue;
        // Stays 0 if the option cannot be read, so such a connection counts as one that delays.
        int on = 0;
        length = sizeof on;
        ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &length);
        out << bool(on);
    }
    return out;
}

} // namespace

TEST_F(EndpointsTest, KeptConnectionsSendTheBodyWithoutWaiting)
{
    // With Nagle's algorithm on, a body written apart from its headers on a kept-alive
    // connection waits for the server's delayed acknowledgement of the headers.
    FormPost post(defaults);
    GtxEndpoint gtx(post);
    // The longest text that is sent uncut. In form encoding each "ж" takes six bytes (%D0%B6),
    // which makes for a large body.
    const QString longText = QString(Translator::maxChars, u'ж');
    // The first request opens the connection, and the next two reuse it.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(std::holds_alternative<Translation>(run(gtx.translate(longText, u"en"_s))));
    const QList<bool> connections = noDelayTowards(server->port());
    // Counts the whole process: a connection to the server left open by an earlier test would show
    // up here as well.
    ASSERT_EQ(connections.size(), 1) << "one connection, kept between requests";
    EXPECT_TRUE(connections.first());
}

TEST_F(EndpointsTest, OnItsOwnThreadTheRequestLeavesWhileTheCallerIsBusy)
{
    // Right after a translation starts, the caller's loop is busy showing the card: the request
    // must not wait for it.
    TranslatorThread translator(defaults, clock, lang, log);
    QCoro::Task<TranslateOutcome> pending = translator.translate(u"Привет, как дела?"_s);
    // This thread's loop does not run meanwhile.
    waitUntil([&] { return !server->requests().isEmpty(); }, 10'000, WhileWaiting::holdEvents);
    ASSERT_EQ(server->requests().size(), 1) << "the request waited for the caller's loop";
    const TranslateOutcome outcome = run(std::move(pending));
    EXPECT_TRUE(std::holds_alternative<Translation>(outcome)) << description(outcome).toStdString();

    // The work is done on another thread, but the caller's coroutine must resume on the thread it
    // was started from.
    EXPECT_EQ(run(threadAfterTranslate(translator, u"Привет"_s)), QThread::currentThread());
    server->setControl({{"gtx", reply("translate", {{"delayMs", 200}})}});
    QCoro::Task<TranslateOutcome> a = translator.translate(u"one one one"_s);
    QCoro::Task<TranslateOutcome> b = translator.translate(u"two two two"_s);
    // Awaited in reverse order: neither result may depend on the other being collected first. The
    // target language is left to Lang, so only the bracket before it is checked.
    EXPECT_TRUE(describe(run(std::move(b))).startsWith(u"["_s));
    EXPECT_TRUE(describe(run(std::move(a))).startsWith(u"["_s));
}

TEST_F(EndpointsTest, OnItsOwnThreadItCanGoWithARequestInFlight)
{
    // Quitting while a translation waits for its reply.
    server->setControl({{"gtx", reply("translate", {{"delayMs", 3000}})}});
    // Held by pointer so that it can be destroyed before the pending task, which otherwise would
    // go first at the end of the scope.
    auto translator = std::make_unique<TranslatorThread>(defaults, clock, lang, log);
    QCoro::Task<TranslateOutcome> pending = translator->translate(u"Привет"_s);
    waitUntil([&] { return !server->requests().isEmpty(); }, 10'000, WhileWaiting::holdEvents);
    ASSERT_EQ(server->requests().size(), 1);
    // The request is in flight and the caller's coroutine still suspended; the destructor has to
    // stop the thread without waiting for this loop to run. The task is not awaited afterwards.
    translator.reset();
    SUCCEED() << "ended without a crash";
}

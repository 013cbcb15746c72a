// The pure parts of the translator and its endpoints: wire formats, encoding, classification of
// replies, host settings, the recogniser's rules and the cut.
#include "translate/DictEndpoint.h"
#include "translate/FormPost.h"
#include "translate/GtxEndpoint.h"
#include "translate/ReplyState.h"
#include "translate/Translator.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace Qt::Literals::StringLiterals;

namespace {

// The macro has to expand to a string literal, since it is pasted to "/" at compile time. EXPECT
// is used because ASSERT cannot stand in a function that returns a value. After a failed open the
// body is empty, so the case that asked for it fails as well, with its own name.
QByteArray fixture(const char* name)
{
    QFile f(QStringLiteral(QUILLBAY_ENDPOINTS_FIXTURES "/") + QLatin1String(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return f.readAll();
}

// "text|source|target", or the error's name.
QString describe(const TranslateOutcome& o)
{
    // Folding the outcome into one string lets a single comparison check which alternative came
    // back, the text and both language codes, and a mismatch prints them all together.
    if (const auto* t = std::get_if<Translation>(&o))
        return t->text + u'|' + t->source + u'|' + t->target;
    const auto& f = std::get<TranslateFailure>(o);
    // An empty `error` marks a failure with no translator error of its own. The "transport: "
    // prefix keeps it from matching an error's name in the tables.
    return f.error ? toString(*f.error) : u"transport: "_s + f.description;
}

// One row of both reply tables. `expected` is written in the form describe() gives, and `name`
// only labels a failing row.
struct ReplyCase {
    const char* name;
    QByteArray body;
    QString expected;
};

// parse() is handed the target "en", so a good reply ends in "|en" whatever the body says. The
// source comes from [2] of the body and falls back to "auto" if that is absent or not a string:
// [[["a"]],null,7] reads as "a|auto|en".
TEST(GtxEndpoint, Replies)
{
    // The rows draw the line between two errors: a body of the right shape with no text left after
    // trimming is `empty`, a body of another shape is `badResponse`. In the odd-segments row only
    // ["ok"] starts with a string, so "ok" is the whole text. The 100,000 open brackets must come
    // back as an error too, and not exhaust the stack.
    const ReplyCase cases[] = {
        {"one segment", fixture("gtx-one-segment.json"), u"Hello, world!|ru|en"_s},
        {"segments joined with nothing between", fixture("gtx-segments.json"), u"The first sentence. The second one.And the third!|ru|en"_s},
        {"inner breaks kept, outer trimmed", fixture("gtx-line-breaks.json"), u"Line one.\n\nLine  three.|ru|en"_s},
        {"two elements", fixture("gtx-two-elements.json"), u"Hello|auto|en"_s},
        {"[2] null, a segment starting with null", fixture("gtx-null-source.json"), u"Hello|auto|en"_s},
        {"[0] empty", fixture("gtx-empty.json"), u"empty"_s},
        {"only white space", R"([[[" \n\t ","x",null,null,1],["\n"]],null,"en"])", u"empty"_s},
        {"odd segments ignored", R"([[[null,"x"],[5],"str",[],{"a":1},["ok"]],null,5])", u"ok|auto|en"_s},
        {"source a number", R"([[["a"]],null,7])", u"a|auto|en"_s},
        {"[]", "[]", u"badResponse"_s},
        {"object", R"({"sentences":[]})", u"badResponse"_s},
        {"[0] a string", R"(["hello"])", u"badResponse"_s},
        {"[0] null", "[null]", u"badResponse"_s},
        {"html", "<!DOCTYPE html><html><body>Sign in</body></html>", u"badResponse"_s},
        {"truncated", R"([[["Hel)", u"badResponse"_s},
        {"empty body", "", u"badResponse"_s},
        {"deep nesting", QByteArray(100'000, '['), u"badResponse"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe(GtxEndpoint::parse(c.body, u"en"_s)), c.expected) << c.name;
}

// Here [0] may be the text itself or an inner array of text and source. Where the type is wrong
// matters: a number directly at [0] is `badResponse`, but a number in the text's place inside the
// inner array is `empty`, as is an inner array with nothing in it.
TEST(DictEndpoint, Replies)
{
    const ReplyCase cases[] = {
        {"flat string", fixture("dict-flat.json"), u"Hello, world!|auto|de"_s},
        {"[text, source]", fixture("dict-pair.json"), u"Hello, world!|ru|de"_s},
        {"[text]", fixture("dict-single.json"), u"Hello, world!|auto|de"_s},
        {"source not a string", R"([["x", 5]])", u"x|auto|de"_s},
        {"text not a string", R"([[5, "en"]])", u"empty"_s},
        {"[[]]", "[[]]", u"empty"_s},
        {"blank", R"(["  \n "])", u"empty"_s},
        {"trimmed", R"(["\n  two  words \n"])", u"two  words|auto|de"_s},
        {"[0] a number", "[5]", u"badResponse"_s},
        {"[0] null", "[null]", u"badResponse"_s},
        {"[0] an object", R"([{"t":"x"}])", u"badResponse"_s},
        {"[]", "[]", u"badResponse"_s},
        {"object", R"({"a":1})", u"badResponse"_s},
        {"html", "<html></html>", u"badResponse"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe(DictEndpoint::parse(c.body, u"de"_s)), c.expected) << c.name;
}

// Letters, digits and - . _ * pass unchanged, and everything else becomes the upper-case hex of
// its UTF-8 bytes. П is U+041F, the bytes D0 9F, so it gives %D0%9F. A space is %20 and not a plus
// sign, and the tilde is encoded. The emoji is two UTF-16 units but must be encoded as one code
// point of four bytes, not as two halves.
TEST(FormPost, FormEncoding)
{
    const std::pair<QString, QString> cases[] = {
        {u"a b&c"_s, u"a%20b%26c"_s},
        {u"&=+%"_s, u"%26%3D%2B%25"_s},
        {u"AZaz09-._*"_s, u"AZaz09-._*"_s},
        {u"~!'()/?#\n"_s, u"%7E%21%27%28%29%2F%3F%23%0A"_s},
        {u"Привет"_s, u"%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82"_s},
        {u"😀"_s, u"%F0%9F%98%80"_s},
        {u""_s, u""_s},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(FormPost::formEncode(in), out) << in.toStdString();
}

TEST(ReplyState, TransportAndHttpOutcomes)
{
    using E = QNetworkReply::NetworkError;
    using A = ReplyState::Abort;
    // `status` is optional because a request can fail before any status line arrives; `{}` in a
    // row stands for that.
    struct Case {
        E error;
        std::optional<int> status;
        A aborted;
        const char* expected; // "ok", an error name, or "transport"
    };
    // A connection closed by the host stays `offline` even after a 200, so a transport error
    // outranks the status. The errors Qt derives from HTTP statuses are read by the status
    // instead: 403 and 429 are `blocked`. OperationCanceledError depends on who cancelled:
    // `tooLarge` makes it `badResponse`, the other two rows `offline`. Among the replies without
    // an error only 200 is ok; 201 and 204 are not.
    const Case cases[] = {
        // the eight offline conditions
        {E::NetworkSessionFailedError, {}, A::none, "offline"},
        {E::RemoteHostClosedError, 200, A::none, "offline"},
        {E::TemporaryNetworkFailureError, {}, A::none, "offline"},
        {E::HostNotFoundError, {}, A::none, "offline"},
        {E::ConnectionRefusedError, {}, A::none, "offline"},
        {E::TimeoutError, {}, A::none, "offline"},
        {E::OperationCanceledError, {}, A::none, "offline"}, // Qt's idle time-out
        {E::BackgroundRequestNotAllowedError, {}, A::none, "offline"},
        {E::OperationCanceledError, {}, A::deadline, "offline"},
        // other transport failures pass up as themselves
        {E::SslHandshakeFailedError, {}, A::none, "transport"},
        {E::TooManyRedirectsError, {}, A::none, "transport"},
        {E::InsecureRedirectError, {}, A::none, "transport"},
        {E::UnknownNetworkError, {}, A::none, "transport"},
        {E::ProxyConnectionRefusedError, {}, A::none, "transport"},
        {E::ProxyAuthenticationRequiredError, 407, A::none, "transport"},
        {E::ProtocolUnknownError, {}, A::none, "transport"},
        // HTTP statuses
        {E::NoError, 200, A::none, "ok"},
        {E::ContentAccessDenied, 403, A::none, "blocked"},
        {E::UnknownContentError, 429, A::none, "blocked"},
        {E::InternalServerError, 500, A::none, "badResponse"},
        {E::ServiceUnavailableError, 503, A::none, "badResponse"},
        {E::ContentNotFoundError, 404, A::none, "badResponse"},
        {E::NoError, 204, A::none, "badResponse"},
        {E::NoError, 201, A::none, "badResponse"},
        {E::NoError, {}, A::none, "badResponse"}, // not an HTTP reply
        {E::OperationCanceledError, 200, A::tooLarge, "badResponse"},
    };
    for (const auto& c : cases) {
        // The description carries the error's number, so the check below can tell that this very
        // text came through failure() unchanged.
        const auto f = ReplyState{c.error, u"Qt says %1"_s.arg(int(c.error)), c.status, c.aborted}.failure();
        // Three outcomes are told apart: no failure at all, a failure with a translator error, and
        // a failure without one, which is left to its description.
        const QString got = !f ? u"ok"_s : f->error ? toString(*f->error) : u"transport"_s;
        EXPECT_EQ(got, QString::fromLatin1(c.expected)) << "error " << int(c.error) << " status " << c.status.value_or(0);
        if (f && !f->error) {
            EXPECT_EQ(f->description, u"Qt says %1"_s.arg(int(c.error))); // the platform's own text
        }
    }
}

TEST(Endpoints, HostSettings)
{
    // The URLs are those of GtxEndpoint. A port given in the setting stays in the URL even if it
    // is the default 443, and an IPv6 address keeps its brackets.
    const std::pair<QString, QString> valid[] = {
        {u"translate.googleapis.com"_s, u"https://translate.googleapis.com/translate_a/single?client=gtx&sl=auto&tl=zh-CN&dt=t"_s},
        {u"127.0.0.1:8443"_s, u"https://127.0.0.1:8443/translate_a/single?client=gtx&sl=auto&tl=zh-CN&dt=t"_s},
        {u"[::1]:443"_s, u"https://[::1]:443/translate_a/single?client=gtx&sl=auto&tl=zh-CN&dt=t"_s},
        {u"localhost"_s, u"https://localhost/translate_a/single?client=gtx&sl=auto&tl=zh-CN&dt=t"_s},
    };
    for (const auto& [host, url] : valid) {
        const auto got = GtxEndpoint::url(host, u"zh-CN"_s);
        // This has to be ASSERT: std::get on the other alternative throws, and the message with
        // the host would be lost.
        ASSERT_TRUE(std::holds_alternative<QUrl>(got)) << host.toStdString();
        EXPECT_EQ(std::get<QUrl>(got).toString(QUrl::FullyEncoded), url);
        const auto dict = DictEndpoint::url(host, u"zh-CN"_s);
        ASSERT_TRUE(std::holds_alternative<QUrl>(dict)) << host.toStdString();
        // The same table serves the second endpoint. Scheme, host and port must come out alike,
        // and only the path and the query are swapped.
        EXPECT_EQ(std::get<QUrl>(dict).toString(QUrl::FullyEncoded),
                  QString(url).replace(u"/translate_a/single?client=gtx&sl=auto&tl=zh-CN&dt=t"_s, u"/translate_a/t?client=dict-chrome-ex&sl=auto&tl=zh-CN"_s));
    }
    // A setting may hold a host and an optional port, nothing more. A path, user, query, fragment
    // or scheme is refused, as are white space, a backslash and an unclosed bracket. 99999 is
    // above the highest port, 65535, and "host:" has the colon but no port.
    const QString invalid[] = {
        u""_s, u"exa mple.com"_s, u"host/path"_s, u"user@host"_s, u"host:99999"_s, u"host:abc"_s, u"host?x=1"_s,
        u"host#frag"_s, u"https://host"_s, u"host:"_s, u"[::1"_s, u"ho\\st"_s,
    };
    for (const QString& host : invalid) {
        const auto got = DictEndpoint::url(host, u"zh-CN"_s);
        ASSERT_TRUE(std::holds_alternative<TranslateFailure>(got)) << host.toStdString();
        const auto& f = std::get<TranslateFailure>(got);
        // A bad setting is not one of the translator's named errors, so `error` stays empty and
        // the description has to name the setting to correct.
        EXPECT_FALSE(f.error) << host.toStdString();
        EXPECT_TRUE(f.description.contains(u"dictHost"_s)) << f.description.toStdString();
    }
}

// The rows fit one rule: there is at least one Cyrillic character, and there are at least twice as
// many of them as plain Latin letters. Digits, signs and emoji count for neither side, so "123 !!!
// 😀" is 0 against 0 and false. In the last row ж and three marks make 4 against 2, which is just
// enough.
TEST(TranslatorLanguage, MostlyCyrillic)
{
    const std::pair<QString, bool> cases[] = {
        {u"абвгдеёжзи abcde"_s, true},   // 10 against 5: equality counts
        {u"абвг abc"_s, false},          // 4 against 3
        {u""_s, false},
        {u"123 !!! 😀"_s, false},
        {u"éèêëàç ж"_s, true},           // accented Latin is ignored
        {u"\u0500\u0501\u0502 ab"_s, false}, // the Cyrillic supplement is ignored
        {u"ж\u0301\u0301\u0301 ab"_s, false}, // a combining mark outside U+0400…U+04FF is ignored
        {u"ж\u0483\u0483 ab"_s, false},   // 3 Cyrillic (marks inside the block count) against 2: not twice
        {u"ж\u0483\u0483\u0483 ab"_s, true},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(Translator::isMostlyCyrillic(text), expected) << text.toStdString();
}

// The same sentence in six languages. Full sentences are needed because a single short word gives
// the recogniser too little to go on, as the "Привет" row of GuessTarget shows.
const QString kRussian = u"Сегодня утром я пошёл в магазин и купил свежий хлеб, молоко и немного фруктов."_s;
const QString kUkrainian = u"Сьогодні вранці я пішов до крамниці й купив свіжий хліб, молоко та трохи фруктів."_s;
const QString kBulgarian = u"Днес сутринта отидох до магазина и купих пресен хляб, мляко и малко плодове."_s;
const QString kEnglish = u"This morning I went to the shop and bought some fresh bread, milk and a little fruit."_s;
const QString kSpanish = u"Esta mañana fui a la tienda y compré pan fresco, leche y un poco de fruta."_s;
const QString kFrench = u"Ce matin, je suis allé au magasin et j'ai acheté du pain frais, du lait et quelques fruits."_s;

// recognize() reports what it finds without regard to the user's languages, so Bulgarian is "bg"
// here. It is guessTarget() that may then count such a text as Russian.
TEST(TranslatorLanguage, Recogniser)
{
    EXPECT_EQ(Translator::recognize(kRussian), u"ru"_s);
    EXPECT_EQ(Translator::recognize(kUkrainian), u"uk"_s);
    EXPECT_EQ(Translator::recognize(kBulgarian), u"bg"_s);
    EXPECT_EQ(Translator::recognize(kEnglish), u"en"_s);
    EXPECT_EQ(Translator::recognize(kSpanish), u"es"_s);
    EXPECT_EQ(Translator::recognize(kFrench), u"fr"_s);
    EXPECT_EQ(Translator::recognize(u"12345 !!!"_s), u""_s); // "unknown" gives the empty code
    EXPECT_EQ(Translator::recognize(u""_s), u""_s);
}

// The target is the second language if the text is in the user's own, and the own language
// otherwise.
TEST(TranslatorLanguage, GuessTarget)
{
    struct Case {
        QString text, native, second, expected;
    };
    // With "ru" and "en", the Bulgarian sentence is recognised as "bg", but it is mostly Cyrillic
    // and the user is Russian, so it counts as own and goes to "en". In the last row the Russian
    // part alone is 78 × 12 = 936 characters. The 3400 English ones after it lie beyond the 800
    // looked at; had they decided, the text would count as English and the answer would be "ru".
    const Case cases[] = {
        {kRussian, u"ru"_s, u"en"_s, u"en"_s},
        {kEnglish, u"ru"_s, u"en"_s, u"ru"_s},
        {kUkrainian, u"ru"_s, u"en"_s, u"ru"_s},   // "uk" stands and is not the own language
        {kBulgarian, u"ru"_s, u"en"_s, u"en"_s},   // Cyrillic taken for another language counts as own
        {kEnglish, u"en"_s, u"es"_s, u"es"_s},
        {kSpanish, u"en"_s, u"es"_s, u"en"_s},
        {kFrench, u"en"_s, u"es"_s, u"en"_s},
        {u"12345 !!!"_s, u"ru"_s, u"en"_s, u"ru"_s}, // no language: the own one
        {u"Привет"_s, u"ru"_s, u"en"_s, u"en"_s},    // too short to recognise, but Cyrillic
        {u"абвг abc"_s, u"ru"_s, u"en"_s, u"ru"_s},  // not mostly Cyrillic: the recogniser's nothing stands
        {kBulgarian, u"en"_s, u"es"_s, u"en"_s},    // the Cyrillic rule is only for a Russian user
        {kRussian, u"ru-RU"_s, u"de"_s, u"de"_s},   // compared by base
        {kRussian.repeated(12) + kEnglish.repeated(40), u"en"_s, u"ru"_s, u"en"_s}, // only the first 800 characters count
    };
    for (const auto& c : cases)
        EXPECT_EQ(Translator::guessTarget(c.text, c.native, c.second), c.expected) << c.text.left(40).toStdString() << " " << c.native.toStdString();
}

TEST(TranslatorCut, KeepsWholeUserPerceivedCharacters)
{
    // One character to the reader, but eleven UTF-16 units: four emoji of two units each and three
    // joiners.
    const QString family = u"👨‍👩‍👧‍👦"_s;
    const QString accented = u"e\u0301"_s;
    const QString flags = u"🇷🇺🇺🇦"_s; // two clusters
    // Leaves room for exactly one more character, so whatever follows must be kept whole or the
    // result comes out shorter than expected.
    const QString base = QString(Translator::maxChars - 1, u'ж');

    EXPECT_EQ(Translator::cut(base + family + accented + u"tail"_s), base + family);
    EXPECT_EQ(Translator::cut(base + accented + family), base + accented);
    // Here there is room for two. The flags are four regional indicators that pair up from the
    // left, so both fit and the "x" is dropped.
    EXPECT_EQ(Translator::cut(QString(Translator::maxChars - 2, u'ж') + flags + u"x"_s), QString(Translator::maxChars - 2, u'ж') + flags);
    EXPECT_EQ(Translator::cut(base + u"\r\n"_s + u"x"_s), base + u"\r\n"_s); // CR LF is one
    // 6000 emoji are 12,000 UTF-16 units. The expected result has twice `maxChars` units, which
    // shows that the limit counts characters and not units.
    const QString emoji = u"😀"_s.repeated(6000);
    EXPECT_EQ(Translator::cut(emoji), u"😀"_s.repeated(Translator::maxChars));
    EXPECT_EQ(Translator::cut(u"short"_s), u"short"_s);
}

} // namespace

#include "platform/Clock.h"
#include "RunProcess.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <unistd.h>

namespace {

TEST(TranslatorCut, NeverSplitsAPairOrAClusterInAnyScript)
{
    // The table below holds only for a limit from 3001 to 5000: the first row must fit whole, and
    // the rows of 5000 repeats must be cut or just fit.
    const int max = Translator::maxChars;
    const QString thumbs = u"👍"_s;
    struct Case {
        const char* name;
        QString text;
        QString expected;
    };
    // The single letter in front is one UTF-16 unit, so each pair after it starts at an odd
    // offset. Such a row keeps 1 + 2 × (max - 1) units, and a cut at an even offset would split an
    // emoji. The rows of letters with signs check that a letter and its sign count as one.
    const Case cases[] = {
        {"Thai and 3000 emoji: 3001 characters, whole", u"ก"_s + thumbs.repeated(3000), u"ก"_s + thumbs.repeated(3000)},
        {"Thai and 6000 emoji", u"ก"_s + thumbs.repeated(6000), u"ก"_s + thumbs.repeated(max - 1)},
        {"Tibetan and emoji", u"ཀ"_s + thumbs.repeated(6000), u"ཀ"_s + thumbs.repeated(max - 1)},
        {"Khmer and emoji", u"ក"_s + thumbs.repeated(6000), u"ក"_s + thumbs.repeated(max - 1)},
        {"Myanmar and emoji", u"က"_s + thumbs.repeated(6000), u"က"_s + thumbs.repeated(max - 1)},
        {"Devanagari and emoji", u"क"_s + thumbs.repeated(6000), u"क"_s + thumbs.repeated(max - 1)},
        {"Thai with SARA AM", u"กำ"_s.repeated(5000), u"กำ"_s.repeated(max)},
        {"Tibetan stacks", u"ཀྵ"_s.repeated(5000), u"ཀྵ"_s.repeated(max)},
        {"Myanmar with a medial", u"ကြ"_s.repeated(5000), u"ကြ"_s.repeated(max)},
        {"Khmer with a vowel sign", u"កា"_s.repeated(5000), u"កា"_s.repeated(max)},
        {"Thai and a family", u"ก"_s + u"👨‍👩‍👧"_s.repeated(5000), u"ก"_s + u"👨‍👩‍👧"_s.repeated(max - 1)},
    };
    for (const Case& c : cases) {
        const QString got = Translator::cut(c.text);
        // The sizes are compared first because they are short to print. The texts are compared
        // inside EXPECT_TRUE, so a failure does not print thousands of characters.
        EXPECT_EQ(got.size(), c.expected.size()) << c.name;
        EXPECT_TRUE(got == c.expected) << c.name;
        // back() must not be called on an empty string, hence the first condition.
        EXPECT_FALSE(!got.isEmpty() && got.back().isHighSurrogate()) << c.name << ": ends in half a pair";
        // %3F is an encoded question mark. If one appears where the expected text has none, a
        // character was replaced on the way to UTF-8, which is what half a pair would lead to.
        EXPECT_EQ(FormPost::formEncode(got).contains(u"%3F"_s), c.expected.contains(u'?')) << c.name;
    }
}

// The pause is counted on the program's clock: inside a time namespace whose boot clock is a day
// ahead of the monotonic one, as after a day of sleep, the program's clock must show that day.
TEST(TranslatorPause, TheProgramsClockCountsTimeAsleep)
{
    // The test starts its own program again, and the variable tells the two runs apart. Without
    // this branch the child would go on to start a child of its own.
    if (qgetenv("QUILLBAY_TEST_TIMENS") == "inside") {
        // Time points of two different clocks cannot be subtracted, so their distances from their
        // epochs are. Only the boot clock is shifted in the namespace, so a clock that stops
        // during sleep would show next to no difference.
        const auto ahead = QtClock().now().time_since_epoch() - std::chrono::steady_clock::now().time_since_epoch();
        // The shift is 86,400 seconds, 24 hours; the bound leaves an hour of slack. A machine that
        // has really slept only adds to the difference.
        EXPECT_GE(ahead, std::chrono::hours(23)) << "the clock does not count time asleep";
        return;
    }
    if (::geteuid() != 0 || QStandardPaths::findExecutable(u"unshare"_s).isEmpty())
        GTEST_SKIP() << "needs root and unshare";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QUILLBAY_TEST_TIMENS"_s, u"inside"_s);
    // --fork is needed because a new time namespace holds for the children of the process that
    // makes it, not for that process itself. The filter repeats this test's name, so renaming the
    // test means changing it here too.
    const ProcessRun child = runProcess(u"unshare"_s,
                                        {u"--time"_s, u"--fork"_s, u"--boottime"_s, u"86400"_s, u"--"_s, QCoreApplication::applicationFilePath(),
                                         u"--gtest_filter=TranslatorPause.TheProgramsClockCountsTimeAsleep"_s},
                                        {.timeoutMs = 60'000, .environment = env, .channels = QProcess::MergedChannels});
    ASSERT_TRUE(child.finished());
    const QString out = QString::fromUtf8(child.output);
    // This comes before the exit code is looked at: where the system refuses the namespace,
    // unshare itself fails, and that says nothing about the clock.
    if (out.contains(u"unshare failed"_s) || out.contains(u"unshare: "_s))
        GTEST_SKIP() << "no time namespaces here: " << out.toStdString();
    EXPECT_EQ(child.exitCode, 0) << out.toStdString();
    // The exit code alone is not enough, since a run whose filter matches no test, or whose test
    // is skipped, also ends with 0.
    EXPECT_TRUE(out.contains(u"[  PASSED  ] 1 test"_s)) << out.toStdString();
}

} // namespace

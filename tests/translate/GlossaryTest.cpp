#include "base/Paths.h"
#include "fakes/MemoryLog.h"
#include "GlossaryReference.h"
#include "translate/Glossary.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

using namespace Qt::Literals::StringLiterals;

namespace {

// The table as published, one entry a line: "Canonical: variant, variant".
const char16_t* const kPublishedTable = uR"(
App Store: эпстор, эп стор, эпп стор, эппстор, апстор, ап стор, аппстор, апп стор, эпл стор, эппл стор
Apple Music: эпл мьюзик, эппл мьюзик, эпл мьюзек, эппл мюзик, эпл мюзик
Apple Watch: эпл вотч, эппл вотч, эпл воч, эппл воч, эпл ватч, эппл ватч
Apple Pay: эпл пэй, эппл пэй, эпл пей, эппл пей, эпл пай, эппл пай
Apple: эпл, эппл
iPhone: айфон
iPad: айпад, айпэд
iMac: аймак
MacBook: макбук
macOS: макось, макос, мак ос
iOS: иос, айос, ай ос
iCloud: айклауд
AirPods: эйрподс, аирподс, эирподс, эйрподсы, аирподсы
AirDrop: эйрдроп, аирдроп
FaceTime: фейстайм, фэйстайм
Siri: сири
Xcode: икскод, экскод, иксикод
TestFlight: тестфлайт, тест флайт
Google Play: гугл плей, гугл плэй, плей маркет, плеймаркет, плей стор, плейстор
Google: гугл
YouTube: ютуб, ютьюб, ютюб
Telegram: телеграм, телеграмм
WhatsApp: вотсап, ватсап, вацап, воцап, вотсапп, ватсапп
Instagram: инстаграм, инстаграмм
TikTok: тикток, тик ток
Facebook: фейсбук, фэйсбук
Twitter: твиттер, твитер
Reddit: реддит, редит
Discord: дискорд
Spotify: спотифай
Netflix: нетфликс
GitHub: гитхаб, гит хаб
ChatGPT: чатгпт, чат гпт, чат джипити, чатджипити
Claude: клод
Figma: фигм
Notion: ноушн, ноушен
Photoshop: фотошоп
Windows: виндовс, винд
Microsoft: майкрософт, микрософт
LinkedIn: линкедин, линкедын
Pinterest: пинтерест
Skype: скайп
Viber: вайбер
Steam: стим
PlayStation: плейстейшн, плэйстейшн, плойк
Xbox: иксбокс
Safari: сафари
Swift: свифт
fenlark: фенларк, фенлакр, фен ларк
ShelfNook: шелфнук, шэлфнук, шелф нук
)";

QString describe(const QList<Glossary::Entry>& entries)
{
    QStringList lines;
    for (const auto& e : entries)
        lines << e.canonical + u": "_s + e.variants.join(u", "_s);
    return lines.join(u'\n');
}

void writeUserFile(const QByteArray& bytes)
{
    QFile f(Glossary::userFile());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

class GlossaryTest : public ::testing::Test {
protected:
    MemoryLog log;
    void TearDown() override { QFile::remove(Glossary::userFile()); }
};

TEST_F(GlossaryTest, BuiltInTableIsThePublishedOneInOrder)
{
    EXPECT_EQ(describe(Glossary::builtIn()), QString::fromUtf16(kPublishedTable).trimmed());
    EXPECT_EQ(Glossary::builtIn().size(), 50);
    EXPECT_EQ(Glossary::rules({}).size(), 120);
}

TEST_F(GlossaryTest, EndingsAndTheWorkedPattern)
{
    EXPECT_EQ(Glossary::endings(), u"(?:а|у|е|ом|ы|и|ов|ам|ами|ах|ой|ей|ю|я|ем|ям|ях|ями)?"_s);
    EXPECT_EQ(Glossary::pattern(u"эпл стор"_s),
              u"(?<![\\p{L}\\p{N}])эпл[\\s-]*стор(?:а|у|е|ом|ы|и|ов|ам|ами|ах|ой|ей|ю|я|ем|ям|ях|ями)?(?![\\p{L}\\p{N}])"_s);
    // A vowel at the end: no ending group.
    EXPECT_EQ(Glossary::pattern(u"сири"_s), u"(?<![\\p{L}\\p{N}])сири(?![\\p{L}\\p{N}])"_s);
}

TEST_F(GlossaryTest, ConsonantRule)
{
    const std::pair<const char16_t*, bool> cases[] = {
        {u"айфон", true}, {u"макось", true}, {u"ноушн", true}, {u"стим", true},
        {u"сири", false}, {u"сафари", false}, {u"эйрподсы", false}, {u"ютюб", true},
        {u"ай", true},        // й counts as a consonant
        {u"фон1", true},      // any last character after a Cyrillic one
        {u"фон!", true},
        {u"iphone", false},   // the character before must be Cyrillic
        {u"фонx", true},
        {u"xф", false},
        {u"ф", false},        // one character has nothing before it
        {u"фо ", false},
    };
    for (const auto& [variant, consonant] : cases) {
        const QString v = QString::fromUtf16(variant);
        EXPECT_EQ(Glossary::pattern(v).contains(Glossary::endings()), consonant) << v.toStdString();
    }
}

TEST_F(GlossaryTest, AppliesBuiltInRules)
{
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"Скачай в эпсторе", u"Скачай в App Store"},
        {u"АЙФОНЫ", u"iPhone"},
        {u"тик-ток", u"TikTok"},
        {u"тик ток", u"TikTok"},
        {u"тикток", u"TikTok"},
        {u"эппл стор", u"App Store"},           // the longer variant wins over эппл
        {u"купил в Эпл-Сторе", u"купил в App Store"},
        {u"гуглить", u"гуглить"},               // "ить" is not an ending
        {u"айфон15", u"айфон15"},               // a digit follows
        {u"15айфон", u"15айфон"},               // a digit precedes
        {u"айфонами", u"iPhone"},
        {u"айфонный", u"айфонный"},
        {u"сирию", u"сирию"},                   // a vowel-final variant takes no ending
        {u"Привет, Сири!", u"Привет, Siri!"},
        {u"фигмой и винду, плойку", u"Figma и Windows, PlayStation"},
        {u"мой Эппл   Вотч", u"мой Apple Watch"},
        {u"эпл-эпл", u"Apple-Apple"},
        {u"", u""},
        {u"no names here", u"no names here"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(Glossary::apply(QString::fromUtf16(in), QList<Glossary::Entry>{}), QString::fromUtf16(out)) << QString::fromUtf16(in).toStdString();
}

TEST_F(GlossaryTest, ParsesTheUserFormat)
{
    const QString text = u"  # a comment after spaces\n"
                         u"= nothing before\n"
                         u"nothing after =\n"
                         u"no equals sign\n"
                         u"a = b = c\n"
                         u"\t шелфнук\u00A0=\u3000ShelfNook \n"
                         u"x = y # not a comment\r\n"
                         u"cr = 1\rvt = 2\vff = 3\fnel = 4\u0085ls = 5\u2028ps = 6\u2029"
                         u"\n\n\r\n"
                         u"last = line"_s;
    const QList<Glossary::Entry> expected = {
        {u"b = c"_s, {u"a"_s}}, {u"ShelfNook"_s, {u"шелфнук"_s}}, {u"y # not a comment"_s, {u"x"_s}},
        {u"1"_s, {u"cr"_s}}, {u"2"_s, {u"vt"_s}}, {u"3"_s, {u"ff"_s}}, {u"4"_s, {u"nel"_s}},
        {u"5"_s, {u"ls"_s}}, {u"6"_s, {u"ps"_s}}, {u"line"_s, {u"last"_s}},
    };
    EXPECT_EQ(describe(Glossary::parse(text)), describe(expected));
    EXPECT_EQ(Glossary::parse(u"a = 1\r\nb = 2\r\n"_s), Glossary::parse(u"a = 1\nb = 2\n"_s));
}

TEST_F(GlossaryTest, TemplateHasSixCommentLines)
{
    const QString t = Glossary::userTemplate();
    EXPECT_EQ(t.count(u'\n'), 6);
    EXPECT_TRUE(t.endsWith(u'\n'));
    EXPECT_TRUE(t.startsWith(u"# Мой словарь Quillbay — названия и имена, которые нужно переводить по-своему.\n"_s));
    EXPECT_TRUE(t.endsWith(u"#\n# шелфнук = ShelfNook\n# фенларк = fenlark\n"_s));
    EXPECT_TRUE(Glossary::parse(t).isEmpty());
}

TEST_F(GlossaryTest, UserRulesTakeTheirPlaceByLength)
{
    const auto apply = [](const char16_t* text, const QString& file) { return Glossary::apply(QString::fromUtf16(text), Glossary::parse(file)); };
    // Same length as the built-in айфон: the built-in rule runs first and leaves nothing behind.
    EXPECT_EQ(apply(u"мой айфон", u"айфон = iPhone 15"_s), u"мой iPhone"_s);
    // Longer: runs first.
    EXPECT_EQ(apply(u"мой айфон пятнадцать", u"айфон пятнадцать = iPhone 15"_s), u"мой iPhone 15"_s);
    // A canonical name inserted earlier is text for the later rules.
    EXPECT_EQ(apply(u"новый айпад", u"ipad = iPad Pro"_s), u"новый iPad Pro"_s);
    // The canonical name is literal: no group references, no escapes.
    EXPECT_EQ(apply(u"кэш и кэша", u"кэш = Ca$h \\1 \\B $1 ${x} \\\\ $0"_s), u"Ca$h \\1 \\B $1 ${x} \\\\ $0 и Ca$h \\1 \\B $1 ${x} \\\\ $0"_s);
}

TEST_F(GlossaryTest, UserVariantsAreLiteral)
{
    const QString file = u"c++ = CPP\n"
                         u"a.b = DOT\n"
                         u".* = STAR\n"
                         u"[а-я]+ = CLASS\n"
                         u"(?i)x|y = ALT\n"
                         u"\\d = DIGIT\n"
                         u"(( = OPEN\n"_s;
    const QString text = u"c++ aXb a.b слово .* [а-я]+ (?i)x|y x 7 \\d (( end"_s;
    EXPECT_EQ(Glossary::apply(text, Glossary::parse(file)), u"CPP aXb DOT слово STAR CLASS ALT x 7 DIGIT OPEN end"_s);
}

TEST_F(GlossaryTest, UserFileIsReadOnEveryCall)
{
    const QString path = Glossary::userFile();
    EXPECT_EQ(path, Paths::dataHome() + u"/Quillbay/dictionary.txt"_s);
    EXPECT_TRUE(QDir(Paths::dataHome() + u"/Quillbay"_s).exists());
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(Glossary::userEntries(log).isEmpty());
    EXPECT_EQ(Glossary::apply(u"зайди в шмотку"_s, log), u"зайди в шмотку"_s);

    writeUserFile(u"шмотк = Shmotka\r\n# comment\r\n"_s.toUtf8());
    EXPECT_EQ(Glossary::apply(u"зайди в шмотку"_s, log), u"зайди в Shmotka"_s);
    writeUserFile(u"шмотк = Other\n"_s.toUtf8());
    EXPECT_EQ(Glossary::apply(u"зайди в шмотку"_s, log), u"зайди в Other"_s);

    writeUserFile("\xff\xfe broken = utf8\n"); // not UTF-8: no user rules
    EXPECT_TRUE(Glossary::userEntries(log).isEmpty());
    EXPECT_EQ(Glossary::apply(u"эпстор"_s, log), u"App Store"_s);
}

TEST_F(GlossaryTest, HugeAndBinaryFilesNeitherCrashNorHang)
{
    // About 5 MB of valid rules; one of them occurs in the text.
    QByteArray big;
    for (int i = 0; big.size() < 5'000'000; ++i)
        big += u"словечко%1 = Word%1\n"_s.arg(i).toUtf8();
    writeUserFile(big);
    EXPECT_GT(Glossary::userEntries(log).size(), 100'000);
    EXPECT_EQ(Glossary::apply(u"вот словечко777 и айфон"_s, log), u"вот Word777 и iPhone"_s);

    // Random bytes (almost surely not UTF-8), and random bytes made valid UTF-8.
    QByteArray noise(1 << 20, Qt::Uninitialized);
    QRandomGenerator rng(42);
    for (char& c : noise)
        c = char(rng.bounded(256));
    writeUserFile(noise);
    EXPECT_EQ(Glossary::apply(u"айфон"_s, log), u"iPhone"_s);
    writeUserFile(QString::fromUtf8(noise).toUtf8());
    EXPECT_EQ(Glossary::apply(u"айфон"_s, log), u"iPhone"_s);
}

TEST_F(GlossaryTest, PathologicalInputStaysLinear)
{
    // Long runs of separators between the words of a variant, and a variant of many words.
    QString gap;
    for (int i = 0; i < 50'000; ++i)
        gap += u" -"_s;
    EXPECT_EQ(Glossary::apply(u"эпл"_s + gap + u"стор"_s, QList<Glossary::Entry>{}), u"App Store"_s);
    QString many;
    for (int i = 0; i < 20'000; ++i)
        many += u"эпл "_s;
    EXPECT_EQ(Glossary::apply(many, QList<Glossary::Entry>{}).count(u"Apple"_s), 20'000);
    QString longVariant;
    for (int i = 0; i < 2'000; ++i)
        longVariant += u"эпл "_s;
    EXPECT_EQ(Glossary::apply(many + u"конец"_s, {{{u"X"_s, {longVariant.trimmed()}}}}), QString(u"X "_s.repeated(10) + u"конец"_s));
}

TEST_F(GlossaryTest, SkippingRulesChangesNoResult)
{
    const QList<Glossary::Entry> user = Glossary::parse(u"ёлк = Yolka\nσοφία = Sophia\nipad = iPad Pro\n-тест = DASH\nstraße = Street\n"_s);
    const QString texts[] = {
        u"ЁЛКИ и ёлке, ЭППЛ-стор, Эпл  Мьюзик, АЙПАДОМ"_s,
        u"ΣΟΦΊΑ, σοφία и СОФИЯ"_s,
        u"σοφίας ΣΟΦΊΑΣ"_s,
        u"слово-тест и -тест, STRASSE, Straße"_s,
        u"гугл плей, гуглплей, ГУГЛ-ПЛЕЙ-МАРКЕТ, плей маркетом"_s,
        u"и\u0306фон, айфон\u0301, 1айфон, айфон_"_s,
        u"макось и макос, мак ос, МАКОСИ"_s,
    };
    for (const QString& t : texts)
        EXPECT_EQ(Glossary::apply(t, user), glossaryReference(t, user)) << t.toStdString();

    // Random texts of variants, canonical names, endings and separators in random case.
    QStringList parts = {u"ы"_s, u"ами"_s, u"-"_s, u" "_s, u"  "_s, u"1"_s, u"x"_s, u", "_s, u"ить"_s};
    for (const auto* list : {&Glossary::builtIn(), &user}) {
        for (const auto& e : *list)
            parts << e.canonical << e.variants;
    }
    QRandomGenerator rng(7);
    for (int n = 0; n < 60; ++n) {
        QString t;
        for (int i = 0; i < 40; ++i) {
            QString part = parts[rng.bounded(int(parts.size()))];
            for (QChar& c : part)
                c = rng.bounded(3) == 0 ? c.toUpper() : c;
            t += part;
            if (rng.bounded(2))
                t += QLatin1Char(' ');
        }
        EXPECT_EQ(Glossary::apply(t, user), glossaryReference(t, user)) << t.toStdString();
    }
}

TEST_F(GlossaryTest, ConcurrentCallsCompileOnceAndAgree)
{
    // Variants no earlier test has compiled, first used by many threads at once.
    const QList<Glossary::Entry> user = Glossary::parse(u"параллельк = Parallel\nпотоковн = Threaded\nэпл стор пять = App Store 5\n"_s);
    const QString text = u"Параллельки и потоковное, эпл стор пять, в эпсторе, айфоны"_s;
    const QString expected = glossaryReference(text, user);
    QList<QFuture<QString>> runs;
    for (int i = 0; i < 16; ++i)
        runs << QtConcurrent::run([text, user] { return Glossary::apply(text, user); });
    for (auto& run : runs)
        EXPECT_EQ(run.result(), expected);
}

} // namespace


#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Runs fn, failing (and ending the program, which a hung call would keep alive) when it has
// not returned within `limit`: a freeze, not a speed target.
template <typename F>
auto withinOrAbort(std::chrono::seconds limit, const char* what, F fn)
{
    using R = decltype(fn());
    auto done = std::make_shared<std::promise<R>>();
    std::future<R> result = done->get_future();
    std::thread([done, fn] { done->set_value(fn()); }).detach();
    if (result.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "FAILED: %s did not return within %lld s\n", what, static_cast<long long>(limit.count()));
        std::fflush(stderr);
        ::_exit(1);
    }
    return result.get();
}


TEST_F(GlossaryTest, OverlappingWordsAndSeparatorsCostNoBacktracking)
{
    // Words made of separators backtrack in a regex engine: cubic time and more per start, until
    // the engine gives up on the whole text and leaves a real match behind unreplaced.
    const QList<Glossary::Entry> user = Glossary::parse(u"- - - z = H\n- - - - z = I\n"_s);
    const QString hyphens(4798, u'-');
    const auto [noMatch, match] = withinOrAbort(std::chrono::seconds(30), "the worst rule", [&] {
        return std::pair{Glossary::apply(hyphens + u"za"_s, user), Glossary::apply(hyphens + u"za - - - - z"_s, user)};
    });
    EXPECT_EQ(noMatch, hyphens + u"za"_s);
    EXPECT_TRUE(match == hyphens + u"za I"_s) << "the match after the hyphens was left: " << match.right(12).toStdString();
    EXPECT_EQ(Glossary::apply(hyphens + u"z"_s, user), u"I"_s);
    // The same shapes small enough for the plain reading.
    for (const QString& t : {QString(40, u'-') + u"za"_s, QString(40, u'-') + u"z"_s, u"-- -\t- z z- - -z -z-"_s, u"----x--z"_s})
        EXPECT_EQ(Glossary::apply(t, user), glossaryReference(t, user)) << t.toStdString();
}

// Texts and rules built from the characters where matchers go wrong: separators inside words,
// combining marks that fold to letters, many-to-one case folds, surrogate pairs, lone surrogates.
TEST_F(GlossaryTest, GeneratedTextAndRulesMatchThePlainReading)
{
    const QStringList alphabet = {
        u"-"_s, u" "_s, u"\t"_s, u"\u00A0"_s, u"\u180E"_s, u"\u3000"_s, u"\u0345"_s, u"\u0301"_s, u"ι"_s, u"Ι"_s, u"\u1FBE"_s,
        u"k"_s, u"K"_s, u"\u212A"_s, u"σ"_s, u"ς"_s, u"Σ"_s, u"s"_s, u"\u017F"_s, u"ß"_s, u"ẞ"_s, u"İ"_s, u"i"_s, u"ı"_s,
        u"б"_s, u"в"_s, u"Б"_s, u"ф"_s, u"о"_s, u"н"_s, u"а"_s, u"ами"_s, u"ов"_s, u"ё"_s, u"Ё"_s, u"е"_s, u"1"_s, u"٣"_s,
        u"x"_s, u"_"_s, u"."_s, u"😀"_s, u"𐐀"_s, u"𐐨"_s, u"a"_s, u"\u0483"_s, u"\r\n"_s, u"ǅ"_s, u"ǆ"_s, u"Ǆ"_s,
    };
    QRandomGenerator rng(11);
    const auto piece = [&](int maxParts) {
        QString s;
        const int n = 1 + rng.bounded(maxParts);
        for (int i = 0; i < n; ++i)
            s += alphabet[rng.bounded(int(alphabet.size()))];
        return s;
    };
    int compared = 0;
    for (int round = 0; round < 300; ++round) {
        QString file;
        for (int r = 0; r < 4; ++r)
            file += piece(5) + u" = R"_s + QString::number(r) + u'\n';
        file += u"бв = X\nф-ф = Y\nιx = Z\n"_s;
        const QList<Glossary::Entry> user = Glossary::parse(file);
        QString text = piece(40);
        if (round % 50 == 0)
            text += QChar(0xD800); // not UTF-16: the engine matches nothing
        if (round % 7 == 0)
            text = u"a\u0345бв \u0345x ιx ф - ф"_s + text;
        EXPECT_EQ(Glossary::apply(text, user), glossaryReference(text, user)) << "text " << text.toStdString() << "\nrules\n" << file.toStdString();
        ++compared;
    }
    EXPECT_EQ(compared, 300);
    // A canonical name with half a surrogate pair leaves a text the engine matches nothing in.
    const QList<Glossary::Entry> broken = {{u"a"_s + QChar(0xD800), {u"бв"_s}}, {u"Z"_s, {u"гд"_s}}};
    EXPECT_EQ(Glossary::apply(u"бв гд"_s, broken), glossaryReference(u"бв гд"_s, broken));
    // The reported case: U+0345 folds to a letter, yet is no letter before "бв".
    const QList<Glossary::Entry> bv = Glossary::parse(u"бв = X\n"_s);
    EXPECT_EQ(Glossary::apply(u"a\u0345бв"_s, bv), u"a\u0345X"_s);
    EXPECT_EQ(glossaryReference(u"a\u0345бв"_s, bv), u"a\u0345X"_s);
}

TEST_F(GlossaryTest, ManyUserRulesTakeThePreCheckAndAgree)
{
    // Past a few hundred rules the pre-check looks the starts of first words up in the text's
    // runs of folded characters; it must skip only rules that cannot match.
    QString file;
    for (int i = 0; i < 3000; ++i)
        file += u"слово%1 = W%1\n"_s.arg(i);
    file += u"\u0345x = GREEK\nSTRASSE = S1\nσοφία = Sophia\n-тест = DASH\nа б в = ABC\n"_s;
    const QList<Glossary::Entry> user = Glossary::parse(file);
    const QString texts[] = {
        u"вот слово17 и СЛОВО2999, слово3000, словО12ами"_s,
        u"ιx \u0345x ΙX"_s,
        u"strasse STRASSE ſtrasse"_s,
        u"ΣΟΦΊΑ σοφίας ΣΟΦΊΑΣ"_s,
        u"слово-тест и -тест А-Б-В а  б\tв"_s,
    };
    for (const QString& t : texts)
        EXPECT_EQ(Glossary::apply(t, user), glossaryReference(t, user)) << t.toStdString();
}

TEST_F(GlossaryTest, CharacterRelationsAreTheRegexEngines)
{
    const auto opts = QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption;
    QString all;
    for (char32_t c = 0; c < 0x110000; ++c) {
        if (c < 0xD800 || c > 0xDFFF)
            all.append(QString::fromUcs4(&c, 1));
    }
    // The two classes, over every code point.
    const std::pair<const char*, bool (*)(char32_t)> classes[] = {{"[\\p{L}\\p{N}]+", &Glossary::isWordChar}, {"[\\s-]+", &Glossary::isSeparatorChar}};
    for (const auto& [pattern, ours] : classes) {
        std::vector<bool> engine(0x110000);
        for (auto it = QRegularExpression(QString::fromLatin1(pattern), opts).globalMatch(all); it.hasNext();) {
            for (char32_t c : it.next().captured().toUcs4())
                engine[c] = true;
        }
        int differ = 0;
        for (char32_t c = 0; c < 0x110000; ++c) {
            if ((c < 0xD800 || c > 0xDFFF) && engine[c] != ours(c) && differ++ < 5)
                ADD_FAILURE() << pattern << " U+" << std::hex << uint(c);
        }
    }
    // Caseless equality: every character with a case relation in either table, against all of them.
    QString cased;
    for (char32_t c = 0; c < 0x110000; ++c) {
        if ((c < 0xD800 || c > 0xDFFF) && (Glossary::foldChar(c) != c || QChar::toUpper(c) != c || QChar::toLower(c) != c || QChar::toTitleCase(c) != c))
            cased.append(QString::fromUcs4(&c, 1));
    }
    int differ = 0;
    for (char32_t c : cased.toUcs4()) {
        const QRegularExpression re(u"\\x{%1}"_s.arg(uint(c), 0, 16), opts);
        std::vector<char32_t> engine;
        for (auto it = re.globalMatch(cased); it.hasNext();)
            engine.push_back(it.next().captured().toUcs4().at(0));
        std::vector<char32_t> ours;
        for (char32_t t : cased.toUcs4()) {
            if (Glossary::foldChar(t) == Glossary::foldChar(c))
                ours.push_back(t);
        }
        std::sort(engine.begin(), engine.end());
        std::sort(ours.begin(), ours.end());
        if (engine != ours && differ++ < 5)
            ADD_FAILURE() << "caseless U+" << std::hex << uint(c);
    }
}

TEST_F(GlossaryTest, ADictionaryThatCannotBeReadIsSkippedAndLoggedOnce)
{
    // A FIFO blocks an ordinary open until someone writes; a hung network home blocks for good.
    const QString path = Glossary::userFile();
    QFile::remove(path);
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    log.clear();
    const auto [first, second] = withinOrAbort(std::chrono::seconds(20), "apply with a FIFO dictionary", [this] {
        return std::pair{Glossary::apply(u"мой айфон"_s, log), Glossary::apply(u"эпстор"_s, log)};
    });
    EXPECT_EQ(first, u"мой iPhone"_s); // the built-in rules still apply
    EXPECT_EQ(second, u"App Store"_s);
    EXPECT_TRUE(Glossary::userEntries(log).isEmpty());
    EXPECT_EQ(log.lines().join(u'\n').count(u"dictionary skipped: "_s + path), 1) << log.lines().join(u'\n').toStdString();

    // A readable file again: its rules count at once, and a later fault is said again.
    QFile::remove(path);
    writeUserFile(u"шмотк = Shmotka\n"_s.toUtf8());
    EXPECT_EQ(Glossary::apply(u"шмотку"_s, log), u"Shmotka"_s);
    QFile::remove(path);
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    EXPECT_EQ(withinOrAbort(std::chrono::seconds(20), "apply with a FIFO dictionary", [this] { return Glossary::apply(u"шмотку"_s, log); }), u"шмотку"_s);
    EXPECT_EQ(log.lines().join(u'\n').count(u"dictionary skipped: "_s + path), 2) << log.lines().join(u'\n').toStdString();
    QFile::remove(path);
}

} // namespace

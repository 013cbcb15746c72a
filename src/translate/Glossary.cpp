#include "translate/Glossary.h"

#include "base/Paths.h"
#include "translate/Graphemes.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QStringDecoder>
#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// A larger file is read up to its last line break before this size: a dictionary is a few
// kilobytes, and a stray multi-gigabyte file must not take the memory of the machine.
constexpr qint64 kMaxFileBytes = 16 << 20;

// Compiled variants kept between calls. Built-in variants fill 120 places; past the bound a
// variant is prepared for the one call only, so a huge user file cannot grow the cache.
constexpr qsizetype kMaxCached = 4096;

// What one variant needs, built once and shared between calls and threads.
struct Prepared {
    QString pattern;
    int length = 0;        // user-perceived characters
    QString firstWord;     // case-folded, for the pre-check
    bool wordIsToken = false; // firstWord consists of letters and digits only

    std::once_flag compiled;
    QRegularExpression regex;

    const QRegularExpression& compiledRegex()
    {
        // Compiled (and JIT-compiled) once, before any thread matches with it.
        std::call_once(compiled, [this] {
            regex = QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
            regex.optimize();
        });
        return regex;
    }
};

bool isLetterOrDigit(char32_t c) { return QChar::isLetterOrNumber(c); }

// Simple case folding, one code point for one: the caseless matching of the regex engine
// relates exactly these pairs, so the pre-check never rules out a real match.
QString fold(const QString& s)
{
    QString out;
    out.reserve(s.size());
    for (char32_t c : s.toUcs4()) {
        const char32_t f = QChar::toCaseFolded(c);
        if (QChar::requiresSurrogates(f)) {
            out.append(QChar(QChar::highSurrogate(f)));
            out.append(QChar(QChar::lowSurrogate(f)));
        } else {
            out.append(QChar(char16_t(f)));
        }
    }
    return out;
}

// Every distinct maximal run of letters and digits of a folded text, sorted. A match of a
// variant whose first word is all letters and digits starts right after a non-letter (the
// look-behind), so the word must begin one of these runs.
std::vector<QString> tokens(const QString& folded)
{
    std::vector<QString> out;
    const QList<uint> cps = folded.toUcs4();
    qsizetype i = 0;
    while (i < cps.size()) {
        if (!isLetterOrDigit(cps[i])) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        while (i < cps.size() && isLetterOrDigit(cps[i]))
            ++i;
        out.push_back(QString::fromUcs4(reinterpret_cast<const char32_t*>(cps.constData() + start), i - start));
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// What the pre-check knows of the current text. After a replacement it only grows: the
// tokens of the inserted name are added and the old ones kept (a superset never skips a rule
// that could match), and the folded text is rebuilt only when a rule needs it.
struct TextIndex {
    const QString* text;
    QString folded;
    bool foldedStale = false;
    std::vector<QString> tokenList;

    explicit TextIndex(const QString& t) : text(&t), folded(fold(t)), tokenList(tokens(folded)) {}

    void replaced(const QString& inserted)
    {
        foldedStale = true;
        std::vector<QString> more = tokens(fold(inserted));
        tokenList.insert(tokenList.end(), more.begin(), more.end());
        std::sort(tokenList.begin(), tokenList.end());
        tokenList.erase(std::unique(tokenList.begin(), tokenList.end()), tokenList.end());
    }

    bool mayOccur(const Prepared& p)
    {
        if (p.firstWord.isEmpty())
            return true;
        if (!p.wordIsToken) {
            if (foldedStale) {
                folded = fold(*text);
                foldedStale = false;
            }
            return folded.contains(p.firstWord);
        }
        const auto it = std::lower_bound(tokenList.begin(), tokenList.end(), p.firstWord);
        return it != tokenList.end() && it->startsWith(p.firstWord);
    }
};

// Escapes every ASCII character with a meaning in patterns; other characters are literal after
// a backslash or alone in the engine's UTF mode, and stay readable.
QString escapeLiteral(const QString& word)
{
    QString out;
    out.reserve(word.size() * 2);
    for (QChar c : word) {
        const char16_t u = c.unicode();
        if (u == 0) {
            out += "\\x{0}"_L1;
        } else if (u < 0x80 && !c.isLetterOrNumber() && u != '_') {
            out += QLatin1Char('\\');
            out += c;
        } else {
            out += c;
        }
    }
    return out;
}

bool endsInConsonant(const QString& variant)
{
    static const QRegularExpression consonant(u"\\p{Cyrillic}[^аеёиоуыэюяАЕЁИОУЫЭЮЯ\\s]$"_s, QRegularExpression::UseUnicodePropertiesOption);
    return consonant.match(variant).hasMatch();
}

QStringList words(const QString& variant)
{
    return variant.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

std::shared_ptr<Prepared> build(const QString& variant)
{
    auto p = std::make_shared<Prepared>();
    p->pattern = Glossary::pattern(variant);
    p->length = Graphemes::count(variant);
    const QStringList w = words(variant);
    if (!w.isEmpty()) {
        p->firstWord = fold(w.first());
        const QList<uint> cps = p->firstWord.toUcs4();
        p->wordIsToken = std::all_of(cps.begin(), cps.end(), [](uint c) { return isLetterOrDigit(c); });
    }
    return p;
}

std::shared_ptr<Prepared> prepared(const QString& variant)
{
    static QMutex mutex;
    static QHash<QString, std::shared_ptr<Prepared>> cache;
    {
        QMutexLocker lock(&mutex);
        if (auto it = cache.constFind(variant); it != cache.constEnd())
            return it.value();
    }
    auto p = build(variant);
    QMutexLocker lock(&mutex);
    if (auto it = cache.constFind(variant); it != cache.constEnd())
        return it.value();
    if (cache.size() < kMaxCached)
        cache.insert(variant, p);
    return p;
}

// Replaces every match, left to right, by `canonical` taken as plain text.
QString replaceAll(const QString& text, const QRegularExpression& re, const QString& canonical, bool* changed)
{
    QRegularExpressionMatchIterator it = re.globalMatch(text);
    if (!it.hasNext()) {
        *changed = false;
        return text;
    }
    QString out;
    out.reserve(text.size());
    qsizetype last = 0;
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).mid(last, m.capturedStart() - last);
        out += canonical;
        last = m.capturedEnd();
    }
    out += QStringView(text).mid(last);
    *changed = true;
    return out;
}

bool isTrimmedAway(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QStringView trimmed(QStringView s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && isTrimmedAway(s[b]))
        ++b;
    while (e > b && isTrimmedAway(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}

struct PreparedRule {
    QString canonical;
    std::shared_ptr<Prepared> prepared;
};

std::vector<PreparedRule> preparedRules(const QList<Glossary::Entry>& user)
{
    std::vector<PreparedRule> out;
    for (const QList<Glossary::Entry>* list : {&Glossary::builtIn(), &user}) {
        for (const Glossary::Entry& e : *list) {
            for (const QString& v : e.variants)
                out.push_back({e.canonical, prepared(v)});
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const PreparedRule& a, const PreparedRule& b) { return a.prepared->length > b.prepared->length; });
    return out;
}

} // namespace

const QList<Glossary::Entry>& Glossary::builtIn()
{
    static const QList<Entry> table = {
        {u"App Store"_s, {u"эпстор"_s, u"эп стор"_s, u"эпп стор"_s, u"эппстор"_s, u"апстор"_s, u"ап стор"_s, u"аппстор"_s, u"апп стор"_s, u"эпл стор"_s, u"эппл стор"_s}},
        {u"Apple Music"_s, {u"эпл мьюзик"_s, u"эппл мьюзик"_s, u"эпл мьюзек"_s, u"эппл мюзик"_s, u"эпл мюзик"_s}},
        {u"Apple Watch"_s, {u"эпл вотч"_s, u"эппл вотч"_s, u"эпл воч"_s, u"эппл воч"_s, u"эпл ватч"_s, u"эппл ватч"_s}},
        {u"Apple Pay"_s, {u"эпл пэй"_s, u"эппл пэй"_s, u"эпл пей"_s, u"эппл пей"_s, u"эпл пай"_s, u"эппл пай"_s}},
        {u"Apple"_s, {u"эпл"_s, u"эппл"_s}},
        {u"iPhone"_s, {u"айфон"_s}},
        {u"iPad"_s, {u"айпад"_s, u"айпэд"_s}},
        {u"iMac"_s, {u"аймак"_s}},
        {u"MacBook"_s, {u"макбук"_s}},
        {u"macOS"_s, {u"макось"_s, u"макос"_s, u"мак ос"_s}},
        {u"iOS"_s, {u"иос"_s, u"айос"_s, u"ай ос"_s}},
        {u"iCloud"_s, {u"айклауд"_s}},
        {u"AirPods"_s, {u"эйрподс"_s, u"аирподс"_s, u"эирподс"_s, u"эйрподсы"_s, u"аирподсы"_s}},
        {u"AirDrop"_s, {u"эйрдроп"_s, u"аирдроп"_s}},
        {u"FaceTime"_s, {u"фейстайм"_s, u"фэйстайм"_s}},
        {u"Siri"_s, {u"сири"_s}},
        {u"Xcode"_s, {u"икскод"_s, u"экскод"_s, u"иксикод"_s}},
        {u"TestFlight"_s, {u"тестфлайт"_s, u"тест флайт"_s}},
        {u"Google Play"_s, {u"гугл плей"_s, u"гугл плэй"_s, u"плей маркет"_s, u"плеймаркет"_s, u"плей стор"_s, u"плейстор"_s}},
        {u"Google"_s, {u"гугл"_s}},
        {u"YouTube"_s, {u"ютуб"_s, u"ютьюб"_s, u"ютюб"_s}},
        {u"Telegram"_s, {u"телеграм"_s, u"телеграмм"_s}},
        {u"WhatsApp"_s, {u"вотсап"_s, u"ватсап"_s, u"вацап"_s, u"воцап"_s, u"вотсапп"_s, u"ватсапп"_s}},
        {u"Instagram"_s, {u"инстаграм"_s, u"инстаграмм"_s}},
        {u"TikTok"_s, {u"тикток"_s, u"тик ток"_s}},
        {u"Facebook"_s, {u"фейсбук"_s, u"фэйсбук"_s}},
        {u"Twitter"_s, {u"твиттер"_s, u"твитер"_s}},
        {u"Reddit"_s, {u"реддит"_s, u"редит"_s}},
        {u"Discord"_s, {u"дискорд"_s}},
        {u"Spotify"_s, {u"спотифай"_s}},
        {u"Netflix"_s, {u"нетфликс"_s}},
        {u"GitHub"_s, {u"гитхаб"_s, u"гит хаб"_s}},
        {u"ChatGPT"_s, {u"чатгпт"_s, u"чат гпт"_s, u"чат джипити"_s, u"чатджипити"_s}},
        {u"Claude"_s, {u"клод"_s}},
        {u"Figma"_s, {u"фигм"_s}},
        {u"Notion"_s, {u"ноушн"_s, u"ноушен"_s}},
        {u"Photoshop"_s, {u"фотошоп"_s}},
        {u"Windows"_s, {u"виндовс"_s, u"винд"_s}},
        {u"Microsoft"_s, {u"майкрософт"_s, u"микрософт"_s}},
        {u"LinkedIn"_s, {u"линкедин"_s, u"линкедын"_s}},
        {u"Pinterest"_s, {u"пинтерест"_s}},
        {u"Skype"_s, {u"скайп"_s}},
        {u"Viber"_s, {u"вайбер"_s}},
        {u"Steam"_s, {u"стим"_s}},
        {u"PlayStation"_s, {u"плейстейшн"_s, u"плэйстейшн"_s, u"плойк"_s}},
        {u"Xbox"_s, {u"иксбокс"_s}},
        {u"Safari"_s, {u"сафари"_s}},
        {u"Swift"_s, {u"свифт"_s}},
        {u"fenlark"_s, {u"фенларк"_s, u"фенлакр"_s, u"фен ларк"_s}},
        {u"ShelfNook"_s, {u"шелфнук"_s, u"шэлфнук"_s, u"шелф нук"_s}},
    };
    return table;
}

QString Glossary::endings()
{
    return u"(?:а|у|е|ом|ы|и|ов|ам|ами|ах|ой|ей|ю|я|ем|ям|ях|ями)?"_s;
}

QString Glossary::userFile()
{
    const QString folder = Paths::dataHome() + u"/Quillbay"_s;
    QDir().mkpath(folder);
    return folder + u"/dictionary.txt"_s;
}

QString Glossary::userTemplate()
{
    return u"# Мой словарь Quillbay — названия и имена, которые нужно переводить по-своему.\n"
           u"# Одна строка — одно правило: как пишу = как должно быть.\n"
           u"# Падежи учитываются сами: «шелфнук» сработает и для «в шелфнуке».\n"
           u"#\n"
           u"# шелфнук = ShelfNook\n"
           u"# фенларк = fenlark\n"_s;
}

QList<Glossary::Entry> Glossary::userEntries()
{
    QFile file(userFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.read(kMaxFileBytes + 1);
    if (bytes.size() > kMaxFileBytes) {
        bytes.truncate(kMaxFileBytes);
        const qsizetype lastBreak = std::max(bytes.lastIndexOf('\n'), bytes.lastIndexOf('\r'));
        bytes.truncate(std::max<qsizetype>(lastBreak, 0));
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return {};
    return parse(text);
}

QList<Glossary::Entry> Glossary::parse(const QString& text)
{
    QList<Entry> out;
    const QStringView all(text);
    qsizetype start = 0;
    while (start <= all.size()) {
        qsizetype end = start;
        while (end < all.size() && !isLineBreak(all[end]))
            ++end;
        const QStringView line = trimmed(all.mid(start, end - start));
        // A CR LF pair is one break; an empty line between them never arises.
        start = end + ((end + 1 < all.size() && all[end] == u'\r' && all[end + 1] == u'\n') ? 2 : 1);
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        const QStringView variant = trimmed(line.left(eq));
        const QStringView canonical = trimmed(line.mid(eq + 1));
        if (variant.isEmpty() || canonical.isEmpty())
            continue;
        out.append({canonical.toString(), {variant.toString()}});
    }
    return out;
}

QList<Glossary::Rule> Glossary::rules(const QList<Entry>& user)
{
    struct Flat { Rule rule; int length; };
    std::vector<Flat> flat;
    for (const QList<Entry>* list : {&builtIn(), &user}) {
        for (const Entry& e : *list) {
            for (const QString& v : e.variants)
                flat.push_back({{e.canonical, v}, prepared(v)->length});
        }
    }
    std::stable_sort(flat.begin(), flat.end(), [](const Flat& a, const Flat& b) { return a.length > b.length; });
    QList<Rule> out;
    out.reserve(qsizetype(flat.size()));
    for (const Flat& f : flat)
        out.append(f.rule);
    return out;
}

QString Glossary::pattern(const QString& variant)
{
    QStringList escaped;
    for (const QString& w : words(variant))
        escaped.append(escapeLiteral(w));
    QString p = u"(?<![\\p{L}\\p{N}])"_s + escaped.join(u"[\\s-]*"_s);
    if (endsInConsonant(variant))
        p += endings();
    p += u"(?![\\p{L}\\p{N}])"_s;
    return p;
}

QString Glossary::apply(const QString& text, const std::optional<QList<Entry>>& user)
{
    const QList<Entry> userList = user ? *user : userEntries();
    const std::vector<PreparedRule> all = preparedRules(userList);
    if (all.empty())
        return text;

    // Most rules cannot match a given text at all; a literal look-up of the first word decides
    // that without running the regex, and is redone only when a replacement changed the text.
    QString current = text;
    TextIndex index(current);
    for (const PreparedRule& rule : all) {
        if (!index.mayOccur(*rule.prepared))
            continue;
        const QRegularExpression& re = rule.prepared->compiledRegex();
        if (!re.isValid())
            continue;
        bool changed = false;
        current = replaceAll(current, re, rule.canonical, &changed);
        if (changed)
            index.replaced(rule.canonical);
    }
    return current;
}

#include "translate/Glossary.h"

#include "base/Graphemes.h"
#include "base/Log.h"
#include "base/Paths.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A larger file is read up to its last line break before this size: a dictionary is a few
// kilobytes, and a stray multi-gigabyte file must not take the memory of the machine.
constexpr qint64 kMaxFileBytes = 16 << 20;

// --- the regex engine's view of characters -------------------------------------------------
// The rules are read as the patterns pattern() gives, matched case-insensitively with Unicode
// properties. Matching them here instead of in the regex engine keeps the cost linear in the
// text (a backtracking engine takes cubic time on "- - - z" against a run of hyphens); these
// three relations are the engine's own, checked over every code point in the tests.

enum : uint8_t { kWord = 1, kSeparator = 2 };

// [\p{L}\p{N}]
bool isWordChar(char32_t c) { return QChar::isLetterOrNumber(c); }
// [\s-]: the engine counts U+180E MONGOLIAN VOWEL SEPARATOR as white space, Qt does not.
bool isSeparatorChar(char32_t c) { return c == u'-' || c == 0x180E || QChar::isSpace(c); }
// Caseless equality is equality of simple case folding, one code point for one.
char32_t fold(char32_t c) { return QChar::toCaseFolded(c); }

// A text as the matcher walks it: one slot per code point.
struct Subject {
    std::vector<char32_t> folded;
    std::vector<uint8_t> flags;
    std::vector<qsizetype> offset; // UTF-16 offset of each code point, and the text's size last

    // False for text that is not valid UTF-16: the engine matches nothing in such a text.
    bool assign(QStringView text)
    {
        folded.clear();
        flags.clear();
        offset.clear();
        const qsizetype n = text.size();
        for (qsizetype i = 0; i < n; ++i) {
            char32_t c = text[i].unicode();
            const qsizetype at = i;
            if (QChar::isSurrogate(c)) {
                if (!QChar::isHighSurrogate(c) || i + 1 >= n || !text[i + 1].isLowSurrogate())
                    return false;
                c = QChar::surrogateToUcs4(char16_t(c), text[++i].unicode());
            }
            if (c < 0x80) {
                // ASCII, most of any text: the same answers as below without the tables.
                const bool upper = c >= 'A' && c <= 'Z';
                const bool word = upper || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
                const bool separator = c == '-' || c == ' ' || (c >= 0x09 && c <= 0x0D);
                folded.push_back(upper ? c + 32 : c);
                flags.push_back(uint8_t((word ? kWord : 0) | (separator ? kSeparator : 0)));
            } else {
                folded.push_back(fold(c));
                flags.push_back(uint8_t((isWordChar(c) ? kWord : 0) | (isSeparatorChar(c) ? kSeparator : 0)));
            }
            offset.push_back(at);
        }
        offset.push_back(n);
        return true;
    }
    int size() const { return int(folded.size()); }
};

bool validUtf16(QStringView s)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (!s[i].isSurrogate())
            continue;
        if (!s[i].isHighSurrogate() || i + 1 >= s.size() || !s[i + 1].isLowSurrogate())
            return false;
        ++i;
    }
    return true;
}

QStringList words(const QString& variant)
{
    return variant.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

bool endsInConsonant(const QString& variant)
{
    static const QRegularExpression consonant(u"\\p{Cyrillic}[^аеёиоуыэюяАЕЁИОУЫЭЮЯ\\s]$"_s, QRegularExpression::UseUnicodePropertiesOption);
    return consonant.match(variant).hasMatch();
}

const char16_t* const kEndings[] = {u"а", u"у", u"е", u"ом", u"ы", u"и", u"ов", u"ам", u"ами",
                                    u"ах", u"ой", u"ей", u"ю", u"я", u"ем", u"ям", u"ях", u"ями"};

// One rule's pattern as a program for a Pike machine: every thread position is kept once per
// text position, in the order a backtracking engine would try them, so the leftmost match with
// the engine's own preferences comes out in time proportional to text × pattern.
struct Program {
    enum Op : uint8_t { Char, Separator, Split, Jump, NotBeforeWord, Match };
    struct Inst {
        Op op;
        char32_t c = 0;
        int x = 0, y = 0;
    };
    std::vector<Inst> code; // code[0] is the first character; the look-behind is checked at the start
    bool valid = false;

    int push(Op op, char32_t c = 0, int x = 0, int y = 0)
    {
        code.push_back({op, c, x, y});
        return int(code.size()) - 1;
    }
    void literal(QStringView s)
    {
        for (char32_t c : s.toUcs4())
            push(Char, fold(c));
    }

    explicit Program(const QString& variant)
    {
        const QStringList w = words(variant);
        if (w.isEmpty())
            return;
        for (const QString& word : w) {
            if (!validUtf16(word))
                return; // the pattern would not compile
        }
        for (qsizetype i = 0; i < w.size(); ++i) {
            if (i > 0) {
                // [\s-]* before the word, greedy.
                const int loop = int(code.size());
                push(Split, 0, loop + 1, loop + 3);
                push(Separator);
                push(Jump, 0, loop);
            }
            literal(w[i]);
        }
        if (endsInConsonant(variant)) {
            // (?:а|у|…|ями)? : the group before skipping it, the alternatives in order.
            const int outer = push(Split);
            std::vector<int> jumps;
            const int n = int(std::size(kEndings));
            for (int j = 0; j < n; ++j) {
                const int split = j + 1 < n ? push(Split) : -1;
                if (split >= 0)
                    code[split].x = split + 1;
                literal(QStringView(kEndings[j]));
                jumps.push_back(push(Jump));
                if (split >= 0)
                    code[split].y = int(code.size());
            }
            const int after = int(code.size());
            code[outer].x = outer + 1;
            code[outer].y = after;
            for (int j : jumps)
                code[j].x = after;
        }
        push(NotBeforeWord);
        push(Match);
        valid = true;
    }
};

class Machine {
public:
    Machine(const Program& p, const Subject& s) : p_(p), s_(s), mark_(p.code.size(), 0) {}

    // The leftmost match at or after `from`, as code point indexes [start, end).
    std::optional<std::pair<int, int>> search(int from)
    {
        const int n = s_.size();
        const char32_t first = p_.code[0].c;
        std::optional<std::pair<int, int>> best;
        cur_.clear();
        for (int pos = from; pos <= n; ++pos) {
            if (cur_.empty()) {
                if (best)
                    break;
                // Nothing alive: go straight to the next place a match can begin.
                while (pos < n && !canStart(pos, first))
                    ++pos;
                if (pos >= n)
                    break;
            }
            ++gen_;
            if (!best && pos < n && canStart(pos, first))
                add(cur_, 0, pos, pos); // lowest priority: after every thread already alive
            ++gen_;
            next_.clear();
            for (const Thread& t : cur_) {
                const Program::Inst& i = p_.code[t.pc];
                if (i.op == Program::Match) {
                    best = std::pair{t.start, pos};
                    break; // the threads after this one are tried later by the engine
                }
                if (pos < n && ((i.op == Program::Char && s_.folded[pos] == i.c) || (i.op == Program::Separator && (s_.flags[pos] & kSeparator))))
                    add(next_, t.pc + 1, pos + 1, t.start);
            }
            std::swap(cur_, next_);
        }
        return best;
    }

private:
    struct Thread {
        int pc;
        int start;
    };

    bool canStart(int pos, char32_t first) const
    {
        return s_.folded[pos] == first && (pos == 0 || !(s_.flags[pos - 1] & kWord));
    }

    // Follows jumps, splits and the look-ahead at `pos`, in priority order.
    void add(std::vector<Thread>& list, int pc, int pos, int start)
    {
        if (mark_[pc] == gen_)
            return;
        mark_[pc] = gen_;
        const Program::Inst& i = p_.code[pc];
        switch (i.op) {
        case Program::Jump:
            add(list, i.x, pos, start);
            return;
        case Program::Split:
            add(list, i.x, pos, start);
            add(list, i.y, pos, start);
            return;
        case Program::NotBeforeWord:
            if (pos < s_.size() && (s_.flags[pos] & kWord))
                return;
            add(list, pc + 1, pos, start);
            return;
        default:
            list.push_back({pc, start});
        }
    }

    const Program& p_;
    const Subject& s_;
    std::vector<quint64> mark_;
    quint64 gen_ = 0;
    std::vector<Thread> cur_, next_;
};

// --- the pre-check ---------------------------------------------------------------------------
// A rule can only match where the folded start of its first word occurs. The text's folded
// runs of one to four code points go into a bit set (a collision only keeps a rule), so a rule
// is skipped only when its start occurs nowhere: the pre-check never changes a result.

constexpr int kGram = 4;

quint64 gramHash(const char32_t* c, int len)
{
    quint64 h = 0x9E3779B97F4A7C15ull * quint64(len + 1);
    for (int i = 0; i < len; ++i)
        h = (h ^ c[i]) * 0x100000001B3ull + (h >> 29);
    return h ^ (h >> 31);
}

// Folds shared with a character that is no letter or digit (ι with U+0345 COMBINING GREEK
// YPOGEGRAMMENI): a first word with such a character may match where no word begins.
bool foldIsPure(char32_t f)
{
    static const std::vector<char32_t> impure = [] {
        std::vector<char32_t> out;
        for (char32_t c = 0; c < 0x110000; ++c) {
            if ((c < 0xD800 || c > 0xDFFF) && !isWordChar(c) && fold(c) != c)
                out.push_back(fold(c));
        }
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }();
    return !std::binary_search(impure.begin(), impure.end(), f);
}

// What the pre-check knows of a variant's first word.
quint64 extend(quint64 h, char32_t c) { return (h ^ c) * 0x100000001B3ull + 0x9E3779B97F4A7C15ull; }
quint64 finish(quint64 h) { return (h ^ (h >> 29)) * 0xBF58476D1CE4E5B9ull ^ (h >> 32); }

struct FirstWord {
    quint64 key = 0;     // hash of its first (up to four) folded code points
    quint64 whole = 0;   // hash of all its folded code points, as a run's prefixes are hashed
    QString folded;      // the whole word folded
    bool plain = false;  // every character a letter or digit whose whole case class is too
};

FirstWord firstWord(const QString& variant)
{
    FirstWord out;
    // The first word of words(variant), without building the others.
    const QString lower = variant.toLower();
    qsizetype b = 0;
    while (b < lower.size() && lower[b] == u' ')
        ++b;
    qsizetype e = b;
    while (e < lower.size() && lower[e] != u' ')
        ++e;
    if (b == e)
        return out;
    char32_t c[kGram];
    int len = 0;
    quint64 h = 0;
    out.plain = true;
    out.folded.reserve(e - b);
    for (qsizetype i = b; i < e; ++i) {
        char32_t cp = lower[i].unicode();
        if (QChar::isHighSurrogate(cp) && i + 1 < e && lower[i + 1].isLowSurrogate())
            cp = QChar::surrogateToUcs4(char16_t(cp), lower[++i].unicode());
        const char32_t f = fold(cp);
        if (len < kGram)
            c[len++] = f;
        h = extend(h, f);
        out.plain = out.plain && isWordChar(cp) && isWordChar(f) && foldIsPure(f);
        if (QChar::requiresSurrogates(f)) {
            out.folded += QChar(QChar::highSurrogate(f));
            out.folded += QChar(QChar::lowSurrogate(f));
        } else {
            out.folded += QChar(char16_t(f));
        }
    }
    out.key = gramHash(c, len);
    out.whole = finish(h);
    return out;
}

class GramSet {
public:
    // Empty, with room for about `entries` entries at a low rate of collisions.
    void size(qsizetype entries)
    {
        const quint64 want = std::clamp<quint64>(std::bit_ceil(quint64(entries) * 16 + 1), 1u << 12, 1u << 26);
        bits_.assign(size_t(want / 64), 0);
        mask_ = want - 1;
    }
    void assign(const Subject& s)
    {
        size(qsizetype(s.size()) * kGram);
        for (int i = 0; i < s.size(); ++i) {
            for (int len = 1; len <= kGram && i + len <= s.size(); ++len)
                set(gramHash(s.folded.data() + i, len));
        }
    }
    bool mayContain(quint64 h) const { return bits_[(h & mask_) >> 6] >> (h & 63) & 1; }
    void set(quint64 h) { bits_[(h & mask_) >> 6] |= quint64(1) << (h & 63); }

private:
    std::vector<quint64> bits_;
    quint64 mask_ = 0;
};

// --- rules -----------------------------------------------------------------------------------

// Grapheme clusters, with a fast way through the Latin and Cyrillic letters most variants use.
int graphemes(QStringView s)
{
    const bool simple = std::all_of(s.begin(), s.end(), [](QChar ch) {
        const char16_t u = ch.unicode();
        return (u >= 0x20 && u < 0x7F) || (u >= 0xA0 && u < 0x300) || (u >= 0x400 && u < 0x483) || (u >= 0x48A && u < 0x530);
    });
    return simple ? int(s.size()) : Graphemes::count(s);
}

struct PreparedRule {
    QString canonical; // implicitly shared with the entry it came from
    QString variant;
    FirstWord first;
    int length = 0;
};

std::vector<PreparedRule> prepareRules(const QList<Glossary::Entry>& user)
{
    std::vector<PreparedRule> out;
    for (const QList<Glossary::Entry>* list : {&Glossary::builtIn(), &user}) {
        for (const Glossary::Entry& e : *list) {
            for (const QString& v : e.variants)
                out.push_back({e.canonical, v, firstWord(v), graphemes(v)});
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const PreparedRule& a, const PreparedRule& b) { return a.length > b.length; });
    return out;
}

// Replaces every match, left to right, by the canonical name taken as plain text.
bool replaceAll(QString& text, const Subject& s, const Program& p, const QString& canonical)
{
    Machine m(p, s);
    QString out;
    int last = 0;
    bool any = false;
    for (int from = 0; from < s.size();) {
        const auto match = m.search(from);
        if (!match)
            break;
        if (!any)
            out.reserve(text.size());
        any = true;
        out += QStringView(text).mid(s.offset[last], s.offset[match->first] - s.offset[last]);
        out += canonical;
        last = match->second;
        from = match->second; // never empty: every word has a character
    }
    if (!any)
        return false;
    out += QStringView(text).mid(s.offset[last]);
    text = std::move(out);
    return true;
}

// The pre-check. A match begins where no letter or digit precedes it; when the
// first word holds only letters and digits that fold only with letters and digits, that is the
// start of a maximal run of them, which the word's fold then begins. Other first words are
// looked up in the runs of folded characters.
class TextIndex {
public:
    void assign(const Subject& s)
    {
        subject_ = &s;
        gramsStale_ = true;
        prefixes_.size(s.size());
        for (int i = 0; i < s.size();) {
            if (!(s.flags[i] & kWord)) {
                ++i;
                continue;
            }
            quint64 h = 0;
            for (; i < s.size() && (s.flags[i] & kWord); ++i) {
                h = extend(h, s.folded[i]);
                prefixes_.set(finish(h)); // every prefix of the run
            }
        }
    }

    // A collision only keeps a rule.
    bool mayMatch(const FirstWord& w)
    {
        if (w.plain)
            return prefixes_.mayContain(w.whole);
        if (gramsStale_) {
            grams_.assign(*subject_); // only when a rule needs them: the built-in ones never do
            gramsStale_ = false;
        }
        return grams_.mayContain(w.key);
    }

private:
    const Subject* subject_ = nullptr;
    bool gramsStale_ = true;
    GramSet prefixes_;
    GramSet grams_;
};

QString applyRules(const QString& text, const std::vector<PreparedRule>& rules)
{
    if (rules.empty())
        return text;
    Subject subject;
    if (!subject.assign(text))
        return text;
    // Most rules cannot match a given text at all: the index rules them out without a scan.
    TextIndex index;
    index.assign(subject);
    QString current = text;
    for (const PreparedRule& rule : rules) {
        if (!index.mayMatch(rule.first))
            continue;
        const Program program(rule.variant);
        if (!program.valid)
            continue;
        if (rule.variant.size() > 4096 && !QRegularExpression(Glossary::pattern(rule.variant)).isValid())
            continue; // beyond what the engine compiles
        if (replaceAll(current, subject, program, rule.canonical)) {
            if (!subject.assign(current))
                return current; // a name with half a surrogate pair: the engine matches nothing more
            index.assign(subject);
        }
    }
    return current;
}

// --- reading the user's file -----------------------------------------------------------------

// A file on a hung network share blocks in the kernel for as long as the share hangs, and a
// FIFO until someone writes to it. The read runs on a thread of its own that may be left
// behind; while one is left behind, later reads do not start another.
constexpr auto kReadDeadline = 500ms;
std::atomic<int> strandedReads{0};

struct ReadResult {
    enum Status { ok, missing, unreadable, notRegular, timedOut } status = missing;
    QByteArray bytes;
};

ReadResult readFile(const QString& path)
{
    ReadResult r;
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        r.status = errno == ENOENT || errno == ENOTDIR ? ReadResult::missing : ReadResult::unreadable;
        return r;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        r.status = ReadResult::notRegular;
        return r;
    }
    QByteArray bytes;
    bytes.resize(qsizetype(std::min<qint64>(std::max<qint64>(st.st_size, 0), kMaxFileBytes) + 1));
    qsizetype got = 0;
    while (got <= kMaxFileBytes) {
        if (got == bytes.size())
            bytes.resize(std::min<qsizetype>(bytes.size() * 2 + 4096, kMaxFileBytes + 1));
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            r.status = ReadResult::unreadable;
            return r;
        }
        if (n == 0)
            break;
        got += n;
    }
    ::close(fd);
    bytes.truncate(got);
    r.status = ReadResult::ok;
    r.bytes = std::move(bytes);
    return r;
}

ReadResult readWithDeadline(const QString& path)
{
    if (strandedReads.load() > 0)
        return {ReadResult::timedOut, {}};
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        bool abandoned = false;
        ReadResult result;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, path] {
        ReadResult r = readFile(path);
        std::lock_guard lock(shared->mutex);
        shared->result = std::move(r);
        shared->finished = true;
        if (shared->abandoned)
            strandedReads.fetch_sub(1);
        shared->done.notify_all();
    }).detach();
    std::unique_lock lock(shared->mutex);
    if (!shared->done.wait_for(lock, kReadDeadline, [&] { return shared->finished; })) {
        shared->abandoned = true;
        strandedReads.fetch_add(1);
        return {ReadResult::timedOut, {}};
    }
    return std::move(shared->result);
}

// One log line per kind of trouble, not one per translation; said again after a good read.
void noteRead(Log& log, const QString& path, ReadResult::Status status)
{
    static QMutex mutex;
    static ReadResult::Status lastLogged = ReadResult::ok;
    QMutexLocker lock(&mutex);
    if (status == ReadResult::ok || status == ReadResult::missing || status == ReadResult::unreadable) {
        lastLogged = ReadResult::ok;
        return;
    }
    if (status == lastLogged)
        return;
    lastLogged = status;
    if (status == ReadResult::timedOut)
        log.write(u"dictionary skipped: %1 was not read within %2 s"_s.arg(path).arg(std::chrono::duration<double>(kReadDeadline).count()));
    else
        log.write(u"dictionary skipped: %1 is not a regular file"_s.arg(path));
}

// The file's bytes, up to the last line break before the size limit; absent when unreadable.
std::optional<QByteArray> userBytes(Log& log)
{
    const QString path = Glossary::userFile();
    if (path.isEmpty())
        return std::nullopt;
    ReadResult r = readWithDeadline(path);
    noteRead(log, path, r.status);
    if (r.status != ReadResult::ok)
        return std::nullopt;
    QByteArray bytes = std::move(r.bytes);
    if (bytes.size() > kMaxFileBytes) {
        bytes.truncate(kMaxFileBytes);
        const qsizetype lastBreak = std::max(bytes.lastIndexOf('\n'), bytes.lastIndexOf('\r'));
        bytes.truncate(std::max<qsizetype>(lastBreak, 0));
    }
    return bytes;
}

std::optional<QList<Glossary::Entry>> decodeEntries(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return Glossary::parse(text);
}

// The prepared rules of the file as last read: a large dictionary is parsed and sorted once,
// not at every translation, and any change to its bytes is seen at the next one.
struct FileRules {
    QByteArray bytes;
    bool present = false;
    std::vector<PreparedRule> rules;
};

std::shared_ptr<const FileRules> rulesOfFile(Log& log)
{
    static QMutex mutex;
    static std::shared_ptr<const FileRules> last;
    const std::optional<QByteArray> bytes = userBytes(log);
    {
        QMutexLocker lock(&mutex);
        if (last && last->present == bytes.has_value() && (!bytes || last->bytes == *bytes))
            return last;
    }
    auto made = std::make_shared<FileRules>();
    made->present = bytes.has_value();
    if (bytes)
        made->bytes = *bytes;
    const std::optional<QList<Glossary::Entry>> entries = bytes ? decodeEntries(*bytes) : std::nullopt;
    made->rules = prepareRules(entries.value_or(QList<Glossary::Entry>{}));
    QMutexLocker lock(&mutex);
    last = made;
    return made;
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
    const QString data = Paths::dataHome();
    if (data.isEmpty())
        return {}; // no home folder: nothing is created, nothing is read
    const QString folder = data + u"/Quillbay"_s;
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

std::chrono::milliseconds Glossary::readDeadline()
{
    return kReadDeadline;
}

QList<Glossary::Entry> Glossary::userEntries(Log& log)
{
    const std::optional<QByteArray> bytes = userBytes(log);
    if (!bytes)
        return {};
    return decodeEntries(*bytes).value_or(QList<Entry>{});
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
    QList<Rule> out;
    for (const PreparedRule& r : prepareRules(user))
        out.append({r.canonical, r.variant});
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

bool Glossary::isWordChar(char32_t c) { return ::isWordChar(c); }
bool Glossary::isSeparatorChar(char32_t c) { return ::isSeparatorChar(c); }
char32_t Glossary::foldChar(char32_t c) { return fold(c); }

QString Glossary::apply(const QString& text, const QList<Entry>& user)
{
    return applyRules(text, prepareRules(user));
}

QString Glossary::apply(const QString& text, Log& log)
{
    const std::shared_ptr<const FileRules> file = rulesOfFile(log);
    return applyRules(text, file->rules);
}

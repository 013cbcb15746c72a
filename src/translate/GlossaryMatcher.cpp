#include "translate/GlossaryMatcher.h"

#include "translate/GlossaryText.h"

#include <QRegularExpression>
#include <QStringList>

#include <optional>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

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

// Every thread position is kept once per text position, in the order a backtracking engine would
// try them.
class GlossaryMatcher::Machine {
public:
    Machine(const GlossaryMatcher& p, const GlossaryText& s) : p_(p), s_(s), mark_(p.code_.size(), 0) {}

    // The leftmost match at or after `from`, as code point indexes [start, end).
    std::optional<std::pair<int, int>> search(int from)
    {
        const int n = s_.size();
        const char32_t first = p_.code_[0].c;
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
                const Inst& i = p_.code_[t.pc];
                if (i.op == Match) {
                    best = std::pair{t.start, pos};
                    break; // the threads after this one are tried later by the engine
                }
                if (pos < n && ((i.op == Char && s_.folded[pos] == i.c) || (i.op == Separator && (s_.flags[pos] & GlossaryText::kSeparator))))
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
        return s_.folded[pos] == first && (pos == 0 || !(s_.flags[pos - 1] & GlossaryText::kWord));
    }

    // Follows jumps, splits and the look-ahead at `pos`, in priority order.
    void add(std::vector<Thread>& list, int pc, int pos, int start)
    {
        if (mark_[pc] == gen_)
            return;
        mark_[pc] = gen_;
        const Inst& i = p_.code_[pc];
        switch (i.op) {
        case Jump:
            add(list, i.x, pos, start);
            return;
        case Split:
            add(list, i.x, pos, start);
            add(list, i.y, pos, start);
            return;
        case NotBeforeWord:
            if (pos < s_.size() && (s_.flags[pos] & GlossaryText::kWord))
                return;
            add(list, pc + 1, pos, start);
            return;
        default:
            list.push_back({pc, start});
        }
    }

    const GlossaryMatcher& p_;
    const GlossaryText& s_;
    std::vector<quint64> mark_;
    quint64 gen_ = 0;
    std::vector<Thread> cur_, next_;
};

int GlossaryMatcher::push(Op op, char32_t c, int x, int y)
{
    code_.push_back({op, c, x, y});
    return int(code_.size()) - 1;
}

void GlossaryMatcher::literal(QStringView s)
{
    for (char32_t c : s.toUcs4())
        push(Char, GlossaryText::fold(c));
}

GlossaryMatcher::GlossaryMatcher(const QString& variant)
{
    const QStringList w = words(variant);
    if (w.isEmpty())
        return;
    for (const QString& word : w) {
        if (!GlossaryText::validUtf16(word))
            return; // the pattern would not compile
    }
    for (qsizetype i = 0; i < w.size(); ++i) {
        if (i > 0) {
            // [\s-]* before the word, greedy.
            const int loop = int(code_.size());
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
                code_[split].x = split + 1;
            literal(QStringView(kEndings[j]));
            jumps.push_back(push(Jump));
            if (split >= 0)
                code_[split].y = int(code_.size());
        }
        const int after = int(code_.size());
        code_[outer].x = outer + 1;
        code_[outer].y = after;
        for (int j : jumps)
            code_[j].x = after;
    }
    push(NotBeforeWord);
    push(Match);
    valid_ = true;
}

bool GlossaryMatcher::replaceAll(QString& text, const GlossaryText& s, const QString& canonical) const
{
    Machine m(*this, s);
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

QString GlossaryMatcher::pattern(const QString& variant)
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

QString GlossaryMatcher::endings()
{
    return u"(?:а|у|е|ом|ы|и|ов|ам|ами|ах|ой|ей|ю|я|ем|ям|ях|ями)?"_s;
}

/*
 * Hashes a variant's first word and the text to be searched, so that a rule whose first word is
 * not there is ruled out by a bit lookup. firstWord() and assign() must fold and hash alike, or a
 * rule that does match would be ruled out. assign() comes before mayMatch(), which may fill the
 * second set and so changes the index: calls on one index must not overlap.
 */
#include "translate/GlossaryIndex.h"

#include "translate/GlossaryText.h"

#include <algorithm>
#include <bit>

namespace {

constexpr int kGram = 4;

// The length seeds the hash, so a gram and a longer one beginning with it start from different
// states.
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
    // Built once, on the first call, from every code point but the surrogates; sorted for the
    // binary search below.
    static const std::vector<char32_t> impure = [] {
        std::vector<char32_t> out;
        for (char32_t c = 0; c < 0x110000; ++c) {
            if ((c < 0xD800 || c > 0xDFFF) && !GlossaryText::isWordChar(c) && GlossaryText::fold(c) != c)
                out.push_back(GlossaryText::fold(c));
        }
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }();
    return !std::binary_search(impure.begin(), impure.end(), f);
}

// extend() carries the running state and finish() mixes a copy, so one pass hashes every prefix of
// a run.
quint64 extend(quint64 h, char32_t c) { return (h ^ c) * 0x100000001B3ull + 0x9E3779B97F4A7C15ull; }
quint64 finish(quint64 h) { return (h ^ (h >> 29)) * 0xBF58476D1CE4E5B9ull ^ (h >> 32); }

} // namespace

GlossaryIndex::FirstWord GlossaryIndex::firstWord(const QString& variant)
{
    FirstWord out;
    // The first of the matcher's words, without building the others.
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
        const char32_t f = GlossaryText::fold(cp);
        if (len < kGram)
            c[len++] = f;
        h = extend(h, f);
        out.plain = out.plain && GlossaryText::isWordChar(cp) && GlossaryText::isWordChar(f) && foldIsPure(f);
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

void GlossaryIndex::GramSet::size(qsizetype entries)
{
    // Sixteen bits per entry, rounded up to a power of two so that a mask picks the bit: 1000
    // entries ask for 16001 and get 16384. The upper bound is 8 MiB; beyond it, longer texts only
    // collide more.
    const quint64 want = std::clamp<quint64>(std::bit_ceil(quint64(entries) * 16 + 1), 1u << 12, 1u << 26);
    bits_.assign(size_t(want / 64), 0);
    mask_ = want - 1;
}

void GlossaryIndex::GramSet::assign(const GlossaryText& s)
{
    size(qsizetype(s.size()) * kGram);
    for (int i = 0; i < s.size(); ++i) {
        for (int len = 1; len <= kGram && i + len <= s.size(); ++len)
            set(gramHash(s.folded.data() + i, len));
    }
}

void GlossaryIndex::assign(const GlossaryText& s)
{
    subject_ = &s;
    gramsStale_ = true;
    prefixes_.size(s.size());
    for (int i = 0; i < s.size();) {
        if (!(s.flags[i] & GlossaryText::kWord)) {
            ++i;
            continue;
        }
        // A variant may end inside a run, before a case ending: шелфнуке also stores the hash of
        // шелфнук, which keeps that rule.
        quint64 h = 0;
        for (; i < s.size() && (s.flags[i] & GlossaryText::kWord); ++i) {
            h = extend(h, s.folded[i]);
            prefixes_.set(finish(h)); // every prefix of the run
        }
    }
}

bool GlossaryIndex::mayMatch(const FirstWord& w)
{
    if (w.plain)
        return prefixes_.mayContain(w.whole);
    if (gramsStale_) {
        grams_.assign(*subject_); // only when a rule needs them: the built-in ones never do
        gramsStale_ = false;
    }
    // Only the first four code points are compared here, so a longer word differing after them is
    // still kept.
    return grams_.mayContain(w.key);
}

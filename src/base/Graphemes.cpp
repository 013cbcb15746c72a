#include "base/Graphemes.h"

#include <memory>
#include <unicode/ubrk.h>

// ICU's character iterator, not QTextBoundaryFinder: Qt 6.4 breaks after every UTF-16 unit
// (splitting surrogate pairs and emoji sequences) once Thai, Tibetan, Khmer, Myanmar or an
// Indic script occurs in the text.
namespace {

struct Closer {
    void operator()(UBreakIterator* it) const { ubrk_close(it); }
};

// One iterator per thread: opening one loads its rules, setting a text is cheap.
UBreakIterator* iterator(QStringView text)
{
    thread_local std::unique_ptr<UBreakIterator, Closer> it = [] {
        UErrorCode status = U_ZERO_ERROR;
        UBreakIterator* made = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
        return std::unique_ptr<UBreakIterator, Closer>(U_SUCCESS(status) ? made : nullptr);
    }();
    if (!it)
        return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    ubrk_setText(it.get(), reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()), &status);
    return U_SUCCESS(status) ? it.get() : nullptr;
}

// Without ICU's data a cluster is a code point: never half of a surrogate pair.
qsizetype nextCodePoint(QStringView text, qsizetype at)
{
    if (at + 1 < text.size() && text[at].isHighSurrogate() && text[at + 1].isLowSurrogate())
        return at + 2;
    return at + 1;
}

} // namespace

int Graphemes::count(QStringView text)
{
    if (text.isEmpty())
        return 0;
    int n = 0;
    if (UBreakIterator* it = iterator(text)) {
        ubrk_first(it);
        while (ubrk_next(it) != UBRK_DONE)
            ++n;
        return n;
    }
    for (qsizetype at = 0; at < text.size(); at = nextCodePoint(text, at))
        ++n;
    return n;
}

QString Graphemes::prefix(const QString& text, int limit)
{
    // Every cluster takes at least one UTF-16 unit, so a short text cannot exceed the limit.
    if (limit <= 0)
        return {};
    if (text.size() <= limit)
        return text;
    qsizetype end = 0;
    if (UBreakIterator* it = iterator(text)) {
        ubrk_first(it);
        for (int n = 0; n < limit; ++n) {
            const int32_t next = ubrk_next(it);
            if (next == UBRK_DONE)
                return text;
            end = next;
        }
        return text.left(end);
    }
    for (int n = 0; n < limit && end < text.size(); ++n)
        end = nextCodePoint(text, end);
    return text.left(end);
}

qsizetype Graphemes::boundaryAtOrBefore(QStringView text, qsizetype at)
{
    if (at <= 0)
        return 0;
    if (at >= text.size())
        return text.size();
    if (UBreakIterator* it = iterator(text)) {
        // Not ubrk_preceding(at + 1): inside a pair it first moves back to the pair's start.
        if (ubrk_isBoundary(it, int32_t(at)))
            return at;
        const int32_t found = ubrk_previous(it);
        return found == UBRK_DONE ? 0 : found;
    }
    return text[at].isLowSurrogate() && text[at - 1].isHighSurrogate() ? at - 1 : at;
}

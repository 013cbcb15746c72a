/*
 * Breaks a UTF-16 text into parallel arrays with one slot per code point: its folded form, its
 * class bits and its place in the original. Matching can then step by index and still cut the
 * original string by offset.
 */
#include "translate/GlossaryText.h"

#include <QChar>

bool GlossaryText::isWordChar(char32_t c) { return QChar::isLetterOrNumber(c); }
// The engine counts U+180E MONGOLIAN VOWEL SEPARATOR as white space, Qt does not.
bool GlossaryText::isSeparatorChar(char32_t c) { return c == u'-' || c == 0x180E || QChar::isSpace(c); }
char32_t GlossaryText::fold(char32_t c) { return QChar::toCaseFolded(c); }

bool GlossaryText::assign(QStringView text)
{
    folded.clear();
    flags.clear();
    offset.clear();
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = text[i].unicode();
        const qsizetype at = i;
        // A pair takes one slot and two units. On a lone half the arrays stay filled only up to
        // it, so after false they must not be used.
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
    // The extra last entry lets code points i up to j span offset[i] to offset[j] even at the end:
    // "a😀b" gives 0, 1, 3, 4.
    offset.push_back(n);
    return true;
}

bool GlossaryText::validUtf16(QStringView s)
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

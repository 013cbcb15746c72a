#pragma once

#include <QStringView>

#include <cstdint>
#include <vector>

// A text as the name dictionary's matcher walks it: one slot per code point, folded, with the two
// classes of character its patterns ask about. The character relations here are the regex
// engine's own under the options the patterns are compiled with (case-insensitive, Unicode),
// checked over every code point in the tests: matching by them instead of in the engine keeps
// the cost linear in the text (a backtracking engine takes cubic time on "- - - z" against a run
// of hyphens).
struct GlossaryText {
    enum Flag : uint8_t { kWord = 1, kSeparator = 2 };

    std::vector<char32_t> folded;
    std::vector<uint8_t> flags;     // Flag bits of each code point
    std::vector<qsizetype> offset;  // UTF-16 offset of each code point, and the text's size last

    // False for text that is not valid UTF-16: the engine matches nothing in such a text.
    bool assign(QStringView text);
    int size() const { return int(folded.size()); }

    // [\p{L}\p{N}]
    static bool isWordChar(char32_t c);
    // [\s-]
    static bool isSeparatorChar(char32_t c);
    // Caseless equality is equality of simple case folding, one code point for one.
    static char32_t fold(char32_t c);
    // No lone or reversed surrogate.
    static bool validUtf16(QStringView s);
};

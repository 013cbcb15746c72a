#pragma once

#include <QString>

#include <cstdint>
#include <vector>

struct GlossaryText;

// One variant of a name as a pattern: its source for the regex engine, and the same pattern as a
// program for a Pike machine, which finds the leftmost match with the engine's own preferences in
// time proportional to text × pattern, whatever the variant.
class GlossaryMatcher {
public:
    explicit GlossaryMatcher(const QString& variant);

    // False when the variant has no word, or one the engine would not compile (half a surrogate
    // pair): such a variant matches nothing.
    bool valid() const { return valid_; }

    // Replaces every match in `text` (whose walk is `s`), left to right, by `canonical` taken as
    // plain text. False, and `text` untouched, when nothing matched.
    bool replaceAll(QString& text, const GlossaryText& s, const QString& canonical) const;

    // The pattern source of a variant, exactly as it is compiled (case-insensitive, Unicode).
    static QString pattern(const QString& variant);
    // The optional group of Russian case endings appended after a variant that ends in a consonant.
    static QString endings();

private:
    enum Op : uint8_t { Char, Separator, Split, Jump, NotBeforeWord, Match };
    struct Inst {
        Op op;
        char32_t c = 0;
        int x = 0, y = 0;
    };
    class Machine;

    int push(Op op, char32_t c = 0, int x = 0, int y = 0);
    void literal(QStringView s);

    std::vector<Inst> code_; // code_[0] is the first character; the look-behind is checked at the start
    bool valid_ = false;
};

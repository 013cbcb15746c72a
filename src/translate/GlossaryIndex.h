#pragma once

#include <QString>

#include <vector>

struct GlossaryText;

// The pre-check: which rules cannot match a text at all, known without a scan. A match begins
// where no letter or digit precedes it; when the first word holds only letters and digits that
// fold only with letters and digits, that is the start of a maximal run of them, which the word's
// fold then begins. Other first words are looked up in the text's folded runs of one to four
// code points. Both sets are bit sets, so a collision only keeps a rule: the pre-check never
// changes a result.
class GlossaryIndex {
public:
    // What the pre-check knows of a variant's first word.
    struct FirstWord {
        quint64 key = 0;     // hash of its first (up to four) folded code points
        quint64 whole = 0;   // hash of all its folded code points, as a run's prefixes are hashed
        QString folded;      // the whole word folded
        bool plain = false;  // every character a letter or digit whose whole case class is too
    };
    static FirstWord firstWord(const QString& variant);

    // Indexes `s`, which must outlive the index or the next assign().
    void assign(const GlossaryText& s);

    // False only when no match of a variant with this first word can begin in the text.
    bool mayMatch(const FirstWord& w);

private:
    class GramSet {
    public:
        // Empty, with room for about `entries` entries at a low rate of collisions.
        void size(qsizetype entries);
        void assign(const GlossaryText& s);
        bool mayContain(quint64 h) const { return bits_[(h & mask_) >> 6] >> (h & 63) & 1; }
        void set(quint64 h) { bits_[(h & mask_) >> 6] |= quint64(1) << (h & 63); }

    private:
        std::vector<quint64> bits_;
        quint64 mask_ = 0;
    };

    const GlossaryText* subject_ = nullptr;
    bool gramsStale_ = true;
    GramSet prefixes_;
    GramSet grams_;
};

/*
 * Converts between the written form of a key combination, such as "Ctrl+Shift+F5", and a KeyChord
 * of Qt key and modifier bits. parse splits the text at the plus signs, reads all pieces but the
 * last through modifierOf and the last through keyOf, and refuses the whole text if one piece
 * fails. text goes the other way with a fixed modifier order and one spelling per key, so
 * "shift+control+a" comes back as "Ctrl+Shift+A". read applies parse to the stored setting and
 * uses fallback when that yields nothing.
 */
#include "app/HotKeySetting.h"

#include "platform/Defaults.h"

#include <QStringList>
#include <algorithm>

namespace {

struct NamedKey {
    const char* name; // the form written back
    Qt::Key key;
};

// Keys with a fixed position the X provider can grab. Aliases follow the name they stand for.
constexpr NamedKey kNamed[] = {
    {"Space", Qt::Key_Space},   {"Tab", Qt::Key_Tab},       {"Return", Qt::Key_Return},
    {"Enter", Qt::Key_Return},  {"Escape", Qt::Key_Escape}, {"Esc", Qt::Key_Escape},
};

// Shift is left out on purpose: Shift with a letter is ordinary typing, so it does not count as
// enough for a non-function key.
constexpr quint32 kOwnModifiers = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

// Narrower than QChar::isDigit, which also accepts the digits of other scripts; the subtraction
// from u'0' in keyOf relies on this range.
bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }
bool isAsciiLetter(QChar c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// Spaces and tabs around a piece are allowed, nothing else: "F 1", "F\r9" are no keys.
QString trimmedPiece(const QString& piece)
{
    qsizetype b = 0, e = piece.size();
    while (b < e && (piece[b] == u' ' || piece[b] == u'\t'))
        ++b;
    while (e > b && (piece[e - 1] == u' ' || piece[e - 1] == u'\t'))
        --e;
    return piece.mid(b, e - b);
}

// Names compare in ASCII only: a Unicode case mapping would take "ı" for "i".
QString asciiLower(const QString& piece)
{
    QString out = piece;
    for (QChar& c : out) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + 32);
    }
    return out;
}

std::optional<quint32> modifierOf(const QString& piece)
{
    const QString p = asciiLower(piece);
    if (p == u"ctrl" || p == u"control")
        return Qt::ControlModifier;
    if (p == u"alt")
        return Qt::AltModifier;
    if (p == u"shift")
        return Qt::ShiftModifier;
    if (p == u"super" || p == u"meta" || p == u"win" || p == u"mod4")
        return Qt::MetaModifier;
    return std::nullopt;
}

// The key and whether it may stand without Ctrl, Alt or Super (only function keys may).
std::optional<std::pair<quint32, bool>> keyOf(const QString& piece)
{
    if (piece.size() == 1) {
        const QChar c = piece.at(0);
        // Case is folded first, so "e" and "E" both give Key_A + 4, which is Key_E.
        if (isAsciiLetter(c))
            return std::pair{quint32(Qt::Key_A + (asciiLower(piece).at(0).unicode() - u'a')), false};
        if (isAsciiDigit(c))
            return std::pair{quint32(Qt::Key_0 + (c.unicode() - u'0')), false};
        return std::nullopt;
    }
    // A lone "F" was taken as a letter above, so at least one character follows here. "F12" gives
    // Key_F1 + 11; "F0", "F05" and "F13" are refused.
    if ((piece.startsWith(u'F') || piece.startsWith(u'f')) && piece.size() <= 3) {
        const QString digits = piece.mid(1);
        if (!std::all_of(digits.begin(), digits.end(), isAsciiDigit) || digits.startsWith(u'0'))
            return std::nullopt;
        const int n = digits.toInt();
        if (n >= 1 && n <= 12)
            return std::pair{quint32(Qt::Key_F1 + (n - 1)), true};
        return std::nullopt;
    }
    const QString lower = asciiLower(piece);
    for (const NamedKey& k : kNamed) {
        if (lower == asciiLower(QLatin1String(k.name)))
            return std::pair{quint32(k.key), false};
    }
    return std::nullopt;
}

QString keyText(quint32 key)
{
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return QString(QChar(u'A' + (key - Qt::Key_A)));
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return QString(QChar(u'0' + (key - Qt::Key_0)));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return QStringLiteral("F%1").arg(key - Qt::Key_F1 + 1);
    // The first entry with the key wins, so each preferred name must stand before its alias in
    // kNamed: "Enter" is written back as "Return".
    for (const NamedKey& k : kNamed) {
        if (quint32(k.key) == key)
            return QLatin1String(k.name);
    }
    return QStringLiteral("?");
}

} // namespace

// Has to satisfy parse's own rule for letters, which Super does.
KeyChord HotKeySetting::fallback()
{
    return KeyChord{Qt::Key_E, Qt::MetaModifier};
}

std::optional<KeyChord> HotKeySetting::parse(const QString& text)
{
    // Splitting always leaves at least one piece, so last() is valid even for empty text. Empty
    // pieces are kept and match nothing, so "Ctrl++" is refused.
    const QStringList pieces = text.split(u'+');
    quint32 modifiers = 0;
    for (qsizetype i = 0; i + 1 < pieces.size(); ++i) {
        const auto m = modifierOf(trimmedPiece(pieces[i]));
        if (!m)
            return std::nullopt;
        // Repeating a modifier is harmless, since the same bit is set again.
        modifiers |= *m;
    }
    const auto key = keyOf(trimmedPiece(pieces.last()));
    if (!key)
        return std::nullopt;
    // "Shift+A" and a bare "A" stop here; "F5" and "Shift+F5" pass.
    if (!key->second && !(modifiers & kOwnModifiers))
        return std::nullopt;
    return KeyChord{key->first, modifiers};
}

QString HotKeySetting::text(KeyChord chord)
{
    QStringList parts;
    if (chord.modifiers & Qt::ControlModifier)
        parts << QStringLiteral("Ctrl");
    if (chord.modifiers & Qt::AltModifier)
        parts << QStringLiteral("Alt");
    if (chord.modifiers & Qt::ShiftModifier)
        parts << QStringLiteral("Shift");
    if (chord.modifiers & Qt::MetaModifier)
        parts << QStringLiteral("Super");
    parts << keyText(chord.key);
    return parts.join(u'+');
}

KeyChord HotKeySetting::read(const Defaults& defaults)
{
    // A missing setting and an unreadable one end alike in the fallback, and the stored text is
    // left as it was.
    if (const auto stored = defaults.string(key)) {
        if (const auto chord = parse(*stored))
            return *chord;
    }
    return fallback();
}

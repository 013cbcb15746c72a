#include "app/HotKeySetting.h"

#include "platform/Defaults.h"

#include <QStringList>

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

constexpr quint32 kOwnModifiers = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

std::optional<quint32> modifierOf(const QString& piece)
{
    const QString p = piece.toLower();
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
        const QChar c = piece.at(0).toUpper();
        if (c >= u'A' && c <= u'Z')
            return std::pair{quint32(Qt::Key_A + (c.unicode() - u'A')), false};
        if (c >= u'0' && c <= u'9')
            return std::pair{quint32(Qt::Key_0 + (c.unicode() - u'0')), false};
        return std::nullopt;
    }
    if ((piece.startsWith(u'F') || piece.startsWith(u'f')) && piece.size() <= 3) {
        bool ok = false;
        const int n = piece.mid(1).toInt(&ok);
        if (ok && n >= 1 && n <= 12 && !piece.mid(1).startsWith(u'0'))
            return std::pair{quint32(Qt::Key_F1 + (n - 1)), true};
        return std::nullopt;
    }
    for (const NamedKey& k : kNamed) {
        if (piece.compare(QLatin1String(k.name), Qt::CaseInsensitive) == 0)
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
    for (const NamedKey& k : kNamed) {
        if (quint32(k.key) == key)
            return QLatin1String(k.name);
    }
    return QStringLiteral("?");
}

} // namespace

KeyChord HotKeySetting::fallback()
{
    return KeyChord{Qt::Key_E, Qt::MetaModifier};
}

std::optional<KeyChord> HotKeySetting::parse(const QString& text)
{
    const QStringList pieces = text.split(u'+');
    quint32 modifiers = 0;
    for (qsizetype i = 0; i + 1 < pieces.size(); ++i) {
        const auto m = modifierOf(pieces[i].trimmed());
        if (!m)
            return std::nullopt;
        modifiers |= *m;
    }
    const auto key = keyOf(pieces.last().trimmed());
    if (!key)
        return std::nullopt;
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
    if (const auto stored = defaults.string(key)) {
        if (const auto chord = parse(*stored))
            return *chord;
    }
    return fallback();
}

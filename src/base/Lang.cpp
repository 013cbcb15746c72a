#include "base/Lang.h"

#include "base/Log.h"
#include "platform/Defaults.h"
#include "platform/Env.h"

#include <QMutex>
#include <QRegularExpression>
#include <QSet>

namespace {

const QString kNative = QStringLiteral("native");
const QString kSecond = QStringLiteral("second");

// A well-formed language code: two or three letters, then an optional script (four letters) and
// an optional region (two letters or three digits), as nl, pt-BR, zh-Hant, zh-Hant-TW. A code off
// the menu's list is still the user's choice and goes to the service as it is; anything else
// would go there as the target and show on the card.
bool wellFormed(const QString& code)
{
    // Anchored, not ^…$: $ would let a final newline through.
    static const QRegularExpression tag(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z]{2,3}(?:[-_][A-Za-z]{4})?(?:[-_](?:[A-Za-z]{2}|[0-9]{3}))?")));
    return tag.match(code).hasMatch();
}

} // namespace

Lang::Lang(Defaults& defaults, Env& env, Log& log)
    : defaults_(defaults)
    , env_(env)
    , log_(log)
{
}

// The stored value when it is a well-formed code; otherwise absent, said in the log once per value.
std::optional<QString> Lang::storedCode(const QString& key) const
{
    const std::optional<QString> stored = defaults_.string(key);
    if (!stored || wellFormed(*stored))
        return stored;
    QMutexLocker lock(&reportedMutex_);
    const QString id = key + u'=' + *stored;
    if (!reported_.contains(id)) {
        reported_.insert(id);
        log_.write(QStringLiteral("setting %1=\"%2\" is not a language code: the default is used").arg(key, *stored));
    }
    return std::nullopt;
}

const QList<Lang::Language>& Lang::all()
{
    static const QList<Language> list = {
        {QStringLiteral("ru"), QStringLiteral("Русский")},
        {QStringLiteral("en"), QStringLiteral("English")},
        {QStringLiteral("uk"), QStringLiteral("Українська")},
        {QStringLiteral("de"), QStringLiteral("Deutsch")},
        {QStringLiteral("fr"), QStringLiteral("Français")},
        {QStringLiteral("es"), QStringLiteral("Español")},
        {QStringLiteral("it"), QStringLiteral("Italiano")},
        {QStringLiteral("pt"), QStringLiteral("Português")},
        {QStringLiteral("pl"), QStringLiteral("Polski")},
        {QStringLiteral("tr"), QStringLiteral("Türkçe")},
        {QStringLiteral("zh-CN"), QStringLiteral("中文")},
        {QStringLiteral("ja"), QStringLiteral("日本語")},
        {QStringLiteral("ko"), QStringLiteral("한국어")},
        {QStringLiteral("ar"), QStringLiteral("العربية")},
    };
    return list;
}

bool Lang::isRussian() const
{
    // When the variable has a value it decides alone: anything but exactly "ru" gives English,
    // even on a Russian system.
    if (const auto v = env_.value(QStringLiteral("QUILLBAY_LANG")))
        return *v == u"ru";
    const QStringList preferred = env_.preferredLanguages();
    return !preferred.isEmpty() && preferred.first().startsWith(u"ru");
}

QString Lang::systemNative() const
{
    const QStringList preferred = env_.preferredLanguages();
    const QString b = base(preferred.isEmpty() ? QStringLiteral("en") : preferred.first());
    for (const Language& l : all()) {
        // Compared by base but answered with the list's own code: a system set to "zh-TW" gets
        // "zh-CN".
        if (base(l.code) == b)
            return l.code;
    }
    return QStringLiteral("en");
}

QString Lang::base(const QString& code)
{
    static const QRegularExpression separators(QStringLiteral("[-_]"));
    // "zh-CN" gives "zh"; a code of separators alone leaves no pieces, hence the empty result.
    const QStringList pieces = code.toLower().split(separators, Qt::SkipEmptyParts);
    return pieces.isEmpty() ? QString() : pieces.first();
}

QString Lang::name(const QString& code)
{
    for (const Language& l : all()) {
        if (l.code == code)
            return l.name;
    }
    return code;
}

QString Lang::shortCode(const QString& code)
{
    return base(code).toUpper();
}

QString Lang::native() const
{
    return storedCode(kNative).value_or(systemNative());
}

void Lang::setNative(const QString& code)
{
    // Stored unchecked: storedCode() judges the value each time it is read.
    defaults_.setString(kNative, code);
}

QString Lang::second() const
{
    if (auto stored = storedCode(kSecond))
        return *stored;
    // Keeps the default pair apart: a native "en-GB" has the base "en" and gets Spanish, other
    // languages get English.
    return base(native()) == u"en" ? QStringLiteral("es") : QStringLiteral("en");
}

void Lang::setSecond(const QString& code)
{
    defaults_.setString(kSecond, code);
}

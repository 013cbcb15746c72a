#include "platform/Defaults.h"

#include <QSettings>

// A QSettings per call: it is cheap, re-reads the file, and is safe on any thread.
#define QUILLBAY_SETTINGS(name) \
    QSettings name(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("fenlark"), QStringLiteral("Quillbay"))

std::optional<QString> SettingsDefaults::string(const QString& key) const
{
    QUILLBAY_SETTINGS(s);
    const QVariant v = s.value(key);
    if (!v.isValid() || v.metaType().id() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

void SettingsDefaults::setString(const QString& key, const QString& value)
{
    QUILLBAY_SETTINGS(s);
    s.setValue(key, value);
    s.sync();
}

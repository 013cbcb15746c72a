#include "platform/Env.h"

#include <QLocale>
#include <QtGlobal>

std::optional<QString> SystemEnv::value(const QString& name) const
{
    const QByteArray key = name.toLocal8Bit();
    if (!qEnvironmentVariableIsSet(key.constData()))
        return std::nullopt;
    return qEnvironmentVariable(key.constData());
}

QStringList SystemEnv::preferredLanguages() const
{
    // LANGUAGE, LC_ALL, LC_MESSAGES, LANG in that order; "C" for the C locale.
    return QLocale::system().uiLanguages();
}

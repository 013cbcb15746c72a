#include "base/Paths.h"

#include <QDir>

namespace {
QString fromVariable(const char* var, const char* fallback)
{
    // The XDG base-directory rules call a relative path invalid: it is ignored.
    const QString v = qEnvironmentVariable(var);
    if (!v.isEmpty() && QDir::isAbsolutePath(v))
        return QDir::cleanPath(v);
    return QDir::homePath() + QLatin1Char('/') + QLatin1String(fallback);
}
}

QString Paths::configHome() { return fromVariable("XDG_CONFIG_HOME", ".config"); }
QString Paths::dataHome() { return fromVariable("XDG_DATA_HOME", ".local/share"); }
QString Paths::stateHome() { return fromVariable("XDG_STATE_HOME", ".local/state"); }

/*
 * Works out the home and XDG folders from the environment at each call, with the password database
 * behind HOME. Both sources of a home pass through usable(); an empty string means there is none,
 * and the default folders are then empty too.
 */
#include "base/Paths.h"

#include <QDir>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

QString passwordHome()
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it sets no limit; 16384 bytes serve then.
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry {};
    passwd* found = nullptr;
    // A user without an entry can yield 0 with found left null, so both are tested. pw_dir points
    // into buffer and must be copied out before returning.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return {};
    return QFile::decodeName(found->pw_dir);
}

QString usable(const QString& dir)
{
    if (dir.isEmpty() || !QDir::isAbsolutePath(dir))
        return {};
    const QString clean = QDir::cleanPath(dir);
    // Cleaned first, so "/home/.." counts as "/" and is refused too.
    return clean == QLatin1String("/") ? QString() : clean;
}

QString fromVariable(const char* var, const char* fallback)
{
    // The XDG base-directory rules call a relative path invalid: it is ignored.
    const QString v = qEnvironmentVariable(var);
    if (!v.isEmpty() && QDir::isAbsolutePath(v))
        return QDir::cleanPath(v);
    const QString h = Paths::home();
    return h.isEmpty() ? QString() : h + QLatin1Char('/') + QLatin1String(fallback);
}

} // namespace

QString Paths::home()
{
    if (const QString h = usable(qEnvironmentVariable("HOME")); !h.isEmpty())
        return h;
    return usable(passwordHome());
}

void Paths::settleHome()
{
    if (!qEnvironmentVariable("HOME").isEmpty())
        return;
    if (const QString h = home(); !h.isEmpty())
        qputenv("HOME", QFile::encodeName(h));
}

QString Paths::configHome() { return fromVariable("XDG_CONFIG_HOME", ".config"); }
QString Paths::dataHome() { return fromVariable("XDG_DATA_HOME", ".local/share"); }
QString Paths::stateHome() { return fromVariable("XDG_STATE_HOME", ".local/state"); }

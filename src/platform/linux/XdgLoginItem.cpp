#include "platform/linux/XdgLoginItem.h"

#include "platform/OffThread.h"

#include "platform/Env.h"
#include "platform/MainThread.h"
#include "platform/linux/Diagnostics.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

QUILLBAY_LOGGING_CATEGORY(lcAutostart, "quillbay.autostart")

namespace {

const QString kFileName = QStringLiteral("quillbay.desktop");

// A desktop entry's string value: backslash and control characters escaped.
QString escapeString(const QString& value)
{
    QString out;
    for (QChar ch : value) {
        switch (ch.unicode()) {
        case '\\': out += QStringLiteral("\\\\"); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        default: out += ch;
        }
    }
    return out;
}

// Whether the [Desktop Entry] group of a file says the entry is switched off.
bool switchedOff(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return true; // unreadable: it starts nothing
    // Keys count only inside the main group; the same key under another group header is ignored.
    bool inEntry = false;
    bool off = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inEntry)
            continue;
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        // Either key can switch the entry off, and a later line cannot switch it back on.
        if (key == QLatin1String("Hidden"))
            off = off || value == QLatin1String("true");
        else if (key == QLatin1String("X-GNOME-Autostart-enabled"))
            off = off || value == QLatin1String("false");
    }
    return off;
}

} // namespace

XdgLoginItem::XdgLoginItem(const Env& env, QString executable)
    : env_(env)
    , executable_(std::move(executable))
{
}

QString XdgLoginItem::userEntryPath() const
{
    QString config = env_.value(QStringLiteral("XDG_CONFIG_HOME")).value_or(QString());
    // An empty or relative XDG_CONFIG_HOME is treated as unset.
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = env_.value(QStringLiteral("HOME")).value_or(QDir::homePath()) + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart/") + kFileName;
}

QString XdgLoginItem::systemEntryPath() const
{
    QString dirs = env_.value(QStringLiteral("XDG_CONFIG_DIRS")).value_or(QString());
    if (dirs.isEmpty())
        dirs = QStringLiteral("/etc/xdg");
    // Folders are tried in listed order and the first one holding the file wins, even if that
    // entry is switched off.
    for (const QString& dir : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (!QDir::isAbsolutePath(dir))
            continue;
        const QString path = dir + QStringLiteral("/autostart/") + kFileName;
        if (QFile::exists(path))
            return path;
    }
    return {};
}

template <typename R>
std::optional<R> XdgLoginItem::offThread(std::function<R()> job) const
{
    std::optional<R> r = awaitOffThread<R>(busy_, std::move(job), deadline);
    if (!r)
        qCWarning(lcAutostart) << "the autostart folder did not answer within" << deadline.count() << "ms";
    return r;
}

bool XdgLoginItem::enabled() const
{
    assertMainThread();
    if (const std::optional<bool> now = offThread<bool>([this] { return readEnabled(); }))
        lastEnabled_ = *now;
    return lastEnabled_;
}

bool XdgLoginItem::setEnabled(bool on)
{
    assertMainThread();
    const std::optional<bool> done = offThread<bool>([this, on] { return change(on); });
    if (done && *done)
        lastEnabled_ = on;
    return done.value_or(false);
}

bool XdgLoginItem::readEnabled() const
{
    const QString user = userEntryPath();
    if (QFile::exists(user))
        return !switchedOff(user);
    const QString system = systemEntryPath();
    return !system.isEmpty() && !switchedOff(system);
}

bool XdgLoginItem::change(bool on)
{
    if (on)
        return write(false);
    if (!systemEntryPath().isEmpty())
        return write(true); // removing ours would bring the system entry back
    QFile user(userEntryPath());
    if (!user.exists() || user.remove())
        return true;
    qCWarning(lcAutostart) << "removing" << user.fileName() << "failed:" << user.errorString();
    return false;
}

// Three layers are applied in order: argument quoting, percent doubling, then string escaping. The
// reader undoes string escaping first, so it must come last. For /opt/my $app, quoting gives
// "/opt/my \$app" and escaping then doubles the backslash: "/opt/my \\$app".
QString XdgLoginItem::execValue(const QString& program)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool quote = false;
    for (QChar ch : program)
        quote = quote || reserved.contains(ch);
    QString arg;
    if (quote) {
        arg = QStringLiteral("\"");
        for (QChar ch : program) {
            if (ch == QLatin1Char('"') || ch == QLatin1Char('`') || ch == QLatin1Char('$') || ch == QLatin1Char('\\'))
                arg += QLatin1Char('\\');
            arg += ch;
        }
        arg += QLatin1Char('"');
    } else {
        arg = program;
    }
    arg.replace(QLatin1Char('%'), QStringLiteral("%%")); // field codes
    return escapeString(arg);
}

bool XdgLoginItem::write(bool hidden) const
{
    if (executable_.isEmpty() || !QDir::isAbsolutePath(executable_)) {
        qCWarning(lcAutostart) << "no entry written: the program's path" << executable_ << "is not absolute";
        return false;
    }
    const QString path = userEntryPath();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        qCWarning(lcAutostart) << "creating" << folder << "failed:" << std::strerror(errno);
        return false;
    }
    QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=Quillbay\n");
    text += QStringLiteral("Comment=Translates the selected text\n");
    text += QStringLiteral("Exec=") + execValue(executable_) + QLatin1Char('\n');
    text += QStringLiteral("TryExec=") + escapeString(executable_) + QLatin1Char('\n');
    text += QStringLiteral("Terminal=false\nX-GNOME-Autostart-enabled=true\n");
    if (hidden)
        text += QStringLiteral("Hidden=true\n");
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0 && file.commit())
        return true;
    qCWarning(lcAutostart) << "writing" << path << "failed:" << file.errorString();
    return false;
}

/*
 * Works out whether the desktop prefers dark, light or neither, and reports changes through
 * `onChange`. Two sources feed update(): the settings portal, asked once and then followed by its
 * signal, and the GTK verdict, drawn from GTK_THEME, the XSETTINGS theme name and the settings.ini
 * files. The portal's preference wins whenever it has one. XSETTINGS changes force the files to be
 * read again, while refresh() reads them only if their stamps changed.
 */
#include "platform/linux/DesktopAppearance.h"

#include "platform/MainThread.h"
#include "platform/OffThread.h"
#include "platform/linux/Diagnostics.h"
#include "platform/linux/X11Connection.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include <sys/stat.h>

QUILLBAY_LOGGING_CATEGORY(lcAppearance, "quillbay.appearance")

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString schemeKey = QStringLiteral("color-scheme");

// Only the end of the name counts: "Yaru-dark" and "Adwaita:dark" are dark, "Adwaita" and
// "Dark-Blue" are not.
bool darkName(const QString& theme)
{
    return theme.endsWith(QLatin1String("-dark"), Qt::CaseInsensitive)
           || theme.endsWith(QLatin1String(":dark"), Qt::CaseInsensitive);
}

// The [Settings] group of a GTK settings.ini text: the theme name and the dark preference.
struct IniVerdict {
    std::optional<QString> theme;
    std::optional<bool> preferDark;
};

// Fields stay empty for keys that do not occur, so that gtkDark() can look in the next file.
// Within one text a repeated key's last line wins. Any value of the dark preference but "1" and
// "true" reads as false, which still counts as set.
IniVerdict readIni(const QString& text)
{
    IniVerdict v;
    bool inSettings = false;
    for (QString line : text.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inSettings = line == QLatin1String("[Settings]");
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        if (!inSettings || eq < 0 || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';')))
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed().remove(QLatin1Char('"'));
        if (key == QLatin1String("gtk-theme-name"))
            v.theme = value;
        else if (key == QLatin1String("gtk-application-prefer-dark-theme"))
            v.preferDark = value == QLatin1String("1") || value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    }
    return v;
}

QStringList settingsPaths()
{
    // The user's file first, then the system's, as GTK reads them (the user's wins).
    QStringList dirs{QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"))};
    if (dirs.first().isEmpty())
        dirs.first() = QDir::homePath() + QStringLiteral("/.config");
    QString system = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_DIRS"));
    if (system.isEmpty())
        system = QStringLiteral("/etc/xdg");
    // Empty parts are skipped, since "/etc/a::/etc/b" would otherwise add the path
    // "/gtk-3.0/settings.ini" at the root.
    dirs += system.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    QStringList paths;
    for (const QString& dir : dirs)
        paths << dir + QStringLiteral("/gtk-3.0/settings.ini");
    return paths;
}

QStringList settingsFiles(const QStringList& paths)
{
    QStringList texts;
    for (const QString& path : paths) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            texts << QString::fromUtf8(f.readAll());
    }
    return texts;
}

// Each file's identity, size and change times: equal stamps, equal files.
QByteArray stampOf(const QStringList& paths)
{
    QByteArray stamp;
    for (const QString& path : paths) {
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
            // A missing file gets a mark of its own, so that its appearing or vanishing changes
            // the stamp too.
            stamp += "-;";
            continue;
        }
        stamp += QByteArray::number(quint64(st.st_ino)) + ',' + QByteArray::number(qint64(st.st_size)) + ','
                 + QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.' + QByteArray::number(qint64(st.st_mtim.tv_nsec)) + ','
                 + QByteArray::number(qint64(st.st_ctim.tv_sec)) + '.' + QByteArray::number(qint64(st.st_ctim.tv_nsec)) + ';';
    }
    return stamp;
}

} // namespace

DesktopAppearance::DesktopAppearance(X11EventHub& hub, QObject* parent) : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        // The slot's argument type must be known by name before QtDBus can match the signal to it.
        qRegisterMetaType<QDBusVariant>();
        bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                    SLOT(settingChanged(QString, QString, QDBusVariant)));
        askPortal(false);
    }
    if (X11Connection::connection())
        xsettings_ = std::make_unique<XSettingsClient>(hub, [this] { reread(); });
    // Gives a first GTK verdict without waiting for the portal, whose answer arrives later through
    // the event loop.
    reread();
}

DesktopAppearance::~DesktopAppearance() = default;

void DesktopAppearance::askPortal(bool oldInterface)
{
    // ReadOne answers v(u); the older Read wraps the value once more. Asynchronous: a portal
    // being started by the bus may take seconds, and until it answers the GTK verdict stands.
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                                       oldInterface ? QStringLiteral("Read") : QStringLiteral("ReadOne"));
    call << appearanceGroup << schemeKey;
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 2000), this);
    // The watcher is a child of this object and the connection has it as context, so no answer
    // arrives after destruction.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, oldInterface] {
        watcher->deleteLater();
        const QDBusMessage reply = watcher->reply();
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            takePortalValue(reply.arguments().first());
        } else if (!oldInterface && reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")) {
            // Tried once at most: the second call passes true, and its failure ends in the warning
            // below.
            askPortal(true);
        } else {
            qCWarning(lcAppearance) << "the settings portal gave no color-scheme:" << reply.errorName() << reply.errorMessage()
                                    << "; the GTK theme decides";
        }
    });
}

void DesktopAppearance::takePortalValue(const QVariant& value)
{
    QVariant v = value;
    // Peels as many layers as there are: one from ReadOne, two from Read, none when
    // settingChanged() has unwrapped the value already.
    while (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
        v = v.value<QDBusVariant>().variant();
    bool ok = false;
    const uint scheme = v.toUInt(&ok);
    // 1 prefers dark, 2 prefers light, 0 (or anything else) has no preference.
    portal_ = !ok ? std::nullopt : scheme == 1 ? std::optional<bool>(true) : scheme == 2 ? std::optional<bool>(false) : std::nullopt;
    update();
}

void DesktopAppearance::settingChanged(const QString& group, const QString& key, const QDBusVariant& value)
{
    // The signal comes for every setting the portal knows, so the others are dropped here.
    if (group == appearanceGroup && key == schemeKey)
        takePortalValue(value.variant());
}

void DesktopAppearance::refresh()
{
    assertMainThread();
    readFiles(settingsPaths(), false);
}

void DesktopAppearance::reread()
{
    // The theme name is fetched first because readFiles() computes the verdict from it. The files
    // are read even if unchanged: with equal stamps readFiles() would return before gtkDark(), and
    // a new theme name would have no effect.
    xsettingsTheme_ = xsettingsThemeName();
    readFiles(settingsPaths(), true);
}

void DesktopAppearance::readFiles(const QStringList& paths, bool always)
{
    // The files live in the home, which may stop answering: looked at on a thread of their own,
    // and when that does not answer at once, the last verdict stands.
    struct Read {
        QByteArray stamp;
        std::optional<QStringList> texts;
    };
    // The lambda copies the paths and the last stamp, so the other thread touches no members. It
    // takes the stamp before the texts: a file written in between leaves an older stamp behind,
    // and the next refresh() reads it again.
    const std::optional<Read> read = awaitOffThread<Read>(
        filesBusy_,
        [paths, always, last = filesStamp_] {
            Read r{stampOf(paths), std::nullopt};
            if (always || r.stamp != last)
                r.texts = settingsFiles(paths);
            return r;
        },
        fileDeadline);
    if (!read) {
        qCWarning(lcAppearance) << "the settings.ini files did not answer within" << fileDeadline.count() << "ms";
        return;
    }
    if (!read->texts)
        return;
    filesStamp_ = read->stamp;
    files_ = *read->texts;
    gtk_ = gtkDark(QString::fromLocal8Bit(qgetenv("GTK_THEME")), xsettingsTheme_, files_);
    update();
}

void DesktopAppearance::update()
{
    // A portal preference of light (false) beats a dark GTK theme, because the test is whether
    // `portal_` holds a value, not which. When the portal goes back to no preference, the GTK
    // verdict counts again. "None" and "light" compare as different, so a step between them is
    // reported.
    const std::optional<bool> now = portal_ ? portal_ : gtk_;
    if (now == current_)
        return;
    current_ = now;
    if (onChange)
        onChange(current_);
}

std::optional<bool> DesktopAppearance::gtkDark(const QString& gtkThemeVariable, const std::optional<QString>& xsettingsTheme,
                                               const QStringList& settingsFilesText)
{
    // GTK_THEME overrides everything else, so "Adwaita" here means light even where the files
    // prefer dark.
    if (!gtkThemeVariable.isEmpty())
        return darkName(gtkThemeVariable);
    std::optional<QString> theme = xsettingsTheme;
    std::optional<bool> preferDark;
    for (const QString& text : settingsFilesText) {
        const IniVerdict v = readIni(text);
        // The first text with a value wins, and the texts come with the user's file first. A theme
        // from XSETTINGS keeps the files' names out, but not their dark preference.
        if (!theme && v.theme)
            theme = v.theme;
        if (!preferDark && v.preferDark)
            preferDark = v.preferDark;
    }
    // A true preference makes any theme dark; a false one does not make a dark theme light.
    // "Adwaita" with 1 gives true, "Yaru-dark" with 0 gives true as well, and 0 without a theme
    // name gives false.
    if (preferDark && *preferDark)
        return true;
    if (theme && !theme->isEmpty())
        return darkName(*theme);
    if (preferDark)
        return false;
    return std::nullopt;
}

std::optional<QString> DesktopAppearance::xsettingsThemeName()
{
    const QVariant v = XSettingsClient::value(QByteArrayLiteral("Net/ThemeName"));
    return v.isValid() ? std::optional<QString>(v.toString()) : std::nullopt;
}

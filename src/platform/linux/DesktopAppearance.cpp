#include "platform/linux/DesktopAppearance.h"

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
#include <QtEndian>

#include <xcb/xcb.h>

#include <cstdlib>
#include <sys/stat.h>

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString schemeKey = QStringLiteral("color-scheme");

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
    if (X11Connection::connection()) {
        X11Connection::addRootEventMask(XCB_EVENT_MASK_STRUCTURE_NOTIFY); // a new manager announces itself there
        xsettingsOwner_ = watchXsettingsManager();
        subscriptions_.push_back(hub.on<xcb_property_notify_event_t>(
            XCB_PROPERTY_NOTIFY, [this](const xcb_property_notify_event_t& e) { managerPropertyChanged(e); }));
        subscriptions_.push_back(hub.on<xcb_destroy_notify_event_t>(
            XCB_DESTROY_NOTIFY, [this](const xcb_destroy_notify_event_t& e) { managerDestroyed(e); }));
        subscriptions_.push_back(hub.on<xcb_client_message_event_t>(
            XCB_CLIENT_MESSAGE, [this](const xcb_client_message_event_t& e) { managerAnnounced(e); }));
    }
    reread();
}

DesktopAppearance::~DesktopAppearance() = default;

xcb_atom_t DesktopAppearance::xsettingsSelection()
{
    const QByteArray name = "_XSETTINGS_S" + QByteArray::number(X11Connection::screenNumber());
    return X11Connection::atom(name.constData());
}

quint32 DesktopAppearance::watchXsettingsManager()
{
    xcb_connection_t* c = X11Connection::connection();
    const xcb_atom_t selection = c ? xsettingsSelection() : XCB_NONE;
    const X11Connection::Reply<xcb_get_selection_owner_reply_t> owner(
        selection == XCB_NONE ? nullptr : xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    const xcb_window_t window = owner ? owner->owner : XCB_NONE;
    if (window == XCB_NONE)
        return 0;
    // Our own mask on the manager's window: its settings property, and its going away.
    const quint32 mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
    return window;
}

bool DesktopAppearance::announcesXsettingsManager(const xcb_client_message_event_t& e)
{
    return e.type == X11Connection::atom("MANAGER") && e.format == 32 && e.data.data32[1] == xsettingsSelection();
}

void DesktopAppearance::managerPropertyChanged(const xcb_property_notify_event_t& e)
{
    if (xsettingsOwner_ && e.window == xsettingsOwner_ && e.atom == X11Connection::atom("_XSETTINGS_SETTINGS"))
        reread();
}

void DesktopAppearance::managerDestroyed(const xcb_destroy_notify_event_t& e)
{
    if (xsettingsOwner_ && e.window == xsettingsOwner_) {
        xsettingsOwner_ = 0;
        reread();
    }
}

void DesktopAppearance::managerAnnounced(const xcb_client_message_event_t& e)
{
    if (announcesXsettingsManager(e)) {
        xsettingsOwner_ = watchXsettingsManager();
        reread();
    }
}

void DesktopAppearance::askPortal(bool oldInterface)
{
    // ReadOne answers v(u); the older Read wraps the value once more. Asynchronous: a portal
    // being started by the bus may take seconds, and until it answers the GTK verdict stands.
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                                       oldInterface ? QStringLiteral("Read") : QStringLiteral("ReadOne"));
    call << appearanceGroup << schemeKey;
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, oldInterface] {
        watcher->deleteLater();
        const QDBusMessage reply = watcher->reply();
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            takePortalValue(reply.arguments().first());
        } else if (!oldInterface && reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")) {
            askPortal(true);
        }
    });
}

void DesktopAppearance::takePortalValue(const QVariant& value)
{
    QVariant v = value;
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
    if (group == appearanceGroup && key == schemeKey)
        takePortalValue(value.variant());
}

void DesktopAppearance::refresh()
{
    const QStringList paths = settingsPaths();
    if (stampOf(paths) != filesStamp_)
        readFiles(paths);
}

void DesktopAppearance::reread()
{
    xsettingsTheme_ = xsettingsThemeName();
    readFiles(settingsPaths());
}

void DesktopAppearance::readFiles(const QStringList& paths)
{
    filesStamp_ = stampOf(paths);
    files_ = settingsFiles(paths);
    gtk_ = gtkDark(QString::fromLocal8Bit(qgetenv("GTK_THEME")), xsettingsTheme_, files_);
    update();
}

void DesktopAppearance::update()
{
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
    if (!gtkThemeVariable.isEmpty())
        return darkName(gtkThemeVariable);
    std::optional<QString> theme = xsettingsTheme;
    std::optional<bool> preferDark;
    for (const QString& text : settingsFilesText) {
        const IniVerdict v = readIni(text);
        if (!theme && v.theme)
            theme = v.theme;
        if (!preferDark && v.preferDark)
            preferDark = v.preferDark;
    }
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
    const QVariant v = xsetting(QByteArrayLiteral("Net/ThemeName"));
    return v.isValid() ? std::optional<QString>(v.toString()) : std::nullopt;
}

QVariant DesktopAppearance::xsetting(const QByteArray& wanted)
{
    xcb_connection_t* c = X11Connection::connection();
    if (!c)
        return {};
    const xcb_atom_t selection = xsettingsSelection();
    const xcb_atom_t property = X11Connection::atom("_XSETTINGS_SETTINGS");
    if (selection == XCB_NONE || property == XCB_NONE)
        return {};
    const X11Connection::Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    const xcb_window_t window = owner ? owner->owner : XCB_NONE;
    if (window == XCB_NONE)
        return {};
    const X11Connection::Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_ANY, 0, 1 << 16), nullptr));
    if (!reply)
        return {};
    const QByteArray data(static_cast<const char*>(xcb_get_property_value(reply.get())), xcb_get_property_value_length(reply.get()));

    // Byte order, 3 pad, serial, count; then each setting: type, pad, name length, name padded
    // to 4, last-change serial, and its value (int: 4; string: length then bytes padded to 4;
    // colour: 8).
    if (data.size() < 12)
        return {};
    const bool big = data[0] == 'B';
    auto card32 = [&](qsizetype at) -> quint32 {
        const auto* p = reinterpret_cast<const uchar*>(data.constData() + at);
        return big ? qFromBigEndian<quint32>(p) : qFromLittleEndian<quint32>(p);
    };
    auto card16 = [&](qsizetype at) -> quint16 {
        const auto* p = reinterpret_cast<const uchar*>(data.constData() + at);
        return big ? qFromBigEndian<quint16>(p) : qFromLittleEndian<quint16>(p);
    };
    auto pad4 = [](qsizetype n) { return (n + 3) & ~qsizetype(3); };
    const quint32 count = card32(8);
    qsizetype at = 12;
    for (quint32 i = 0; i < count && at + 8 <= data.size(); ++i) {
        const int type = uchar(data[at]);
        const qsizetype nameLength = card16(at + 2);
        const QByteArray name = data.mid(at + 4, nameLength);
        at += 4 + pad4(nameLength) + 4;
        if (type == 0) {
            if (at + 4 > data.size())
                break;
            if (name == wanted)
                return int(card32(at));
            at += 4;
        } else if (type == 1) {
            if (at + 4 > data.size())
                break;
            const qsizetype length = card32(at);
            const QByteArray value = data.mid(at + 4, length);
            at += 4 + pad4(length);
            if (name == wanted)
                return QString::fromUtf8(value);
        } else if (type == 2) {
            at += 8;
        } else {
            break;
        }
    }
    return {};
}

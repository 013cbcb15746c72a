// The card follows the desktop's dark or light appearance: the settings portal (a stand-in of
// org.freedesktop.portal.Settings on the session bus, changed live), else the GTK theme
// (XSETTINGS from a real xsettingsd, settings.ini), else nothing (Qt's palette).

#include "ControllerStubs.h"
#include "platform/linux/DesktopAppearance.h"
#include "platform/linux/X11EventHub.h"
#include "platform/linux/X11Panel.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// Follows the dark or light verdict from its sources to the content of a panel. The table test
// hands texts straight to DesktopAppearance::gtkDark; the other two run a real X11Panel against a
// live source, change that source, and wait until the content has been told. They share the
// session bus, the X display and the user's settings.ini, so each test gives up the bus name, the
// settings daemon or the file it used before it ends.
constexpr int deadlineMs = 5000;

// Content that records what the panel told it of the appearance.
class AppearanceContent final : public PanelContent {
public:
    void paint(QPainter&, const QSizeF&) override {}
    void press(const QPointF&) override {}
    // Keeps only the latest verdict: true is dark, false is light, and nullopt means that no
    // source said anything.
    void setDarkAppearance(std::optional<bool> d) override
    {
        dark = d;
        ++told;
    }
    std::optional<bool> dark;
    int told = 0;
};

// org.freedesktop.portal.Settings with one value, on a bus connection of its own.
class PortalSettings final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // Served as color-scheme; the tests use 1 for dark, 2 for light and 0 for no preference.
    // Setting it sends no signal, which Portal::change() adds.
    uint scheme = 0;
    bool oldOnly = false; // a portal from before ReadOne

public slots:
    // QtDBus fills in the trailing QDBusMessage itself, so callers pass two strings; the slot
    // needs it to answer with an error.
    QDBusVariant ReadOne(const QString& group, const QString& key, const QDBusMessage& message)
    {
        if (oldOnly) {
            // The connection is looked up by name, which must stay the one Portal opened.
            QDBusConnection(QStringLiteral("portal")).send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), QStringLiteral("no")));
            return {};
        }
        return QDBusVariant(value(group, key));
    }
    QDBusVariant Read(const QString& group, const QString& key)
    {
        // One variant deeper than ReadOne: a scheme of 1 comes as a variant holding a variant
        // holding 1, so a caller has to unwrap twice.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(value(group, key))));
    }

public:
    // Kept out of the slots section because ExportAllSlots would otherwise put it on the bus. An
    // unknown group or key yields 0, not an error.
    QVariant value(const QString& group, const QString& key) const
    {
        return group == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme") ? QVariant(scheme)
                                                                                                           : QVariant(0u);
    }
};

class Portal {
public:
    Portal() : bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("portal"))) {}
    bool start()
    {
        // The object is registered before the name is claimed, so whoever sees the name appear can
        // already call it. False if another process holds the name.
        return bus.isConnected()
               && bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &settings, QDBusConnection::ExportAllSlots)
               && bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }
    void change(uint scheme)
    {
        // Stored before the signal goes out, so a listener that reads again on hearing it gets the
        // new value.
        settings.scheme = scheme;
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                         QStringLiteral("org.freedesktop.portal.Settings"),
                                                         QStringLiteral("SettingChanged"));
        signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
               << QVariant::fromValue(QDBusVariant(scheme));
        bus.send(signal);
    }
    ~Portal()
    {
        // Runs before the members are destroyed, so the object leaves the bus while settings still
        // exists. The connection is closed last and by name; otherwise the next Portal would be
        // handed this old one by connectToBus.
        bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
    }
    QDBusConnection bus;
    PortalSettings settings;
};

void writeFile(const QString& path, const QByteArray& text)
{
    // The gtk-3.0 directory may not exist yet. The file is closed on return, so the text is
    // written out before a caller signals a reader.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

QString userSettingsIni()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/gtk-3.0/settings.ini");
}

TEST(AppearanceTest, GtkVerdictTable)
{
    const QString light = QStringLiteral("[Settings]\ngtk-theme-name=Adwaita\n");
    // Spaces around the equals sign, quotes and a capital D all have to be coped with for this to
    // count as dark.
    const QString darkTheme = QStringLiteral("[Settings]\ngtk-theme-name = \"Arc-Dark\"\n");
    const QString prefer = QStringLiteral("[Settings]\ngtk-theme-name=Adwaita\ngtk-application-prefer-dark-theme=1\n");
    const QString preferFalse = QStringLiteral("[Settings]\ngtk-application-prefer-dark-theme=false\n");
    const QString otherGroup = QStringLiteral("[Other]\ngtk-theme-name=Adwaita-dark\n");
    struct Case {
        const char* name;
        QString variable;
        std::optional<QString> xsettings;
        // Contents rather than paths, the strongest first: {light, darkTheme} gives light.
        QStringList files;
        std::optional<bool> dark;
    };
    const Case cases[] = {
        {"nothing set", {}, std::nullopt, {}, std::nullopt},
        {"GTK_THEME dark variant", QStringLiteral("Adwaita:dark"), QStringLiteral("Adwaita"), {light}, true},
        {"GTK_THEME light, whatever else says", QStringLiteral("Adwaita"), QStringLiteral("Adwaita-dark"), {prefer}, false},
        {"XSETTINGS theme over settings.ini", {}, QStringLiteral("Adwaita-dark"), {light}, true},
        {"XSETTINGS light theme", {}, QStringLiteral("Adwaita"), {darkTheme}, false},
        {"theme name ending -Dark", {}, std::nullopt, {darkTheme}, true},
        {"prefer-dark with a light theme", {}, std::nullopt, {prefer}, true},
        {"prefer-dark false alone", {}, std::nullopt, {preferFalse}, false},
        {"the user's file before the system's", {}, std::nullopt, {light, darkTheme}, false},
        {"another group is not GTK's", {}, std::nullopt, {otherGroup}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DesktopAppearance::gtkDark(c.variable, c.xsettings, c.files), c.dark) << c.name;
}

TEST(AppearanceTest, PortalColorSchemeReachesTheCardAndChangesLive)
{
    // In the second round ReadOne fails, so the value can only come through Read. Portal lives
    // inside the loop body, which frees the bus name for the next round.
    for (const bool oldOnly : {false, true}) {
        SCOPED_TRACE(oldOnly ? "Read only" : "ReadOne");
        Portal portal;
        // Set before start(), so even the first read finds these values.
        portal.settings.scheme = 1; // prefers dark
        portal.settings.oldOnly = oldOnly;
        ASSERT_TRUE(portal.start());

        X11EventHub events;
        X11Panel panel(events);
        auto content = std::make_unique<AppearanceContent>();
        // Ownership moves to the panel below; this pointer is for looking only and is not used
        // once the content is replaced.
        AppearanceContent* seen = content.get();
        panel.setContent(std::move(content));
        // The portal's slots run on this thread, so its answers need the event loop that qWaitFor
        // turns.
        EXPECT_TRUE(QTest::qWaitFor([&] { return seen->dark == std::optional<bool>(true); }, deadlineMs));

        portal.change(2); // prefers light, while the program runs
        EXPECT_TRUE(QTest::qWaitFor([&] { return seen->dark == std::optional<bool>(false); }, deadlineMs));
        portal.change(0); // no preference, and no GTK setting: nothing said
        EXPECT_TRUE(QTest::qWaitFor([&] { return !seen->dark.has_value(); }, deadlineMs));
        EXPECT_EQ(panel.appearance().dark(), std::nullopt);
        panel.setContent(nullptr);
    }
}

TEST(AppearanceTest, GtkThemeFromXsettingsdAndSettingsIni)
{
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("xsettingsd.conf"));
    writeFile(config, "Net/ThemeName \"Adwaita-dark\"\n");
    QProcess xsettingsd;
    xsettingsd.setProcessChannelMode(QProcess::ForwardedChannels);
    xsettingsd.start(QStringLiteral("xsettingsd"), {QStringLiteral("-c"), config});
    ASSERT_TRUE(xsettingsd.waitForStarted());
    // A started process has not necessarily published its settings yet. Waiting for the theme name
    // here lets the first verdict below be checked without a wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return DesktopAppearance::xsettingsThemeName() == QStringLiteral("Adwaita-dark"); },
                                deadlineMs));

    X11EventHub events;
    X11Panel panel(events);
    auto content = std::make_unique<AppearanceContent>();
    AppearanceContent* seen = content.get();
    panel.setContent(std::move(content));
    EXPECT_EQ(seen->dark, std::optional<bool>(true));

    // The theme changes while the program runs (xsettingsd reloads on HUP): the card follows
    // at once, shown or not.
    writeFile(config, "Net/ThemeName \"Adwaita\"\n");
    ::kill(pid_t(xsettingsd.processId()), SIGHUP);
    EXPECT_TRUE(QTest::qWaitFor([&] { return seen->dark == std::optional<bool>(false); }, deadlineMs));
    panel.show();
    EXPECT_EQ(seen->dark, std::optional<bool>(false));
    writeFile(config, "Net/ThemeName \"Adwaita-dark\"\n");
    ::kill(pid_t(xsettingsd.processId()), SIGHUP);
    EXPECT_TRUE(QTest::qWaitFor([&] { return seen->dark == std::optional<bool>(true); }, deadlineMs)) << "while shown";
    panel.hide();

    // Without an XSETTINGS manager, settings.ini's preference counts.
    xsettingsd.terminate();
    xsettingsd.waitForFinished(deadlineMs);
    // The theme name must be gone first, since an XSETTINGS theme outranks settings.ini.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !DesktopAppearance::xsettingsThemeName(); }, deadlineMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !seen->dark.has_value(); }, deadlineMs)) << "the manager's going is followed";
    writeFile(userSettingsIni(), "[Settings]\ngtk-theme-name=Adwaita\ngtk-application-prefer-dark-theme=true\n");
    panel.show();
    // No event loop turns between the write and this check, so show() itself has to read the file
    // again. The theme is light, yet prefer-dark=true makes the verdict dark.
    EXPECT_EQ(seen->dark, std::optional<bool>(true));
    panel.hide();
    // Also keeps the preference from leaking into the portal test, which expects no GTK setting
    // when the scheme is 0.
    QFile::remove(userSettingsIni());
    panel.show();
    EXPECT_EQ(seen->dark, std::nullopt) << "nothing said: Qt's palette decides";
    panel.hide();
    panel.setContent(nullptr);
}

} // namespace

#include "AppearanceTest.moc"

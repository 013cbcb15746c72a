#pragma once

#include "platform/linux/X11EventHub.h"

#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>
#include <vector>

// Whether the desktop asks for a dark appearance: the freedesktop setting
// org.freedesktop.appearance color-scheme through the settings portal (followed live through its
// change signal), else the GTK theme (GTK_THEME, the XSETTINGS Net/ThemeName, settings.ini's
// gtk-theme-name ending in "-dark" or gtk-application-prefer-dark-theme), else nothing: the
// caller follows Qt's palette then. Changes of the XSETTINGS are followed live as well (the
// manager's property, a manager that starts or goes), through the hub. Main thread only; nothing
// here blocks on the portal.
class DesktopAppearance final : public QObject {
    Q_OBJECT
public:
    explicit DesktopAppearance(X11EventHub& hub, QObject* parent = nullptr);
    ~DesktopAppearance() override;

    // True dark, false light, absent when the desktop says nothing.
    std::optional<bool> dark() const { return current_; }
    // Reads settings.ini again if a file changed since the last look (a few stat calls); the
    // XSETTINGS and the portal's answers arrive by themselves. Calls onChange when the verdict
    // changed.
    void refresh();
    std::function<void(std::optional<bool>)> onChange;

    // The GTK verdict from what the desktop set (exposed for tests): GTK_THEME's value, the
    // XSETTINGS theme name, and the text of the settings.ini files, most important first.
    static std::optional<bool> gtkDark(const QString& gtkThemeVariable, const std::optional<QString>& xsettingsTheme,
                                       const QStringList& settingsFiles);
    // Net/ThemeName from the XSETTINGS manager of the display, if one runs.
    static std::optional<QString> xsettingsThemeName();
    // One XSETTINGS value (int, string; colours are skipped); invalid when absent.
    static QVariant xsetting(const QByteArray& name);
    // The selection the display's XSETTINGS manager owns.
    static xcb_atom_t xsettingsSelection();
    // The manager's window, selected for its property changes and its going away; 0 for none.
    static quint32 watchXsettingsManager();
    // Whether a client message on the root window announces a new manager.
    static bool announcesXsettingsManager(const xcb_client_message_event_t& event);

private slots:
    void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void askPortal(bool oldInterface);
    void takePortalValue(const QVariant& value);
    void update();
    void reread(); // the XSETTINGS theme and the files, after a change the X server reported
    void readFiles(const QStringList& paths);
    void managerPropertyChanged(const xcb_property_notify_event_t& event);
    void managerDestroyed(const xcb_destroy_notify_event_t& event);
    void managerAnnounced(const xcb_client_message_event_t& event);

    std::optional<bool> portal_; // the portal's preference: absent for none or no portal
    std::optional<bool> gtk_;
    std::optional<bool> current_;
    quint32 xsettingsOwner_ = 0; // the manager's window we follow, 0 for none
    std::optional<QString> xsettingsTheme_;
    QByteArray filesStamp_; // what stat said of each settings.ini when last read
    QStringList files_;
    std::vector<Subscription> subscriptions_;
};

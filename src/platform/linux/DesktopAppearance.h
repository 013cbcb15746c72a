#pragma once

#include "platform/linux/X11EventHub.h"
#include "platform/linux/XSettingsClient.h"

#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <QVariant>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// Whether the desktop asks for a dark appearance: the freedesktop setting
// org.freedesktop.appearance color-scheme through the settings portal (followed live through its
// change signal), else the GTK theme (GTK_THEME, the XSETTINGS Net/ThemeName, settings.ini's
// gtk-theme-name ending in "-dark" or gtk-application-prefer-dark-theme), else nothing: the
// caller follows Qt's palette then. Changes of the XSETTINGS are followed live as well (the
// manager's property, a manager that starts or goes), through the hub. Main thread only; nothing
// here blocks on the portal. Failures (a portal that answers with an error) are told in the
// logging category quillbay.appearance.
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

private slots:
    void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void askPortal(bool oldInterface);
    void takePortalValue(const QVariant& value);
    void update();
    void reread(); // the XSETTINGS theme and the files, after a change the X server reported
    void readFiles(const QStringList& paths, bool always);
    static constexpr std::chrono::milliseconds fileDeadline{30};

    std::optional<bool> portal_; // the portal's preference: absent for none or no portal
    std::optional<bool> gtk_;
    std::optional<bool> current_;
    std::optional<QString> xsettingsTheme_;
    QByteArray filesStamp_; // what stat said of each settings.ini when last read
    QStringList files_;
    std::shared_ptr<std::atomic<bool>> filesBusy_ = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<XSettingsClient> xsettings_; // last: the first to go
};

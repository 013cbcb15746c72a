#pragma once

#include "platform/StatusItem.h"
#include "platform/linux/X11EventHub.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <memory>

class DesktopAppearance;
class QDBusServiceWatcher;
class QMenu;
class QSystemTrayIcon;
class QWidget;

// The status item as a QSystemTrayIcon. Qt chooses the tray protocol (StatusNotifierItem or
// XEmbed) when the first icon is created, and keeps that answer for the whole process (Qt 6.4
// caches it): an icon made while no host runs would never show up in a StatusNotifier host that
// starts later, as at login when the panel comes up after us. So the icon is created only once
// some host exists. Nothing else in the process may ask Qt about the tray before that
// (QSystemTrayIcon::isSystemTrayAvailable() fixes the answer too). Left click opens the menu.
//
// The icon is a template: only its shape counts. A StatusNotifier host gets its theme name
// (a "-symbolic" icon it recolours for its panel) where the icon theme has it, and pixmaps in
// the palette's text colour otherwise. In an XEmbed tray it is drawn in the panel's foreground
// from _NET_SYSTEM_TRAY_COLORS, else in black or white, whichever contrasts with the tray's
// background as it shows around the icon; square, centred in its slot, at the device's pixels.
class TrayStatusItem final : public QObject, public StatusItem {
    Q_OBJECT
public:
    explicit TrayStatusItem(X11EventHub& hub);
    ~TrayStatusItem() override;

    void setIcon(const QIcon& icon, const QString& accessibleName) override;
    void setMenu(QMenu* menu) override;
    bool isVisible() const override;
    bool hostPresent() const override { return currentHost() != Host::None; }

    enum class Host { None, XEmbed, StatusNotifier };
    // The host an icon would be shown by now.
    static Host currentHost();

    // The colour the icon is drawn in now (in an XEmbed tray: the panel's, once known).
    QColor ink() const { return ink_; }

    // The menu's colours for the desktop's appearance: a dark palette when it asks for a dark
    // one, the application's otherwise.
    static QPalette menuPalette(bool dark);

private Q_SLOTS:
    void hostRegistered() { hostsChanged(); }

private:
    void trayPropertyChanged(const xcb_property_notify_event_t& notify);
    void clientMessage(const xcb_client_message_event_t& message);
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hostsChanged();
    void create();
    void applyIcon();
    // The XEmbed side: the tray's colours or its background decide the ink.
    void watchTrayManager();
    void updateInk();
    void settleInk();
    QWidget* embeddedWidget() const;
    void fitSlot(QWidget* widget);
    void applyMenuScheme();

    QIcon icon_;
    QString name_;
    QPointer<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    Host protocol_ = Host::None; // the one Qt took when the icon was made
    QDBusServiceWatcher* watcher_ = nullptr;
    std::unique_ptr<DesktopAppearance> appearance_;
    QMetaObject::Connection menuShows_;
    quint32 managerAtom_ = 0;
    quint32 trayAtom_ = 0;
    quint32 colorsAtom_ = 0;
    quint32 managerWindow_ = 0; // the tray's selection owner whose colours we follow
    QColor ink_;
    bool inkPending_ = false;
    Subscription properties_;
    Subscription messages_;
};

#pragma once

#include "platform/StatusItem.h"

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>
#include <memory>

class QDBusServiceWatcher;
class QMenu;
class QSystemTrayIcon;

// The status item as a QSystemTrayIcon. Qt chooses the tray protocol (StatusNotifierItem or
// XEmbed) when the first icon is created, and keeps that answer for the whole process (Qt 6.4
// caches it): an icon made while no host runs would never show up in a StatusNotifier host that
// starts later, as at login when the panel comes up after us. So the icon is created only once
// some host exists. Nothing else in the process may ask Qt about the tray before that
// (QSystemTrayIcon::isSystemTrayAvailable() fixes the answer too). Left click opens the menu.
class TrayStatusItem final : public QObject, public StatusItem, private QAbstractNativeEventFilter {
    Q_OBJECT
public:
    TrayStatusItem();
    ~TrayStatusItem() override;

    void setIcon(const QIcon& icon, const QString& accessibleName) override;
    void setMenu(QMenu* menu) override;
    bool isVisible() const override;

    enum class Host { None, XEmbed, StatusNotifier };
    // The host an icon would be shown by now.
    static Host currentHost();

private Q_SLOTS:
    void hostRegistered() { hostsChanged(); }

private:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
    void hostsChanged();
    void create();

    QIcon icon_;
    QString name_;
    QPointer<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    Host protocol_ = Host::None; // the one Qt took when the icon was made
    QDBusServiceWatcher* watcher_ = nullptr;
    quint32 managerAtom_ = 0;
    quint32 trayAtom_ = 0;
};

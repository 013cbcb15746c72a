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
// XEmbed) once, when an icon is created, and an icon made while no host runs never shows up in
// one that starts later: so the icon is created only once a host exists, and made anew when
// the host it was made for is replaced. Left click opens the menu as well.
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
    Host createdFor_ = Host::None;
    QDBusServiceWatcher* watcher_ = nullptr;
    quint32 managerAtom_ = 0;
    quint32 trayAtom_ = 0;
};

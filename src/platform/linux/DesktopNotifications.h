#pragma once

#include <QString>

// org.freedesktop.Notifications on the session bus: one notification, sent without waiting for
// the server (none may run; then nothing shows). Main thread only.
namespace DesktopNotifications {
void send(const QString& appName, const QString& summary, const QString& body);
}

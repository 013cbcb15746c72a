#pragma once

#include "platform/Subscription.h"
#include "platform/linux/X11EventHub.h"

#include <QByteArray>
#include <QVariant>
#include <functional>
#include <vector>
#include <xcb/xcb.h>

// The display's XSETTINGS manager (xsettingsd, gnome-settings-daemon, …), read on Qt's
// connection: the selection it owns, its window, and the values of its _XSETTINGS_SETTINGS
// property. The static calls ask the server each time; an object follows the manager through
// the hub (its property, its going away, a new manager's announcement on the root window) and
// says so after each change. Main thread only.
class XSettingsClient {
public:
    explicit XSettingsClient(X11EventHub& hub, std::function<void()> changed);
    XSettingsClient(const XSettingsClient&) = delete;
    XSettingsClient& operator=(const XSettingsClient&) = delete;

    // One value of the running manager (int or string; colours are skipped); invalid when
    // absent, with no manager, or off X.
    static QVariant value(const QByteArray& name);
    // One value out of the property's bytes; invalid when absent.
    static QVariant parse(const QByteArray& property, const QByteArray& name);
    // The selection the manager of our screen owns (_XSETTINGS_S<screen>).
    static xcb_atom_t selection();
    // The manager's window, selected for its property changes and its going away; 0 for none.
    static quint32 watchManager();
    // Whether a client message on the root window announces a new manager.
    static bool announcesManager(const xcb_client_message_event_t& event);

private:
    std::function<void()> changed_;
    quint32 manager_ = 0; // the manager's window we follow, 0 for none
    std::vector<Subscription> subscriptions_;
};

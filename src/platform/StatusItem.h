#pragma once

#include <QIcon>
#include <QString>
#include <functional>

class QMenu;

// The status-area (tray) icon and its menu. Main thread only.
// The menu is owned by the caller and stays attached for the life of the item; aboutToShow
// fires before every opening, so the caller can rebuild it from scratch each time.
// Without any tray host the item is simply not visible; nothing fails.
class StatusItem {
public:
    virtual ~StatusItem() = default;

    virtual void setIcon(const QIcon& icon, const QString& accessibleName) = 0;
    virtual void setMenu(QMenu* menu) = 0;
    // True while some tray host shows the item.
    virtual bool isVisible() const = 0;
    // True while a tray host runs that could show it (the icon may not be up yet).
    virtual bool hostPresent() const { return isVisible(); }
};

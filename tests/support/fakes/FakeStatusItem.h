#pragma once

#include "platform/StatusItem.h"

#include <QMenu>
#include <QPointer>
#include <QStringList>

// A status item held in memory. open() fires the menu's aboutToShow as a tray host does
// before it shows the menu, and returns the menu.
class FakeStatusItem final : public StatusItem {
public:
    QIcon icon;
    QString accessibleName;
    QPointer<QMenu> menu;
    bool visible = true;
    QStringList* journal = nullptr; // when set, each call appends its name

    void setIcon(const QIcon& i, const QString& name) override
    {
        if (journal)
            journal->append(QStringLiteral("setIcon"));
        icon = i;
        accessibleName = name;
    }
    void setMenu(QMenu* m) override
    {
        if (journal)
            journal->append(QStringLiteral("setMenu"));
        menu = m;
    }
    bool isVisible() const override { return visible; }

    QMenu* open()
    {
        if (menu)
            emit menu->aboutToShow();
        return menu;
    }
};

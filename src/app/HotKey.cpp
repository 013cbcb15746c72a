#include "app/HotKey.h"

#include <QPointer>

HotKey::Table::Table(HotKeyService& service)
    : service_(service)
{
    // The service may outlive the table (a test's fixture): a press after it is gone reaches nothing.
    service.installHandler([table = this, alive = QPointer<QObject>(&queue_)](quint32 id) {
        if (alive)
            table->dispatch(id);
    });
}

void HotKey::Table::dispatch(quint32 id)
{
    // Never inside the platform's dispatch: the action may open menus, grab the keyboard or
    // destroy this very registration.
    QMetaObject::invokeMethod(
        &queue_,
        [this, id] {
            const auto it = actions_.constFind(id);
            if (it == actions_.constEnd())
                return; // id 0 (an unreadable event) and unknown ids
            const std::function<void()> action = *it; // the action may replace its own entry
            action();
        },
        Qt::QueuedConnection);
}

HotKey::HotKey(Table& table, quint32 id, KeyChord chord, std::function<void()> action)
    : service_(table.service())
{
    table.actions_.insert(id, std::move(action));
    ref_ = service_.registerChord(id, chord);
}

HotKey::~HotKey()
{
    if (ref_ != 0)
        service_.unregisterChord(ref_);
}

#include "app/HotKey.h"

#include <QCoreApplication>
#include <QHash>

namespace {

QHash<quint32, std::function<void()>>& handlers()
{
    static QHash<quint32, std::function<void()>> table; // main thread only
    return table;
}

// The service the press handler went into; installed once per process.
HotKeyService* installedOn = nullptr;

void dispatch(quint32 id)
{
    // Never inside the platform's dispatch: the action may open menus, grab the keyboard or
    // destroy this very registration.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [id] {
            const auto it = handlers().constFind(id);
            if (it == handlers().constEnd())
                return; // id 0 (an unreadable event) and unknown ids
            const std::function<void()> action = *it; // the action may replace its own entry
            action();
        },
        Qt::QueuedConnection);
}

} // namespace

HotKey::HotKey(HotKeyService& service, quint32 id, KeyChord chord, std::function<void()> action)
    : service_(service)
{
    handlers().insert(id, std::move(action));
    if (installedOn != &service) {
        installedOn = &service;
        service.installHandler(dispatch);
    }
    ref_ = service.registerChord(id, chord);
}

HotKey::~HotKey()
{
    if (ref_ != 0)
        service_.unregisterChord(ref_);
}

#pragma once

#include "platform/HotKeyService.h"

#include <QHash>
#include <QObject>
#include <functional>

// One system-wide key combination whose action runs on the main thread, on a later turn of the
// main loop than the press, whichever application is in front. Actions are kept by id in a
// Table, which serves the service's one press handler. Registration failures are silent: the
// object is then inert. Main thread only.
class HotKey {
public:
    // The actions of one service by id. main owns one over the real service; a test builds its
    // own over its own fake. Installs the service's handler at construction, so one table per
    // service. Must outlive every HotKey made on it; a press still queued when it goes is
    // dropped.
    class Table {
    public:
        explicit Table(HotKeyService& service);

        HotKeyService& service() const { return service_; }

        Table(const Table&) = delete;
        Table& operator=(const Table&) = delete;

    private:
        friend class HotKey;
        void dispatch(quint32 id);

        HotKeyService& service_;
        QHash<quint32, std::function<void()>> actions_;
        QObject queue_; // the queued presses go with it
    };

    // Replaces any earlier action under the same id; both registrations stay live until their
    // objects go, and either chord then runs the newer action.
    HotKey(Table& table, quint32 id, KeyChord chord, std::function<void()> action);
    // Unregisters the chord. The action stays in the table, so a press that was already queued
    // still runs it.
    ~HotKey();

    // False when the platform refused the chord (another program holds it).
    bool registered() const { return ref_ != 0; }

    HotKey(const HotKey&) = delete;
    HotKey& operator=(const HotKey&) = delete;

private:
    HotKeyService& service_;
    HotKeyService::Registration ref_ = 0;
};

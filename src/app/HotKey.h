#pragma once

#include "platform/HotKeyService.h"

#include <functional>

// One system-wide key combination whose action runs on the main thread, on a later turn of the
// main loop than the press, whichever application is in front. Actions are kept in one
// process-wide table by id, served by a single press handler installed on the first HotKey.
// Registration failures are silent: the object is then inert. Main thread only.
//
// A process has one HotKeyService; every HotKey must be given that same service, which must
// outlive them all.
class HotKey {
public:
    // Replaces any earlier action under the same id; both registrations stay live until their
    // objects go, and either chord then runs the newer action.
    HotKey(HotKeyService& service, quint32 id, KeyChord chord, std::function<void()> action);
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

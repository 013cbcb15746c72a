#pragma once

#include <QtGlobal>
#include <functional>

// System-wide key combinations. A chord is a physical key, named by the Qt key of its position
// on the US layout (Qt::Key_E is the same physical key on every layout), and a set of
// Qt::KeyboardModifiers (Qt::MetaModifier is Super).
struct KeyChord {
    quint32 key = 0;
    quint32 modifiers = 0;
    bool operator==(const KeyChord&) const = default;
};

// Main thread only. Presses are delivered to the one handler on the main thread, from inside
// the platform's event dispatch; the handler must not run the user's action there.
class HotKeyService {
public:
    using Registration = quint64;

    virtual ~HotKeyService() = default;

    // Installs the process-wide press handler; called once.
    virtual void installHandler(std::function<void(quint32 id)> handler) = 0;
    // Registers a chord under an id. Returns 0 when the platform refuses it (the chord is taken,
    // or the key has no physical position); nothing is reported.
    virtual Registration registerChord(quint32 id, KeyChord chord) = 0;
    virtual void unregisterChord(Registration registration) = 0;
};

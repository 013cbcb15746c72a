#pragma once

#include <chrono>
#include "platform/HotKeyService.h"

#include <QAbstractNativeEventFilter>
#include <QHash>
#include <QSet>
#include <chrono>
#include <map>
#include <optional>

// Passive key grabs on the root window of Qt's own X connection. A chord is grabbed with the
// CapsLock and NumLock variants as well, all four or none. Main thread only.
class X11HotKeyService final : public HotKeyService, private QAbstractNativeEventFilter {
public:
    X11HotKeyService();
    ~X11HotKeyService() override;

    void installHandler(std::function<void(quint32 id)> handler) override;
    Registration registerChord(quint32 id, KeyChord chord) override;
    void unregisterChord(Registration registration) override;

    // Whether a key press (X keycode, core state) is one of the chords registered in this process,
    // so that other listeners to raw input can leave our own hot key alone.
    static bool ownsPress(quint32 keycode, quint16 state);
    // When this process last gave the keyboard back after a hot-key press; the focused
    // application gets its focus back a moment later.
    static std::chrono::steady_clock::time_point lastKeyboardReturn();

    // The X keycode of a Qt key's position on the US layout (evdev code + 8); absent for keys
    // without a fixed position.
    static std::optional<quint8> keycodeOf(quint32 qtKey);
    // The core modifier mask of Qt modifiers; absent for modifiers X cannot grab.
    static std::optional<quint16> modifiersOf(quint32 qtModifiers);

private:
    struct Grab {
        quint8 keycode = 0;
        quint16 modifiers = 0;
        bool operator<(const Grab& o) const { return std::pair(keycode, modifiers) < std::pair(o.keycode, o.modifiers); }
    };
    struct Entry {
        quint32 id = 0;
        Grab grab;
    };

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
    bool grab(const Grab& grab);
    void ungrab(const Grab& grab);
    void selectRawReleases();
    quint16 ignoredMask() const { return quint16(0x02 /* Lock */ | numLockMask_); }

    std::function<void(quint32)> handler_;
    std::map<Registration, Entry> entries_;
    std::map<Grab, int> grabCount_;
    Registration nextRegistration_ = 1;
    quint16 numLockMask_ = 0x10;
    quint8 xinputOpcode_ = 0;
    bool rawReleases_ = false;
    // Keys that fired and are still physically down: their auto-repeat presses do not fire again.
    QSet<quint8> held_;
};

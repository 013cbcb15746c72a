#pragma once

#include "platform/Clock.h"
#include "platform/HotKeyService.h"
#include "platform/linux/X11EventHub.h"

#include <QHash>
#include <QSet>
#include <map>
#include <optional>

// Passive key grabs on the root window of Qt's own X connection. A chord is grabbed with the
// CapsLock and NumLock variants as well, all four or none. Key presses arrive through the hub,
// on which the service also claims its own chords' presses. Main thread only.
class X11HotKeyService final : public HotKeyService {
public:
    // The hub and the clock must outlive the service.
    X11HotKeyService(X11EventHub& hub, Clock& clock);
    ~X11HotKeyService() override;

    void installHandler(std::function<void(quint32 id)> handler) override;
    Registration registerChord(quint32 id, KeyChord chord) override;
    void unregisterChord(Registration registration) override;

    // Whether a key press (X keycode, core state) is one of the chords registered here.
    bool ownsPress(quint32 keycode, quint16 state) const;
    // When this service last gave the keyboard back after a hot-key press, on the clock it was
    // given (never: the clock's epoch); the focused application gets its focus back a moment later.
    Clock::TimePoint lastKeyboardReturn() const { return keyboardReturned_; }
    // Told each time, with that moment, from inside the press's dispatch: store, do not act.
    Subscription observeKeyboardReturn(std::function<void(Clock::TimePoint)> observer)
    {
        return keyboardReturnObservers_.add(std::move(observer));
    }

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

    bool keyPressed(const xcb_key_press_event_t& press);
    bool grab(const Grab& grab);
    void ungrab(const Grab& grab);
    void selectRawReleases();
    quint16 ignoredMask() const { return quint16(0x02 /* Lock */ | numLockMask_); }

    Clock& clock_;
    std::function<void(quint32)> handler_;
    std::map<Registration, Entry> entries_;
    std::map<Grab, int> grabCount_;
    Registration nextRegistration_ = 1;
    quint16 numLockMask_ = 0x10;
    quint8 xinputOpcode_ = 0;
    bool rawReleases_ = false;
    // Keys that fired and are still physically down: their auto-repeat presses do not fire again.
    QSet<quint8> held_;
    Clock::TimePoint keyboardReturned_;
    ObserverList<Clock::TimePoint> keyboardReturnObservers_;
    Subscription presses_;
    Subscription releases_;
    Subscription claim_;
};

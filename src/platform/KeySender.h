#pragma once

// Synthesized key chords, as if typed on the keyboard, delivered to the focused window.
// Main thread only.
class KeySender {
public:
    enum class Key { C, V };

    virtual ~KeySender() = default;

    // True while the user holds a modifier (Control, Shift, Alt, Super; never Lock or NumLock).
    virtual bool modifiersDown() = 0;
    // Releases every modifier still down. Never presses one again afterwards.
    virtual void releaseModifiers() = 0;
    // Control (+ Shift) + the physical key, down and up in one batch.
    virtual void press(Key key, bool withShift) = 0;
};

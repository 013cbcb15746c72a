#pragma once

#include "platform/KeySender.h"

#include <vector>

typedef struct _XDisplay Display;

// Chords through XTest on a display connection of its own. The key for C (V) is the one that
// types that letter in the current keymap; the keymap is never changed. Main thread only.
class XTestKeySender final : public KeySender {
public:
    XTestKeySender();
    ~XTestKeySender() override;
    XTestKeySender(const XTestKeySender&) = delete;
    XTestKeySender& operator=(const XTestKeySender&) = delete;

    bool modifiersDown() override;
    void releaseModifiers() override;
    void press(Key key, bool withShift) override;

private:
    std::vector<unsigned> heldModifierKeys();

    Display* display = nullptr;
};

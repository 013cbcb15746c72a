#pragma once

#include "platform/KeySender.h"

#include <functional>
#include <vector>

// Records chords. `heldChecks` is how many modifiersDown() questions answer true before the user
// lets go (negative: never). `onPress` lets the fake application react, e.g. copy.
class FakeKeySender final : public KeySender {
public:
    struct Press {
        Key key;
        bool withShift;
        bool modifiersHeld;
        bool operator==(const Press&) const = default;
    };

    bool modifiersDown() override
    {
        ++checks;
        if (released || heldChecks == 0)
            return false;
        if (heldChecks > 0)
            --heldChecks;
        return true;
    }
    void releaseModifiers() override { released = true; }
    void press(Key key, bool withShift) override
    {
        presses.push_back({key, withShift, heldChecks != 0 && !released});
        if (onPress)
            onPress(key, withShift);
    }

    int heldChecks = 0;
    int checks = 0;
    bool released = false;
    std::vector<Press> presses;
    std::function<void(Key, bool)> onPress;
};

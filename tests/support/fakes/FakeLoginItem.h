#pragma once

#include "platform/LoginItem.h"

// Launch at login held in memory. With `refuses` set, every change fails and the state stays.
class FakeLoginItem final : public LoginItem {
public:
    bool on = false;
    bool refuses = false;
    int changes = 0; // attempted changes

    bool enabled() const override { return on; }
    bool setEnabled(bool value) override
    {
        ++changes;
        if (refuses)
            return false;
        on = value;
        return true;
    }
};

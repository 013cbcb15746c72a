#pragma once

#include "platform/SingleInstance.h"

// The single-instance slot held in memory. `otherRunning` plays another instance holding it.
class FakeSingleInstance final : public SingleInstance {
public:
    bool otherRunning = false;
    bool claimed = false;
    int claims = 0;

    bool claim() override
    {
        ++claims;
        if (otherRunning)
            return false;
        claimed = true;
        return true;
    }
};

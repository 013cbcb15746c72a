#pragma once

// The single-instance rule: at most one copy of the program runs per user session.
class SingleInstance {
public:
    virtual ~SingleInstance() = default;
    // Claims the session's instance slot for this process for the rest of its life.
    // False when another running instance holds it.
    virtual bool claim() = 0;
};

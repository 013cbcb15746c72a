#pragma once

// Launch at login. Main thread only.
class LoginItem {
public:
    virtual ~LoginItem() = default;
    // The effective state: the program starts when the user logs in.
    virtual bool enabled() const = 0;
    // False when the change could not be made; the state is then unchanged.
    virtual bool setEnabled(bool on) = 0;
};

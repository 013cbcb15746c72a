#pragma once

#include <QString>

// The general pasteboard (on X11 the CLIPBOARD selection). Main thread only.
// The capture subsystem extends this interface with what the copy fallback needs.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    // Clears the pasteboard and puts `text` on it as plain text.
    virtual void setText(const QString& text) = 0;
};

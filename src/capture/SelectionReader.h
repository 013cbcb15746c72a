#pragma once

#include "capture/Selection.h"
#include "platform/Workspace.h"

#include <optional>
#include <QCoro/QCoroTask>

// What the shell asks of the accessibility reader (AX). Main thread only; nothing here fails
// towards the caller: a refused or failed read is an absent selection.
class SelectionReader {
public:
    virtual ~SelectionReader() = default;

    // The accessibility service is on and this program may read other applications.
    virtual bool trusted() = 0;
    // Turns the service on where this program may (the accessibility bus); may do nothing.
    virtual void askTrust() = 0;
    // Asks the application once per process to expose its web content's tree.
    virtual void wakeWebAccessibility(const RunningApp& app) = 0;
    // The selection of the process's focused element; bounded by the reader's deadline, and
    // started on a later turn of the loop: the caller gets the task at once.
    virtual QCoro::Task<std::optional<Selection>> read(qint32 pid) = 0;
    // After a read that gave nothing: the reader saw that nothing may be taken by other means (the
    // focus is in a password field, or in a text that has nothing selected), so no fallback may look.
    virtual bool fallbackRefused() { return false; }
};

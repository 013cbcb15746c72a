#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>

#include <functional>

// What this thread does between two looks at the condition.
enum class WhileWaiting {
    runEvents,  // its event loop runs: replies, our own selections and D-Bus calls are served
    holdEvents, // its event loop does not run, as when the program is busy on this thread
};

// Waits until the condition holds or the deadline passes; whether it holds. The condition is
// looked at every `everyMs`: one that is costly to look at (a program to run, a real
// application's accessibility tree to walk) is looked at less often, so that the application the
// test waits for is not slowed down by the looking.
inline bool waitUntil(const std::function<bool()>& condition, int ms = 5000, WhileWaiting mode = WhileWaiting::runEvents, int everyMs = 1)
{
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        if (mode == WhileWaiting::runEvents)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(everyMs);
    }
    return true;
}

#pragma once

#include <QCoreApplication>
#include <QThread>

// Where an interface says "main thread only", its provider checks it on entry. Debug builds stop
// at the first call from another thread; release builds check nothing (Q_ASSERT is compiled out).
inline void assertMainThread()
{
    Q_ASSERT_X(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread(),
               "assertMainThread", "called off the main thread");
}

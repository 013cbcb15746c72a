#pragma once

#include "base/Log.h"

#include <QMutex>
#include <QStringList>

// A log kept in memory: each test builds its own and reads back what was said. Safe on any
// thread, as the file log is.
class MemoryLog final : public Log {
public:
    MemoryLog() : Log(QString()) {}

    // The messages as written (escaped), without their timestamps, oldest first.
    QStringList lines() const
    {
        QMutexLocker lock(&mutex_);
        return lines_;
    }
    void clear()
    {
        QMutexLocker lock(&mutex_);
        lines_.clear();
    }

protected:
    void append(const QByteArray& record) override
    {
        QMutexLocker lock(&mutex_);
        lines_ << QString::fromUtf8(record.mid(record.indexOf(' ') + 1).chopped(1));
    }

private:
    mutable QMutex mutex_;
    QStringList lines_;
};

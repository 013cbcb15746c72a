#include "platform/Clock.h"

#include <QHash>
#include <QTimer>

namespace {
QHash<Clock::TimerId, QTimer*>& timers()
{
    static QHash<Clock::TimerId, QTimer*> t; // main thread only
    return t;
}
Clock::TimerId nextId = 0;
}

Clock::TimePoint QtClock::now() const
{
    return std::chrono::steady_clock::now();
}

Clock::TimerId QtClock::schedule(Ms delay, std::function<void()> fn)
{
    const TimerId id = ++nextId;
    auto* timer = new QTimer;
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [id, timer, fn = std::move(fn)] {
        timers().remove(id);
        timer->deleteLater();
        fn();
    });
    timers().insert(id, timer);
    timer->start(delay);
    return id;
}

void QtClock::cancel(TimerId id)
{
    if (QTimer* t = timers().take(id)) {
        t->stop();
        t->deleteLater();
    }
}

#include "platform/Clock.h"

#include <QHash>
#include <QTimer>
#include <time.h>

namespace {
QHash<Clock::TimerId, QTimer*>& timers()
{
    static QHash<Clock::TimerId, QTimer*> t; // main thread only
    return t;
}
Clock::TimerId nextId = 0;
}

Clock::Source::time_point Clock::Source::now() noexcept
{
    // CLOCK_BOOTTIME: steady like the monotonic clock, but it keeps counting while the machine
    // sleeps, so a pause of 30 minutes ends 30 real minutes later. Linux has had it since 2.6.39;
    // clock_gettime cannot fail for it there.
    timespec ts {};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

Clock::TimePoint QtClock::now() const
{
    return Source::now();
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

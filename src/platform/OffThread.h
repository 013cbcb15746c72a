#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <future>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

// Work that may block on a file system (a network home that stops answering holds a call in the
// kernel for as long as it hangs) runs on a thread of its own, never on the main thread. `then`
// gets the result on the main thread, or nothing once `deadline` passed first; a job that is still
// stuck then is left behind, and whatever it returns later is dropped. `context` going away drops
// both. Call from the main thread.
template <typename R>
void runOffThread(QObject* context, std::function<R()> job, std::chrono::milliseconds deadline,
                  std::function<void(std::optional<R>)> then)
{
    struct State {
        std::atomic<bool> settled{false};
        QPointer<QObject> context;
        std::function<void(std::optional<R>)> then;
    };
    auto state = std::make_shared<State>();
    state->context = context;
    state->then = std::move(then);
    auto settle = [state](std::optional<R> result) {
        if (state->context && !state->settled.exchange(true))
            state->then(std::move(result));
    };
    QTimer::singleShot(deadline, context, [settle] { settle(std::nullopt); });
    // Detached: a thread pool would wait for a stuck job at exit.
    std::thread([job = std::move(job), settle, app = QPointer<QCoreApplication>(QCoreApplication::instance())]() mutable {
        R result = job();
        if (app)
            QMetaObject::invokeMethod(app, [settle, result = std::move(result)]() mutable { settle(std::move(result)); },
                                      Qt::QueuedConnection);
    }).detach();
}

// The same, waited for on the spot at most `deadline` (a healthy disk answers in microseconds, so
// callers keep their synchronous ways); absent when late. `busy` is shared by the jobs of one
// caller: while an earlier one is still held by the disk, the answer is absent at once, without
// waiting again.
template <typename R>
std::optional<R> awaitOffThread(const std::shared_ptr<std::atomic<bool>>& busy, std::function<R()> job,
                                std::chrono::milliseconds deadline)
{
    if (busy->exchange(true))
        return std::nullopt;
    auto promise = std::make_shared<std::promise<R>>();
    std::future<R> future = promise->get_future();
    std::thread([job = std::move(job), promise, busy] {
        R result = job();
        // Free before the answer: the caller may ask again at once.
        *busy = false;
        promise->set_value(std::move(result));
    }).detach();
    if (future.wait_for(deadline) != std::future_status::ready)
        return std::nullopt;
    return future.get();
}

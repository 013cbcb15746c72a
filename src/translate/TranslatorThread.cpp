/*
 * Runs a Translator on thread_ and gives its outcome back to the calling thread. Work reaches the
 * thread as calls queued on context_, which lives there; the answer returns through a QPromise
 * whose future translate() awaits. The constructor and destructor wait for their calls, so
 * translator_ exists before any other call is queued and is gone before the thread quits.
 */
#include "translate/TranslatorThread.h"

#include "base/Lang.h"
#include "translate/Translator.h"

#include <QFuture>
#include <QPromise>
#include <QCoro/QCoroFuture>

using namespace Qt::Literals::StringLiterals;

namespace {

using Promise = std::shared_ptr<QPromise<TranslateOutcome>>;

QCoro::Task<> fulfil(Translator& translator, Promise promise, QString text, QString native, QString second)
{
    TranslateOutcome outcome = co_await translator.translate(std::move(text), std::move(native), std::move(second));
    promise->addResult(std::move(outcome));
    promise->finish();
}

} // namespace

TranslatorThread::TranslatorThread(Defaults& defaults, Clock& clock, const Lang& lang, Log& log, ProxyResolver* proxies, KeyStore* keys)
    : lang_(lang)
    , keys_(keys)
{
    thread_.setObjectName(u"translator"_s);
    thread_.start();
    context_ = new QObject;
    context_->moveToThread(&thread_);
    // Its connections and timers belong to the thread that makes them.
    QMetaObject::invokeMethod(
        context_, [&] { translator_ = std::make_unique<Translator>(defaults, clock, lang, log, proxies, keys); }, Qt::BlockingQueuedConnection);
}

TranslatorThread::~TranslatorThread()
{
    // The translator and context_ must be destroyed on the thread they live on, while its event
    // loop still runs: after quit() this blocking call would never return.
    QMetaObject::invokeMethod(
        context_,
        [this] {
            translator_.reset();
            delete context_;
        },
        Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
}

void TranslatorThread::loadAhead()
{
    QMetaObject::invokeMethod(context_, [this] { translator_->loadAhead(); }, Qt::QueuedConnection);
}

QCoro::Task<TranslateOutcome> TranslatorThread::translate(QString text)
{
    auto promise = std::make_shared<QPromise<TranslateOutcome>>();
    QFuture<TranslateOutcome> future = promise->future();
    promise->start();
    QMetaObject::invokeMethod(
        context_,
        [this, promise, text = std::move(text), native = lang_.native(), second = lang_.second()]() mutable {
            fulfil(*translator_, std::move(promise), std::move(text), std::move(native), std::move(second));
        },
        Qt::QueuedConnection);
    co_await qCoro(future).waitForFinished();
    // A promise destroyed before finish() cancels its future, which then ends with no result to
    // take.
    if (future.resultCount() == 0)
        co_return TranslateFailure{std::nullopt, u"the translation was stopped"_s};
    co_return future.result();
}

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

TranslatorThread::TranslatorThread(Defaults& defaults, Clock& clock, const Lang& lang, Log& log) : m_lang(lang)
{
    m_thread.setObjectName(u"translator"_s);
    m_thread.start();
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    // Its network access manager and timers belong to the thread that makes them.
    QMetaObject::invokeMethod(
        m_context, [&] { m_translator = std::make_unique<Translator>(defaults, clock, lang, log); }, Qt::BlockingQueuedConnection);
}

TranslatorThread::~TranslatorThread()
{
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            m_translator.reset();
            delete m_context;
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void TranslatorThread::loadAhead()
{
    QMetaObject::invokeMethod(m_context, [this] { m_translator->loadAhead(); }, Qt::QueuedConnection);
}

QCoro::Task<TranslateOutcome> TranslatorThread::translate(QString text)
{
    auto promise = std::make_shared<QPromise<TranslateOutcome>>();
    QFuture<TranslateOutcome> future = promise->future();
    promise->start();
    QMetaObject::invokeMethod(
        m_context,
        [this, promise, text = std::move(text), native = m_lang.native(), second = m_lang.second()]() mutable {
            fulfil(*m_translator, std::move(promise), std::move(text), std::move(native), std::move(second));
        },
        Qt::QueuedConnection);
    co_await qCoro(future).waitForFinished();
    if (future.resultCount() == 0)
        co_return TranslateFailure{std::nullopt, u"the translation was stopped"_s};
    co_return future.result();
}

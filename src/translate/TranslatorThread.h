#pragma once

#include "translate/TranslateError.h"
#include "translate/Translation.h"
#include "translate/TranslationService.h"

#include <QString>
#include <QThread>
#include <QCoro/QCoroTask>
#include <memory>

class Clock;
class Defaults;
class Lang;
class Log;
class KeyStore;
class ProxyResolver;
class QObject;
class Translator;

// A Translator on a thread of its own, with its own event loop and network connections: the
// request is written while the calling thread shows the card, not after its first frame.
// Used from one thread, where every translate() resumes; the languages are read there.
class TranslatorThread final : public TranslationService {
public:
    // `defaults`, `clock` and `log` are used from the thread: they must be safe to share
    // (SettingsDefaults, QtClock and Log are), and so must `keys`. `proxies` is used on the
    // thread only. All outlive this object.
    TranslatorThread(Defaults& defaults, Clock& clock, const Lang& lang, Log& log, ProxyResolver* proxies = nullptr, KeyStore* keys = nullptr);
    // Ends the thread; a translation still in flight then ends as a failure, or never resumes.
    ~TranslatorThread();
    TranslatorThread(const TranslatorThread&) = delete;
    TranslatorThread& operator=(const TranslatorThread&) = delete;

    // Translator::loadAhead on the thread; returns at once.
    void loadAhead();
    // Translator::translate with the native and second languages as they are now.
    QCoro::Task<TranslateOutcome> translate(QString text) override;
    KeyStore* keys() override { return keys_; }

private:
    const Lang& lang_;
    KeyStore* keys_;
    QThread thread_;
    QObject* context_ = nullptr;             // lives on thread_
    std::unique_ptr<Translator> translator_; // made, used and destroyed on thread_
};

#pragma once

#include "platform/Clock.h"
#include "translate/DictEndpoint.h"
#include "translate/FormPost.h"
#include "translate/GtxEndpoint.h"
#include "translate/ServiceEndpoints.h"
#include "translate/TranslateError.h"
#include "translate/Translation.h"

#include <QMutex>
#include <QString>
#include <QCoro/QCoroTask>
#include <chrono>
#include <optional>

class Defaults;
class Lang;
class Log;
class KeyStore;
class ProxyResolver;

// Turns a selected text into a translation: chooses the target language, rewrites names with
// the dictionary, cuts the text to the limit and asks the public translation endpoint, else
// the dictionary endpoint, backing off from the first for 30 minutes after it refused us.
//
// Lives on the thread that calls it (in the program, TranslatorThread's): its replies and timers
// belong there and every coroutine resumes there. The recogniser, the dictionary (its file too)
// and the cut run on QThreadPool::globalInstance() and are awaited, whatever the length of the
// text. Several translations may be in flight at once.
// Settings, read on every request: "gtxHost", "dictHost" and "caFile" (see the endpoints and FormPost).
// The proxy: the desktop's for each request, else the environment's (FormPost).
class Translator {
public:
    // Most user-perceived characters (grapheme clusters) sent in one request.
    static constexpr int maxChars = 4800;
    // The recogniser sees only this many characters of the text.
    static constexpr int recognizerChars = 800;
    // How long the public endpoint is left alone after it answered `blocked`, counted on the
    // clock given (the program's counts time asleep too); a pause is never longer from now.
    static constexpr std::chrono::seconds gtxPause{1800};

    // The services the setting "service" chooses from.
    enum class Service { publicEndpoints, libreTranslate, deepl };
    static constexpr const char* serviceSetting = "service";
    // The value of the setting for a service, and back (absent for a value that names none;
    // unset or empty is the public endpoints).
    static QString settingValue(Service service);
    static std::optional<Service> serviceOf(const std::optional<QString>& value);

    // `lang`, `log`, `proxies` (the desktop's proxy settings) and `keys` (the services' API
    // keys) outlive the translator; without keys no service gets one.
    Translator(Defaults& defaults, Clock& clock, const Lang& lang, Log& log, ProxyResolver* proxies = nullptr, KeyStore* keys = nullptr);
    Translator(const Translator&) = delete;
    Translator& operator=(const Translator&) = delete;

    // Loads on the pool what a first request needs and returns at once: the TLS library, the
    // CA certificates (the system's and the caFile's), the recogniser's tables and the name
    // dictionary's rules. Contacts no host.
    void loadAhead();

    // native/second default to the languages' native()/second(), read at the call.
    QCoro::Task<TranslateOutcome> translate(QString text, std::optional<QString> native = {}, std::optional<QString> second = {});
    // One attempt with the service chosen: over both public endpoints, or the user's own
    // service alone (never the public ones in its place); without the retry in the other language.
    QCoro::Task<TranslateOutcome> request(QString text, QString target);

    // Before this instant the public endpoint is not asked; the distant past at start.
    Clock::TimePoint gtxPausedUntil() const;

    static QString guessTarget(const QString& text, const QString& native, const QString& second);
    static bool isMostlyCyrillic(const QString& text);
    // The recogniser's dominant language of the first 800 characters ("ru", "zh-Hant"), or "".
    static QString recognize(const QString& text);
    // The first maxChars user-perceived characters.
    static QString cut(const QString& text);

private:
    void pauseGtxUntil(Clock::TimePoint until);

    Defaults& defaults_;
    Clock& clock_;
    const Lang& lang_;
    Log& log_;
    FormPost post_;
    GtxEndpoint gtx_;
    DictEndpoint dict_;
    LibreTranslateEndpoint libre_;
    DeepLEndpoint deepl_;

    mutable QMutex pauseMutex_;
    Clock::TimePoint gtxPausedUntil_ = Clock::TimePoint::min();
};

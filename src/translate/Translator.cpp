/*
 * Translates a text in two stages. translate() has the pool rewrite names and guess a target
 * language, passes both to request(), and asks once more in the other language if the service
 * reports that the text was in the target already. request() cuts a long text, reads the chosen
 * service and lets that one answer alone, or goes through the public endpoints, gtx_ first and
 * then dict_. The requests share gtxPausedUntil_, read and written under pauseMutex_.
 */
#include "translate/Translator.h"

#include "base/Graphemes.h"
#include "base/Lang.h"
#include "platform/Defaults.h"
#include "translate/Glossary.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

#include <cstdio> // compact_lang_det.h uses FILE without including it
#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>

using namespace Qt::Literals::StringLiterals;

namespace {

struct Prepared {
    QString text;
    QString target;
};

// Runs on a pool thread and works on its arguments alone; log must not be null. The target is
// guessed from the text as given, not from the glossary's output.
Prepared prepare(const QString& text, const QString& native, const QString& second, Log* log)
{
    return {Glossary::apply(text, *log), Translator::guessTarget(text, native, second)};
}

} // namespace

// The endpoints are built from post_, so the class has to declare it before them: members are
// initialised in the order of declaration, not of this list.
Translator::Translator(Defaults& defaults, Clock& clock, const Lang& lang, Log& log, ProxyResolver* proxies, KeyStore* keys)
    : defaults_(defaults)
    , clock_(clock)
    , lang_(lang)
    , log_(log)
    , post_(defaults, &log, proxies)
    , gtx_(post_)
    , dict_(post_)
    , libre_(post_, defaults, keys)
    , deepl_(post_, defaults, keys)
{
}

QString Translator::settingValue(Service service)
{
    switch (service) {
    case Service::libreTranslate:
        return u"libretranslate"_s;
    case Service::deepl:
        return u"deepl"_s;
    case Service::publicEndpoints:
        break;
    }
    return u"public"_s;
}

std::optional<Translator::Service> Translator::serviceOf(const std::optional<QString>& value)
{
    const QString v = value.value_or(QString()).trimmed().toLower();
    if (v.isEmpty() || v == u"public")
        return Service::publicEndpoints;
    if (v == u"libretranslate")
        return Service::libreTranslate;
    if (v == u"deepl")
        return Service::deepl;
    return std::nullopt;
}

void Translator::loadAhead()
{
    post_.loadAhead();
    // The job takes the log's address and not this, so it touches no member of the translator.
    QThreadPool::globalInstance()->start([log = &log_] {
        // Faults in the recogniser's tables and compiles the dictionary's patterns (kept while
        // the user's file stays the same).
        recognize(u"Быстрая бурая лиса прыгает через ленивую собаку"_s);
        Glossary::apply(u"prepare"_s, *log);
    });
}

Clock::TimePoint Translator::gtxPausedUntil() const
{
    QMutexLocker lock(&pauseMutex_);
    return gtxPausedUntil_;
}

void Translator::pauseGtxUntil(Clock::TimePoint until)
{
    QMutexLocker lock(&pauseMutex_);
    gtxPausedUntil_ = until;
}

// --- policy -------------------------------------------------------------------------------

QCoro::Task<TranslateOutcome> Translator::translate(QString text, std::optional<QString> native, std::optional<QString> second)
{
    const QString own = native.value_or(lang_.native());
    const QString other = second.value_or(lang_.second());

    // Always on the pool: the dictionary file may hang (a network home) and a rule may be costly,
    // and neither may hold up the main thread, however short the text.
    Prepared prepared = co_await QtConcurrent::run(&prepare, text, own, other, &log_);

    TranslateOutcome first = co_await request(prepared.text, prepared.target);
    const Translation* t = std::get_if<Translation>(&first);
    if (!t || Lang::base(t->source) != Lang::base(prepared.target))
        co_return first;

    // The service says the text already is in the target language: ask for the other one.
    const QString retryTarget = prepared.target == own ? other : own;
    // Say own is ru, other is en and ru was guessed: a service that reports ru as the source is
    // now asked for en. This second outcome is final, even as a failure, and its source is not
    // compared again.
    TranslateOutcome retry = co_await request(prepared.text, retryTarget);
    co_return retry;
}

QCoro::Task<TranslateOutcome> Translator::request(QString text, QString target)
{
    QString cutText = text;
    // size() counts UTF-16 units, never fewer than the grapheme clusters cut() counts, so a text
    // within the limit here needs no trip to the pool. 3000 emoji of two units each make the trip
    // and come back whole.
    if (text.size() > maxChars) {
        const QString result = co_await QtConcurrent::run(&Translator::cut, text);
        cutText = result;
    }

    const std::optional<QString> chosen = defaults_.string(QString::fromLatin1(serviceSetting));
    // Absent only for a value that is set and not blank, so *chosen in the failure below has
    // something to read.
    const std::optional<Service> service = serviceOf(chosen);
    // A service of the user's own stands alone: its failure is theirs to see.
    if (!service)
        co_return TranslateFailure{std::nullopt, u"The setting service (\"%1\") names no translation service: public, libretranslate or deepl."_s.arg(*chosen)};
    if (*service == Service::libreTranslate)
        co_return co_await libre_.translate(cutText, target);
    if (*service == Service::deepl)
        co_return co_await deepl_.translate(cutText, target);

    std::optional<TranslateFailure> gtxFailure;
    const Clock::TimePoint now = clock_.now();
    // With a pause until 12:30 and a clock set back to 11:00, the pause now ends at 11:30.
    if (gtxPausedUntil() > now + gtxPause) {
        // The clock went back: a pause never outlasts its 30 minutes from now.
        pauseGtxUntil(now + gtxPause);
    }
    if (now >= gtxPausedUntil()) {
        TranslateOutcome gtx = co_await gtx_.translate(cutText, target);
        if (std::holds_alternative<Translation>(gtx))
            co_return gtx;
        const TranslateFailure f = std::get<TranslateFailure>(gtx);
        if (f.error == TranslateError::offline)
            co_return gtx;
        // The clock is read anew because the await took time: the pause counts from the refusal.
        if (f.error == TranslateError::blocked)
            pauseGtxUntil(clock_.now() + gtxPause);
        gtxFailure = f;
    }

    TranslateOutcome dict = co_await dict_.translate(cutText, target);
    if (std::holds_alternative<Translation>(dict))
        co_return dict;
    const TranslateFailure d = std::get<TranslateFailure>(dict);
    if (d.error == TranslateError::offline || d.error == TranslateError::blocked)
        co_return dict;
    // When gtx_ refused in this request and dict_ failed some other way, the caller is told of the
    // refusal, with both descriptions. During a pause gtxFailure is empty and dict_'s failure goes
    // out as it is.
    if (gtxFailure && gtxFailure->error == TranslateError::blocked)
        co_return TranslateFailure{TranslateError::blocked, gtxFailure->description + u"; dictionary endpoint: "_s + d.description};
    co_return dict;
}

// --- language -----------------------------------------------------------------------------

bool Translator::isMostlyCyrillic(const QString& text)
{
    int cyrillic = 0;
    int latin = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = text[i].unicode();
        // A character beyond U+FFFF takes two units; joining them and skipping the second counts
        // it once, by its real category.
        if (QChar::isHighSurrogate(c) && i + 1 < n && text[i + 1].isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), text[++i].unicode());
        switch (QChar::category(c)) {
        case QChar::Letter_Uppercase: case QChar::Letter_Lowercase: case QChar::Letter_Titlecase:
        case QChar::Letter_Modifier: case QChar::Letter_Other:
        case QChar::Mark_NonSpacing: case QChar::Mark_SpacingCombining: case QChar::Mark_Enclosing:
            if (c >= 0x0400 && c <= 0x04FF)
                ++cyrillic;
            else if (c <= 0x7F)
                ++latin;
            break;
        default:
            break;
        }
    }
    // Cyrillic needs at least twice the Latin count: 4 against 2 passes, 3 against 2 does not.
    // Without the first test a text with no letters, 0 against 0, would pass.
    return cyrillic > 0 && cyrillic >= 2 * latin;
}

QString Translator::recognize(const QString& text)
{
    const QByteArray utf8 = Graphemes::prefix(text, recognizerChars).toUtf8();
    // No hints: they turned Bulgarian into "unknown" and mixed text into English.
    const CLD2::CLDHints hints{nullptr, "", CLD2::UNKNOWN_ENCODING, CLD2::UNKNOWN_LANGUAGE};
    CLD2::Language top3[3];
    int percent3[3];
    double score3[3];
    int textBytes = 0;
    bool reliable = false;
    int validPrefix = 0;
    const CLD2::Language lang = CLD2::ExtDetectLanguageSummaryCheckUTF8(utf8.constData(), int(utf8.size()), true, &hints, 0, top3, percent3,
                                                                       score3, nullptr, &textBytes, &reliable, &validPrefix);
    if (lang == CLD2::UNKNOWN_LANGUAGE)
        return {};
    const QString code = QString::fromLatin1(CLD2::LanguageCode(lang));
    // The code "un" also means no known language, so callers have just the empty string to test.
    return code == u"un" ? QString() : code;
}

// With ru as own and en as other, text recognised as ru goes to en and English to ru. Bulgarian
// reported as bg is first turned into ru and so goes to en; Ukrainian keeps uk and goes to ru.
QString Translator::guessTarget(const QString& text, const QString& own, const QString& other)
{
    QString detected = recognize(text);
    // A Cyrillic text taken for some other Cyrillic language counts as the user's own, except Ukrainian.
    if (Lang::base(own) == u"ru" && detected != u"uk" && isMostlyCyrillic(text))
        detected = u"ru"_s;
    return Lang::base(detected) == Lang::base(own) ? other : own;
}

QString Translator::cut(const QString& text)
{
    return Graphemes::prefix(text, maxChars);
}

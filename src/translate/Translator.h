#pragma once

#include "platform/Clock.h"
#include "translate/TranslateError.h"
#include "translate/Translation.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSslCertificate>
#include <QMutex>
#include <QNetworkReply>
#include <QString>
#include <QUrl>
#include <QCoro/QCoroTask>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

class Defaults;
class QNetworkAccessManager;

// Turns a selected text into a translation: chooses the target language, rewrites names with
// the dictionary, cuts the text to the limit and asks the public translation endpoint, else
// the dictionary endpoint, backing off from the first for 30 minutes after it refused us.
//
// Lives on the thread that calls it (the main thread): its replies and timers belong there and
// every coroutine resumes there. The recogniser, the dictionary (its file too) and the cut run on
// QThreadPool::globalInstance() and are awaited, whatever the length of the text. Several
// translations may be in flight at once.
// Settings, read on every request: "gtxHost", "dictHost" (host with an optional port) and
// "caFile" (a PEM file of CA certificates trusted in addition to the system's).
class Translator {
public:
    // Most user-perceived characters (grapheme clusters) sent in one request.
    static constexpr int maxChars = 4800;
    // The recogniser sees only this many characters of the text.
    static constexpr int recognizerChars = 800;
    // How long the public endpoint is left alone after it answered `blocked`, counted on the
    // clock given (the program's counts time asleep too); a pause is never longer from now.
    static constexpr std::chrono::seconds gtxPause{1800};

    struct Limits {
        // No byte for this long ends a request as timed out (offline).
        std::chrono::milliseconds idle{10'000};
        // A server that drips a byte now and then is never idle; nothing takes longer than this.
        std::chrono::milliseconds overall{30'000};
        // A reply body larger than this is refused (badResponse) before it fills the memory.
        qint64 maxReplyBytes = qint64(8) << 20;
    };

    using PostOutcome = std::variant<QByteArray, TranslateFailure>;

    // `network` is used, not owned; without one the translator makes its own.
    Translator(Defaults& defaults, Clock& clock, QNetworkAccessManager* network = nullptr);
    ~Translator();
    Translator(const Translator&) = delete;
    Translator& operator=(const Translator&) = delete;

    // Loads on the pool what a first request needs and returns at once: the TLS library, the
    // CA certificates (the system's and the caFile's), the recogniser's tables and the name
    // dictionary's rules. Contacts no host.
    void loadAhead();

    void setLimits(Limits limits) { m_limits = limits; }
    Limits limits() const { return m_limits; }

    // native/second default to Lang::native()/Lang::second(), read at the call.
    QCoro::Task<TranslateOutcome> translate(QString text, std::optional<QString> native = {}, std::optional<QString> second = {});
    // One attempt over both endpoints, without the retry in the other language.
    QCoro::Task<TranslateOutcome> request(QString text, QString target);
    QCoro::Task<TranslateOutcome> requestGtx(QString text, QString target);
    QCoro::Task<TranslateOutcome> requestDict(QString text, QString target);
    // POSTs q=<text> and gives the body of a 200 reply.
    QCoro::Task<PostOutcome> post(QUrl url, QString text);

    // Before this instant the public endpoint is not asked; the distant past at start.
    Clock::TimePoint gtxPausedUntil() const;

    static TranslateOutcome parse(const QByteArray& body, const QString& target);
    static TranslateOutcome parseDict(const QByteArray& body, const QString& target);
    static QString formEncode(const QString& text);

    static QString guessTarget(const QString& text, std::optional<QString> native = {}, std::optional<QString> second = {});
    static bool isMostlyCyrillic(const QString& text);
    // The recogniser's dominant language of the first 800 characters ("ru", "zh-Hant"), or "".
    static QString recognize(const QString& text);
    // The first maxChars user-perceived characters.
    static QString cut(const QString& text);

    // How a finished request is judged. `aborted` says why we cancelled it ourselves.
    enum class Abort { none, deadline, tooLarge };
    struct ReplyState {
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QString errorString;
        std::optional<int> httpStatus;
        Abort aborted = Abort::none;
        // For an UnknownNetworkError: the kernel has no route to any address of the host.
        bool noRoute = false;
    };
    // Absent for a 200 reply whose body is to be read.
    static std::optional<TranslateFailure> classify(const ReplyState& state);
    // Qt's transport errors that mean no usable network (the eight offline conditions).
    // "Network unreachable" and "no route to host" come as UnknownNetworkError: see noRoute.
    static bool isOfflineError(QNetworkReply::NetworkError error);
    // Whether the kernel would route a packet to some address of host:port now (blocking: the
    // name is resolved). False for unreachable networks and hosts and forbidding routes.
    static bool routeExists(const QString& host, quint16 port);

    // https://<host>/<path>?<query, in order>, or why the host cannot form one.
    static std::variant<QUrl, TranslateFailure> endpoint(const QString& settingName, const QString& host, const QString& path,
                                                         const QList<std::pair<QString, QString>>& query);

    // The certificates to trust when `caFile` names a file with any: the system's and the file's
    // (Qt's own default would load the system's only while no certificate has been added).
    // Empty when the default applies. Kept for the process, read again when the file changes;
    // safe on any thread. The translator reads it ahead on the pool when it is made, since
    // parsing the system's roots is the slowest step of a first request.
    static QList<QSslCertificate> trustedCertificates(const QString& path);

private:
    QCoro::Task<TranslateOutcome> ask(QString settingName, QString defaultHost, QString path, QList<std::pair<QString, QString>> query,
                                      QString text, QString target, bool dict);
    void pauseGtxUntil(Clock::TimePoint until);

    Defaults& m_defaults;
    Clock& m_clock;
    std::unique_ptr<QNetworkAccessManager> m_ownNetwork;
    QNetworkAccessManager* m_network;
    Limits m_limits;


    mutable QMutex m_pauseMutex;
    Clock::TimePoint m_gtxPausedUntil = Clock::TimePoint::min();
};

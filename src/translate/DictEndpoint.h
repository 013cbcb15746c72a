#pragma once

#include "translate/TranslateError.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QCoro/QCoroTask>
#include <variant>

class FormPost;

// The dictionary endpoint (client=dict-chrome-ex), asked when the public one fails or pauses:
// its request and its reply format. Its failures are judged as the public one's are (ReplyState).
// The setting "dictHost" (host with an optional port) replaces its host, read on every request.
class DictEndpoint {
public:
    explicit DictEndpoint(FormPost& post) : post_(post) {}

    // One request for the text in `target`; resumes on the calling thread.
    QCoro::Task<TranslateOutcome> translate(QString text, QString target);

    // The request's address on the host given, or why the host cannot form one.
    static std::variant<QUrl, TranslateFailure> url(const QString& host, const QString& target);
    // The translation a 200 reply's body holds, or why it holds none.
    static TranslateOutcome parse(const QByteArray& body, const QString& target);

private:
    FormPost& post_;
};

#pragma once

#include "translate/TranslateError.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QCoro/QCoroTask>
#include <variant>

class FormPost;

// The public translation endpoint (client=gtx): its request and its reply format. Its failures
// are judged as the dictionary endpoint's are (ReplyState): 403 and 429 mean blocked.
// The setting "gtxHost" (host with an optional port) replaces its host, read on every request.
class GtxEndpoint {
public:
    explicit GtxEndpoint(FormPost& post) : post_(post) {}

    // One request for the text in `target`; resumes on the calling thread.
    QCoro::Task<TranslateOutcome> translate(QString text, QString target);

    // The request's address on the host given, or why the host cannot form one.
    static std::variant<QUrl, TranslateFailure> url(const QString& host, const QString& target);
    // The translation a 200 reply's body holds, or why it holds none.
    static TranslateOutcome parse(const QByteArray& body, const QString& target);

private:
    FormPost& post_;
};

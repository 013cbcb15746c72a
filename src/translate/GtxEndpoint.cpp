/*
 * Builds the request for the translation endpoint and reads its reply. FormPost does the sending;
 * translate() passes a failure on as it is and gives a body to parse(), which checks the shape
 * before it takes anything out.
 */
#include "translate/GtxEndpoint.h"

#include "translate/FormPost.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

using namespace Qt::Literals::StringLiterals;

std::variant<QUrl, TranslateFailure> GtxEndpoint::url(const QString& host, const QString& target)
{
    return FormPost::url(u"gtxHost"_s, host, u"/translate_a/single"_s,
                         {{u"client"_s, u"gtx"_s}, {u"sl"_s, u"auto"_s}, {u"tl"_s, target}, {u"dt"_s, u"t"_s}});
}

// Both strings are taken by value: the coroutine's frame keeps them across the wait, and target is
// needed again afterwards.
QCoro::Task<TranslateOutcome> GtxEndpoint::translate(QString text, QString target)
{
    const FormPost::Outcome body = co_await post_.post(u"gtxHost"_s, u"translate.googleapis.com"_s, &url, target, text);
    if (const auto* f = std::get_if<TranslateFailure>(&body))
        co_return *f;
    co_return parse(std::get<QByteArray>(body), target);
}

TranslateOutcome GtxEndpoint::parse(const QByteArray& body, const QString& target)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        return failed(TranslateError::badResponse, u"the reply is not JSON"_s);
    const QJsonArray top = doc.array();
    if (!doc.isArray() || top.isEmpty() || !top.at(0).isArray())
        return failed(TranslateError::badResponse, u"the reply has not the expected shape"_s);

    QString text;
    // The translation comes in segments, the text first in each: [[["Hallo ","Hello
    // "],["Welt","world"]],null,"en"] gives "Hallo Welt" with source "en". A segment without a
    // leading string is passed over.
    for (const QJsonValue& segment : top.at(0).toArray()) {
        const QJsonArray parts = segment.toArray();
        if (!parts.isEmpty() && parts.at(0).isString())
            text += parts.at(0).toString();
    }
    const QString source = (top.size() >= 3 && top.at(2).isString()) ? top.at(2).toString() : u"auto"_s;
    text = text.trimmed();
    if (text.isEmpty())
        return failed(TranslateError::empty, u"the reply holds no text"_s);
    return Translation{text, source, target};
}

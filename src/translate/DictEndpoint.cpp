#include "translate/DictEndpoint.h"

#include "translate/FormPost.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

using namespace Qt::Literals::StringLiterals;

std::variant<QUrl, TranslateFailure> DictEndpoint::url(const QString& host, const QString& target)
{
    return FormPost::url(u"dictHost"_s, host, u"/translate_a/t"_s, {{u"client"_s, u"dict-chrome-ex"_s}, {u"sl"_s, u"auto"_s}, {u"tl"_s, target}});
}

QCoro::Task<TranslateOutcome> DictEndpoint::translate(QString text, QString target)
{
    const FormPost::Outcome body = co_await post_.post(u"dictHost"_s, u"clients5.google.com"_s, &url, target, text);
    if (const auto* f = std::get_if<TranslateFailure>(&body))
        co_return *f;
    co_return parse(std::get<QByteArray>(body), target);
}

TranslateOutcome DictEndpoint::parse(const QByteArray& body, const QString& target)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        return failed(TranslateError::badResponse, u"the reply is not JSON"_s);
    const QJsonArray top = doc.array();
    if (!doc.isArray() || top.isEmpty())
        return failed(TranslateError::badResponse, u"the reply has not the expected shape"_s);

    // [[text, source]], or a bare [text].
    QString text;
    // Kept when the reply names no language: ["Hi"] gives auto, [["Hi", "ru"]] gives ru.
    QString source = u"auto"_s;
    const QJsonValue first = top.at(0);
    if (first.isArray()) {
        const QJsonArray f = first.toArray();
        // A first item that is no string leaves the text empty, so it ends as
        // TranslateError::empty below rather than badResponse.
        if (!f.isEmpty() && f.at(0).isString())
            text = f.at(0).toString();
        if (f.size() >= 2 && f.at(1).isString())
            source = f.at(1).toString();
    } else if (first.isString()) {
        text = first.toString();
    } else {
        return failed(TranslateError::badResponse, u"the reply has not the expected shape"_s);
    }
    // Whitespace alone counts as no text.
    text = text.trimmed();
    if (text.isEmpty())
        return failed(TranslateError::empty, u"the reply holds no text"_s);
    return Translation{text, source, target};
}

/*
 * Translates text through one of two web services, a LibreTranslate server or DeepL. In both,
 * translate() reads its settings and the service's key, builds a JSON request, awaits the exchange
 * through FormPost and hands the body to parse(), which gives a translation or a failure.
 * LibreTranslate needs an extra step first, fetching the server's languages, and keeps that list
 * for as long as the address stays the same. The static helpers hold no state. Both translate()
 * coroutines use members after suspending, so the endpoint and what it refers to must outlive a
 * running call.
 */
#include "translate/ServiceEndpoints.h"

#include "platform/Defaults.h"
#include "translate/FormPost.h"
#include "platform/KeyStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

using namespace Qt::Literals::StringLiterals;

namespace {

// The key, read on the pool: the keyring answers over the session bus.
QCoro::Task<QString> keyOf(KeyStore* keys, QString service)
{
    // Without a key store the result is an empty string, the same as when no key is kept, so
    // callers have one case to test.
    if (!keys)
        co_return QString();
    // The pool thread uses the bare pointer, so the store must live until the read ends and its
    // read() must be callable from another thread.
    const std::optional<QString> key = co_await QtConcurrent::run([keys, service] { return keys->read(service); });
    co_return key.value_or(QString());
}

// A failed reply with the service's own words (its "error" or "message"), the key masked.
TranslateFailure withWords(TranslateFailure f, const QByteArray& body, const QString& key, const char* field)
{
    // A body that is not a JSON object, or has no such string field, gives an empty string here,
    // and the failure then goes back unchanged.
    QString words = QJsonDocument::fromJson(body).object().value(QLatin1String(field)).toString().left(200);
    if (!key.isEmpty())
        words.replace(key, u"***"_s);
    if (!words.isEmpty())
        f.description += u" ("_s + words + u')';
    return f;
}

} // namespace

// --- LibreTranslate ----------------------------------------------------------------------------

std::variant<QUrl, TranslateFailure> LibreTranslateEndpoint::base(const QString& setting)
{
    QUrl url(setting.trimmed(), QUrl::StrictMode);
    if (setting.trimmed().isEmpty())
        return TranslateFailure{std::nullopt, u"No LibreTranslate server is set (the setting libretranslateUrl)."_s};
    // Endpoint paths are appended to this address later, so a query or fragment has no place in
    // it, and a user name or password is refused too.
    if (!url.isValid() || (url.scheme() != u"http" && url.scheme() != u"https") || url.host().isEmpty() || !url.userInfo().isEmpty()
        || url.hasQuery() || url.hasFragment())
        return TranslateFailure{std::nullopt, u"The setting libretranslateUrl (\"%1\") is not an http or https address of a server."_s.arg(setting)};
    QString path = url.path();
    while (path.endsWith(u'/'))
        path.chop(1);
    url.setPath(path);
    return url;
}

QString LibreTranslateEndpoint::targetCode(const QString& target, const QStringList& offered)
{
    // An exact match, ignoring case, comes first, so a server that lists a regional code such as
    // "pt-BR" gets it before the bare language is tried. What is returned is the server's own
    // spelling.
    const QString lower = target.toLower();
    for (const QString& code : offered) {
        if (code.toLower() == lower)
            return code;
    }
    const QString base = lower.section(u'-', 0, 0);
    // Traditional Chinese has a code of its own on these servers.
    if (base == u"zh" && (lower.contains(u"tw") || lower.contains(u"hant") || lower.contains(u"hk"))) {
        for (const QString& code : offered) {
            if (code == u"zt" || code.toLower() == u"zh-hant")
                return code;
        }
        // Stopping here keeps a request for Traditional Chinese from falling through to plain
        // "zh". With "en" and "zh" offered, "zh-TW" gives an empty code and translate() reports
        // the language as not offered.
        return {};
    }
    // The region is dropped now: "de-AT" matches "de", and "zh-CN" matches "zh" or "zh-hans",
    // whichever the server lists first.
    for (const QString& code : offered) {
        if (code.toLower() == base || code.toLower() == base + u"-hans"_s)
            return code;
    }
    return {};
}

QByteArray LibreTranslateEndpoint::request(const QString& text, const QString& source, const QString& target, const QString& key)
{
    QJsonObject o{{"q", text}, {"source", source}, {"target", target}, {"format", "text"}};
    // The field is left out altogether when there is no key, rather than sent empty.
    if (!key.isEmpty())
        o.insert("api_key", key);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<QStringList> LibreTranslateEndpoint::languages(const QByteArray& body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    // Invalid JSON gives a null document, which is no array either, so both end as absent. An
    // empty array is a valid answer with no codes.
    if (!doc.isArray())
        return std::nullopt;
    QStringList codes;
    for (const QJsonValue& v : doc.array()) {
        const QString code = v.toObject().value("code").toString();
        if (!code.isEmpty())
            codes << code;
    }
    return codes;
}

TranslateOutcome LibreTranslateEndpoint::parse(const QByteArray& body, const QString& target)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return failed(TranslateError::badResponse, u"the reply is not a JSON object"_s);
    const QJsonValue translated = doc.object().value("translatedText");
    if (!translated.isString())
        return failed(TranslateError::badResponse, u"the reply has not the expected shape"_s);
    const QString text = translated.toString().trimmed();
    if (text.isEmpty())
        return failed(TranslateError::empty, u"the reply holds no text"_s);
    // The detected language is optional in the reply; without it the source stays "auto", as it
    // was asked.
    const QString source = doc.object().value("detectedLanguage").toObject().value("language").toString(u"auto"_s);
    // The target is the one the caller asked for, not the server's code for it: "zh-TW" stays
    // "zh-TW" even when "zt" was sent.
    return Translation{text, source, target};
}

QCoro::Task<TranslateOutcome> LibreTranslateEndpoint::translate(QString text, QString target)
{
    // The setting is read at each call, so a changed address takes effect with the next
    // translation.
    const std::variant<QUrl, TranslateFailure> address = base(defaults_.string(u"libretranslateUrl"_s).value_or(QString()));
    if (const auto* bad = std::get_if<TranslateFailure>(&address))
        co_return *bad;
    const QUrl root = std::get<QUrl>(address);
    const QString key = co_await keyOf(keys_, u"libretranslate"_s);

    // The empty URL at the start never equals a checked address, so the first call always fetches
    // the list. Later calls skip this round trip until the setting names another address.
    if (languagesOf_ != root) {
        QUrl url = root;
        url.setPath(root.path() + u"/languages"_s);
        FormPost::Exchange ask;
        ask.url = url;
        ask.post = false;
        ask.headers << "Accept: application/json";
        ask.secret = key;
        const FormPost::Reply reply = co_await post_.exchange(std::move(ask));
        if (reply.failure)
            co_return withWords(*reply.failure, reply.body, key, "error");
        const std::optional<QStringList> codes = languages(reply.body);
        if (!codes)
            co_return failed(TranslateError::badResponse, u"the server's list of languages has not the expected shape"_s);
        // List and address are set together, and only after a good reply. A failed fetch leaves
        // both as they were, so the next call for this address asks again.
        languages_ = *codes;
        languagesOf_ = root;
    }
    const QString code = targetCode(target, languages_);
    if (code.isEmpty())
        co_return failed(TranslateError::badResponse, u"the LibreTranslate server does not translate into %1"_s.arg(target));

    QUrl url = root;
    url.setPath(root.path() + u"/translate"_s);
    FormPost::Exchange ask;
    ask.url = url;
    ask.body = request(text, u"auto"_s, code, key);
    ask.headers << "Content-Type: application/json" << "Accept: application/json";
    ask.secret = key;
    const FormPost::Reply reply = co_await post_.exchange(std::move(ask));
    if (reply.failure)
        co_return withWords(*reply.failure, reply.body, key, "error");
    co_return parse(reply.body, target);
}

// --- DeepL -------------------------------------------------------------------------------------

QString DeepLEndpoint::hostFor(const QString& key)
{
    return key.trimmed().endsWith(u":fx"_s) ? u"api-free.deepl.com"_s : u"api.deepl.com"_s;
}

QString DeepLEndpoint::targetCode(const QString& target)
{
    // English, Portuguese and Chinese are sent with a variant, and one that is not recognised gets
    // the default: "en-AU" gives "EN-US". Other languages lose their region, so "de-AT" gives
    // "DE".
    const QString lower = target.toLower();
    const QString base = lower.section(u'-', 0, 0);
    if (base == u"en")
        return lower == u"en-gb" ? u"EN-GB"_s : u"EN-US"_s;
    if (base == u"pt")
        return lower == u"pt-pt" ? u"PT-PT"_s : u"PT-BR"_s;
    if (base == u"zh")
        return (lower.contains(u"tw") || lower.contains(u"hant") || lower.contains(u"hk")) ? u"ZH-HANT"_s : u"ZH-HANS"_s;
    return base.toUpper();
}

QByteArray DeepLEndpoint::request(const QString& text, const QString& target)
{
    // The target is mapped here, so callers pass it as the user chose it. The text goes as an
    // array of one, which is why parse() reads only the first translation.
    return QJsonDocument(QJsonObject{{"text", QJsonArray{text}}, {"target_lang", targetCode(target)}}).toJson(QJsonDocument::Compact);
}

TranslateOutcome DeepLEndpoint::parse(const QByteArray& body, const QString& target)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return failed(TranslateError::badResponse, u"the reply is not a JSON object"_s);
    const QJsonArray translations = doc.object().value("translations").toArray();
    // at(0) needs a non-empty array, so emptiness is tested first; a missing or mistyped
    // "translations" also arrives as an empty array.
    if (translations.isEmpty() || !translations.at(0).toObject().value("text").isString())
        return failed(TranslateError::badResponse, u"the reply has not the expected shape"_s);
    const QJsonObject first = translations.at(0).toObject();
    const QString text = first.value("text").toString().trimmed();
    if (text.isEmpty())
        return failed(TranslateError::empty, u"the reply holds no text"_s);
    // The source code is lowered to the style used elsewhere here: "EN" becomes "en".
    return Translation{text, first.value("detected_source_language").toString(u"auto"_s).toLower(), target};
}

QCoro::Task<TranslateOutcome> DeepLEndpoint::translate(QString text, QString target)
{
    // Trimming keeps a stray space or newline around the key out of the Authorization header, and
    // makes a blank key count as none.
    const QString key = (co_await keyOf(keys_, u"deepl"_s)).trimmed();
    if (key.isEmpty())
        co_return TranslateFailure{std::nullopt, u"No DeepL key is kept: choose DeepL in the menu and give your key."_s};
    // A host from the setting wins over the one derived from the key; blank counts as unset.
    QString host = defaults_.string(u"deeplHost"_s).value_or(QString()).trimmed();
    if (host.isEmpty())
        host = hostFor(key);
    const std::variant<QUrl, TranslateFailure> url = FormPost::url(u"deeplHost"_s, host, u"/v2/translate"_s, {});
    if (const auto* bad = std::get_if<TranslateFailure>(&url))
        co_return *bad;
    FormPost::Exchange ask;
    ask.url = std::get<QUrl>(url);
    ask.body = request(text, target);
    ask.headers << "Authorization: DeepL-Auth-Key " + key.toUtf8() << "Content-Type: application/json";
    ask.secret = key;
    const FormPost::Reply reply = co_await post_.exchange(std::move(ask));
    if (reply.failure) {
        // A copy, so that the two statuses below can replace the general failure with a clearer
        // one. Any other status keeps what the exchange reported, and in each case the service's
        // own message is added after it.
        TranslateFailure f = *reply.failure;
        // The documented refusals: a wrong key, too many requests, the month's quota used up.
        if (reply.status == 403)
            f = failed(TranslateError::blocked, u"HTTP 403: DeepL refused the key"_s);
        else if (reply.status == 456)
            f = failed(TranslateError::blocked, u"HTTP 456: the DeepL quota is used up"_s);
        co_return withWords(f, reply.body, key, "message");
    }
    co_return parse(reply.body, target);
}

#pragma once

#include "translate/TranslateError.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QCoro/QCoroTask>
#include <optional>
#include <variant>

class Defaults;
class FormPost;
class KeyStore;

// A LibreTranslate server the user names (setting "libretranslateUrl": http or https, its
// base address), with the optional key kept for "libretranslate". Its /translate API with
// source "auto", the target and format "text"; /languages is read once per address to know
// the targets it offers.
class LibreTranslateEndpoint {
public:
    LibreTranslateEndpoint(FormPost& post, Defaults& defaults, KeyStore* keys) : post_(post), defaults_(defaults), keys_(keys) {}

    QCoro::Task<TranslateOutcome> translate(QString text, QString target);

    // The server's base address from the setting's value, or why it is none.
    static std::variant<QUrl, TranslateFailure> base(const QString& setting);
    // The code the server knows for the target ("zh-CN" → "zh"), or "" when it offers none.
    static QString targetCode(const QString& target, const QStringList& offered);
    static QByteArray request(const QString& text, const QString& source, const QString& target, const QString& key);
    static TranslateOutcome parse(const QByteArray& body, const QString& target);
    // The codes of a /languages reply, or absent when it has not that shape.
    static std::optional<QStringList> languages(const QByteArray& body);

private:
    FormPost& post_;
    Defaults& defaults_;
    KeyStore* keys_;
    QUrl languagesOf_;
    QStringList languages_;
};

// DeepL with the user's key (kept for "deepl"): api-free.deepl.com for a key of the free API
// (ending in ":fx"), else api.deepl.com (the setting "deeplHost" replaces either, for tests).
class DeepLEndpoint {
public:
    DeepLEndpoint(FormPost& post, Defaults& defaults, KeyStore* keys) : post_(post), defaults_(defaults), keys_(keys) {}

    QCoro::Task<TranslateOutcome> translate(QString text, QString target);

    static QString hostFor(const QString& key);
    // DeepL's target code: "EN-US" for "en", "PT-BR" for "pt", "ZH-HANT" for "zh-TW", else upper case.
    static QString targetCode(const QString& target);
    static QByteArray request(const QString& text, const QString& target);
    static TranslateOutcome parse(const QByteArray& body, const QString& target);

private:
    FormPost& post_;
    Defaults& defaults_;
    KeyStore* keys_;
};

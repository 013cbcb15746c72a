#pragma once

#include "translate/Translation.h"

#include <QString>
#include <optional>
#include <variant>

// The translator's own failures, in this order.
enum class TranslateError {
    badResponse, // the reply could not be read
    empty,       // the reply held no text
    blocked,     // the service refuses requests from this network (403, 429)
    offline,     // no connection to the service
};

// "badResponse", "empty", "blocked", "offline".
QString toString(TranslateError error);

// Why a translation failed: one of the translator's own errors, or a transport failure that is
// none of them (error absent), with a readable description either way.
struct TranslateFailure {
    std::optional<TranslateError> error;
    QString description;
    bool operator==(const TranslateFailure&) const = default;
};

// A failure of our own, described as "<error>: <why>".
TranslateFailure failed(TranslateError error, const QString& why);

// What one translation gives: the translation, or why there is none.
using TranslateOutcome = std::variant<Translation, TranslateFailure>;

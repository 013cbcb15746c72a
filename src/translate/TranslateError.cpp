/*
 * Names each error and builds failures whose description starts with that name: blocked with "HTTP
 * 429" reads "blocked: HTTP 429".
 */
#include "translate/TranslateError.h"

QString toString(TranslateError error)
{
    switch (error) {
    case TranslateError::badResponse: return QStringLiteral("badResponse");
    case TranslateError::empty: return QStringLiteral("empty");
    case TranslateError::blocked: return QStringLiteral("blocked");
    case TranslateError::offline: return QStringLiteral("offline");
    }
    return {};
}

TranslateFailure failed(TranslateError error, const QString& why)
{
    return TranslateFailure{error, toString(error) + QStringLiteral(": ") + why};
}

#pragma once

#include "translate/TranslateError.h"

#include <QNetworkReply>
#include <QString>
#include <optional>

// What a finished request came to, as both endpoints judge it.
struct ReplyState {
    // Why we cancelled the request ourselves.
    enum class Abort { none, deadline, tooLarge };

    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
    std::optional<int> httpStatus;
    Abort aborted = Abort::none;
    // For an UnknownNetworkError: the kernel has no route to any address of the host.
    bool noRoute = false;

    // Absent for a 200 reply whose body is to be read.
    std::optional<TranslateFailure> failure() const;

    // Qt's transport errors that mean no usable network (the eight offline conditions).
    // "Network unreachable" and "no route to host" come as UnknownNetworkError: see noRoute.
    static bool isOfflineError(QNetworkReply::NetworkError error);
    // The transport's failure (a CURLcode, and the system's errno of a failed connect) in the
    // terms above. A connect that failed for want of a route gives UnknownNetworkError, for the
    // route check to tell.
    static QNetworkReply::NetworkError fromCurl(int curlCode, int osErrno);
};

#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QCoro/QCoroTask>
#include <optional>

// The proxies the desktop names for an address (its proxy settings, as the desktop's proxy
// resolver service gives them).
class ProxyResolver {
public:
    virtual ~ProxyResolver() = default;

    // The desktop's proxies for the URL, best first, as URLs: "direct://", "http://host:port",
    // "socks5://user:password@host:port". Absent when no such service answers: the environment
    // decides then. Usable from any one thread with an event loop; resumes there.
    virtual QCoro::Task<std::optional<QStringList>> lookup(QUrl url) = 0;
};

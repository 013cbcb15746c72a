#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QCoro/QCoroTask>
#include <chrono>
#include <memory>
#include <optional>

class QObject;

// HTTPS requests on libcurl, driven by the event loop of the thread that makes the transport:
// its sockets are watched with QSocketNotifier, its timers are QTimers, so several requests are
// in flight at once and none blocks the thread. Connections are kept between requests (and
// shared by HTTP/2 where the server offers it); curl sends without Nagle's delay by itself.
// Certificate checks are never turned off.
class HttpTransport {
public:
    struct Request {
        QUrl url;
        // Sent as a POST when not null; a GET otherwise.
        QByteArray body;
        bool post = true;
        // "Name: value" lines.
        QList<QByteArray> headers;
        // A PEM file whose certificates are trusted beside the system's; empty: the system's only.
        QString caFile;
        // "" for none, else a proxy URL curl understands (http://, socks5h://, with credentials).
        QByteArray proxy;
        // No byte in either direction for this long ends the request (idle).
        std::chrono::milliseconds idle{10'000};
        // Nothing takes longer than this (deadline).
        std::chrono::milliseconds overall{30'000};
        qint64 maxBodyBytes = qint64(8) << 20;
        qint64 maxHeaderBytes = 64 * 1024;
    };

    struct Response {
        enum class End {
            done,         // a reply came (any HTTP status)
            idle,         // nothing arrived for Request::idle
            deadline,     // Request::overall passed
            headersLarge, // the reply's headers exceeded maxHeaderBytes
            bodyLarge,    // the reply's body exceeded maxBodyBytes
            failed,       // curl's error: see curlCode
        };
        End end = End::failed;
        int curlCode = 0;
        // The system's errno for a failed connect, else 0.
        int osErrno = 0;
        QString error; // curl's words for a failure
        std::optional<int> httpStatus;
        QByteArray body;
        // "1.1", "2" for the reply's protocol version; empty without a reply.
        QString httpVersion;
        // The request's proxy could not be reached, refused the request or its credentials.
        bool proxyFailed = false;
    };

    HttpTransport();
    // Requests still in flight never resume.
    ~HttpTransport();
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    // Resumes on the thread that made the transport.
    QCoro::Task<Response> send(Request request);

    // Closes every kept connection, when no request is in flight: the next one connects anew.
    void dropConnections();

    // libcurl's one-time set-up of its TLS library; safe from any thread, any number of times.
    static void initialize();

    struct Impl;

private:
    std::unique_ptr<Impl> d_;
};

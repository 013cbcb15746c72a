#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTcpServer>

// A small proxy on loopback, on the thread that makes it: HTTP CONNECT or SOCKS5 (RFC 1928, with
// RFC 1929's user name and password when given), optionally demanding credentials, or refusing
// every request. Every target it is asked for, by name or by address, is reached at 127.0.0.1
// with the port asked: a name the client cannot resolve still reaches the stand-in.
class TestProxy : public QTcpServer {
public:
    enum class Kind { connect, socks5 };
    TestProxy(Kind kind, QString user = {}, QString password = {});

    // Answers every request with a refusal (403 to CONNECT, "not allowed" to SOCKS5).
    void setRefusing(bool refusing) { refusing_ = refusing; }

    // Its URL, with the credentials given (not necessarily its own).
    QString url(const QString& user = {}, const QString& password = {}) const;
    // "host:port" of every target asked for, tunnelled or not; the credentials offered.
    QStringList targets() const { return targets_; }
    QStringList offered() const { return offered_; }
    int tunnels() const { return tunnels_; }
    void clear()
    {
        targets_.clear();
        offered_.clear();
        tunnels_ = 0;
    }

protected:
    void incomingConnection(qintptr fd) override;

private:
    friend class TestProxyConnection;
    Kind kind_;
    QString user_, password_;
    bool refusing_ = false;
    QStringList targets_, offered_;
    int tunnels_ = 0;
};

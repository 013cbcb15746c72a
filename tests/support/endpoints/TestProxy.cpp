/*
 * Accepts clients on loopback, reads the handshake of a CONNECT or SOCKS5 proxy, and then passes
 * bytes between the client and a local port. Each accepted socket gets its own connection object,
 * which collects input in a buffer and takes whole messages from it until the target is being
 * connected. Targets, offered credentials and the tunnel count go straight into the proxy's own
 * fields, where the tests read them. Everything runs on signals in one thread, so nothing is
 * locked.
 */
#include "TestProxy.h"

#include <QTcpSocket>
#include <QtEndian>

// One client's connection: the handshake read as it arrives, then bytes relayed both ways.
class TestProxyConnection : public QObject {
public:
    // The proxy is the parent, so connections still open are deleted with it.
    TestProxyConnection(TestProxy* proxy, qintptr fd) : QObject(proxy), proxy_(proxy)
    {
        client_.setSocketDescriptor(fd);
        connect(&client_, &QTcpSocket::readyRead, this, [this] { read(); });
        connect(&client_, &QTcpSocket::disconnected, this, [this] { end(); });
    }

private:
    // SOCKS5 passes through these in order, skipping auth when the proxy has no user. CONNECT goes
    // from greeting straight to connecting.
    enum class Stage { greeting, auth, request, connecting, relaying };

    void read()
    {
        if (stage_ == Stage::relaying) {
            target_.write(client_.readAll());
            return;
        }
        buffer_ += client_.readAll();
        // One read may hold several messages, or part of one. Bytes that arrive while connecting
        // stay in the buffer until open() forwards them.
        while (stage_ != Stage::connecting && stage_ != Stage::relaying && step()) {
        }
    }

    // Takes one complete message from the buffer; false while it is incomplete.
    bool step()
    {
        return proxy_->kind_ == TestProxy::Kind::connect ? httpStep() : socksStep();
    }

    bool httpStep()
    {
        const qsizetype end = buffer_.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        const QList<QByteArray> lines = buffer_.left(end).split('\n');
        // Only the header block is taken; anything after the blank line belongs to the target.
        buffer_.remove(0, end + 4);
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        if (first.value(0) != "CONNECT") {
            refuse("HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
            return false;
        }
        const QByteArray target = first.value(1);
        // Noted before the checks below, so that refused requests are listed as well.
        proxy_->targets_ << QString::fromLatin1(target);
        QByteArray credentials;
        for (const QByteArray& line : lines) {
            // Header names ignore case, but the value is cut from the unchanged line because
            // Base64 does not.
            if (line.toLower().startsWith("proxy-authorization:")) {
                const QByteArray value = line.mid(line.indexOf(':') + 1).trimmed();
                if (value.startsWith("Basic "))
                    credentials = QByteArray::fromBase64(value.mid(6));
            }
        }
        if (!credentials.isEmpty())
            proxy_->offered_ << QString::fromUtf8(credentials);
        if (proxy_->refusing_) {
            refuse("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
            return false;
        }
        if (!proxy_->user_.isEmpty() && credentials != (proxy_->user_ + u':' + proxy_->password_).toUtf8()) {
            refuse("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"test\"\r\nContent-Length: 0\r\n\r\n");
            return false;
        }
        open(quint16(target.mid(target.lastIndexOf(':') + 1).toUInt()), "HTTP/1.1 200 Connection established\r\n\r\n");
        return false;
    }

    bool socksStep()
    {
        // Unsigned, or a length above 127 would turn negative. The size must be checked before
        // each use.
        const auto byte = [&](qsizetype i) { return quint8(buffer_.at(i)); };
        switch (stage_) {
        case Stage::greeting: {
            // The greeting is version, count, methods: 05 02 00 02 has a count of 2 and is
            // complete at 4 bytes.
            if (buffer_.size() < 2 || buffer_.size() < 2 + byte(1))
                return false;
            const QByteArray methods = buffer_.mid(2, byte(1));
            buffer_.remove(0, 2 + byte(1));
            // Method 0 is no authentication, 2 is user name and password. A client that does not
            // offer the wanted one is turned away with 0xff.
            const char wanted = proxy_->user_.isEmpty() ? 0x00 : 0x02;
            if (!methods.contains(wanted)) {
                refuse(QByteArray("\x05\xff", 2));
                return false;
            }
            client_.write(QByteArray("\x05", 1) + wanted);
            stage_ = wanted == 0x02 ? Stage::auth : Stage::request;
            return true;
        }
        case Stage::auth: {
            // The second test makes sure the password's length byte is there before the third
            // reads it. For user "ab" and password "xyz", that byte is at index 4 and the message
            // is 3 + 2 + 3 = 8 bytes.
            if (buffer_.size() < 2 || buffer_.size() < 3 + byte(1) || buffer_.size() < 3 + byte(1) + byte(2 + byte(1)))
                return false;
            const int ulen = byte(1);
            const QByteArray user = buffer_.mid(2, ulen);
            const int plen = byte(2 + ulen);
            const QByteArray password = buffer_.mid(3 + ulen, plen);
            buffer_.remove(0, 3 + ulen + plen);
            proxy_->offered_ << QString::fromUtf8(user + ':' + password);
            if (user != proxy_->user_.toUtf8() || password != proxy_->password_.toUtf8()) {
                refuse(QByteArray("\x01\x01", 2));
                return false;
            }
            // The length is given because a plain C string would end at the zero byte.
            client_.write(QByteArray("\x01\x00", 2));
            stage_ = Stage::request;
            return true;
        }
        case Stage::request: {
            // Four fixed bytes and the first of the address, which is the length when the target
            // is a name.
            if (buffer_.size() < 5)
                return false;
            const int type = byte(3);
            // IPv4 takes 4 bytes, IPv6 16, a name one length byte and its text. "localhost" gives
            // 10, so the whole request is 4 + 10 + 2 = 16 bytes.
            const qsizetype length = type == 1 ? 4 : type == 4 ? 16 : 1 + byte(4);
            if (buffer_.size() < 4 + length + 2)
                return false;
            QString host;
            if (type == 3)
                host = QString::fromLatin1(buffer_.mid(5, byte(4)));
            else
                host = QStringLiteral("address");
            const quint16 port = qFromBigEndian<quint16>(buffer_.constData() + 4 + length);
            buffer_.remove(0, 4 + length + 2);
            proxy_->targets_ << host + u':' + QString::number(port);
            if (proxy_->refusing_) {
                refuse(QByteArray("\x05\x02\x00\x01\x00\x00\x00\x00\x00\x00", 10));
                return false;
            }
            open(port, QByteArray("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10));
            return false;
        }
        default:
            return false;
        }
    }

    void open(quint16 port, QByteArray established)
    {
        // Stops the loop in read(), so that early client bytes wait in the buffer.
        stage_ = Stage::connecting;
        connect(&target_, &QTcpSocket::connected, this, [this, established] {
            ++proxy_->tunnels_;
            stage_ = Stage::relaying;
            // The success answer must go out before any byte from the target, or the client would
            // take that byte for the handshake.
            client_.write(established);
            if (!buffer_.isEmpty())
                target_.write(std::exchange(buffer_, {}));
        });
        connect(&target_, &QTcpSocket::readyRead, this, [this] { client_.write(target_.readAll()); });
        connect(&target_, &QTcpSocket::disconnected, this, [this] { end(); });
        connect(&target_, &QTcpSocket::errorOccurred, this, [this] {
            // Only a failed connect still owes the client an answer; a tunnel that closes later is
            // ended by the disconnected signal.
            if (stage_ == Stage::connecting)
                refuse(proxy_->kind_ == TestProxy::Kind::connect ? QByteArray("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                                                                 : QByteArray("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10));
        });
        target_.connectToHost(QHostAddress::LocalHost, port);
    }

    void refuse(const QByteArray& answer)
    {
        client_.write(answer);
        client_.flush();
        end();
    }

    void end()
    {
        // Disconnecting a socket can emit disconnected at once and lead back here, so the flag is
        // set before either socket is closed.
        if (ended_)
            return;
        ended_ = true;
        client_.disconnectFromHost();
        target_.disconnectFromHost();
        deleteLater();
    }

    TestProxy* proxy_;
    QTcpSocket client_, target_;
    QByteArray buffer_;
    Stage stage_ = Stage::greeting;
    bool ended_ = false;
};

TestProxy::TestProxy(Kind kind, QString user, QString password) : kind_(kind), user_(std::move(user)), password_(std::move(password))
{
    // Without a port the system picks a free one, which url() reads from serverPort().
    listen(QHostAddress::LocalHost);
}

QString TestProxy::url(const QString& user, const QString& password) const
{
    QString credentials;
    if (!user.isEmpty())
        credentials = user + u':' + password + u'@';
    return (kind_ == Kind::connect ? QStringLiteral("http://") : QStringLiteral("socks5://")) + credentials + QStringLiteral("127.0.0.1:") + QString::number(serverPort());
}

void TestProxy::incomingConnection(qintptr fd)
{
    // Nobody keeps the pointer: the object deletes itself in end(), or goes with the proxy.
    new TestProxyConnection(this, fd);
}

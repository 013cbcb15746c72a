// The transport's own faults: a server that never ends its headers, the descriptors it looks
// at, and how its failures read as the translator's errors.
#include "endpoints/EndpointsServer.h"
#include "fakes/FakeDefaults.h"
#include "RunProcess.h"
#include "translate/FormPost.h"
#include "translate/GtxEndpoint.h"
#include "translate/HttpTransport.h"
#include "WaitUntil.h"
#include "translate/ReplyState.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSslKey>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QDir>
#include <QProcess>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Unlike a bare error name, the result keeps the description after it, so a test can match the
// start and still print the reason.
QString describe(const TranslateOutcome& o)
{
    if (const auto* t = std::get_if<Translation>(&o))
        return t->text;
    const auto& f = std::get<TranslateFailure>(o);
    return (f.error ? toString(*f.error) : u"transport"_s) + u": "_s + f.description;
}

// Takes the first word after "VmRSS:", a number in KiB. Gives -1 if the file cannot be opened or
// has no such line.
qint64 residentKiB()
{
    QFile f(u"/proc/self/status"_s);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// A TLS server on loopback that answers every request with a status line and then headers that
// never end: many lines, or one line without its end. Written as fast as the client reads, up
// to `total` bytes; counts what it wrote.
class HeaderFlood : public QTcpServer {
public:
    // The key is read as an elliptic-curve key, so server.key has to be one. If either file fails
    // to open or parse, the certificate or key stays null, which ready() reports. listen() without
    // a port takes a free one, to be read from serverPort().
    HeaderFlood(const QString& certs, bool oneLine, qint64 total) : oneLine_(oneLine), total_(total)
    {
        QFile cert(certs + u"/server.pem"_s), key(certs + u"/server.key"_s);
        if (cert.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly)) {
            cert_ = QSslCertificate(&cert, QSsl::Pem);
            key_ = QSslKey(&key, QSsl::Ec, QSsl::Pem);
        }
        listen(QHostAddress::LocalHost);
    }
    // Counts the filler handed to the socket, not what the client has read, so it runs ahead by
    // what is still buffered.
    qint64 written() const { return written_; }
    bool ready() const { return isListening() && !cert_.isNull() && !key_.isNull(); }

protected:
    // Overridden because the default would wrap the descriptor in a plain QTcpSocket. Everything
    // after this runs from signals on the test's own event loop, so the server must not block: the
    // client is served by the same loop.
    void incomingConnection(qintptr fd) override
    {
        auto* s = new QSslSocket(this);
        s->setSocketDescriptor(fd);
        s->setLocalCertificate(cert_);
        s->setPrivateKey(key_);
        connect(s, &QSslSocket::readyRead, s, [this, s] {
            // The request is thrown away unread; its first decrypted bytes are only the sign to
            // start replying.
            s->readAll();
            if (started_)
                return;
            // Set before the first write and never cleared, so later reads do not send the status
            // line again.
            started_ = true;
            s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n");
            written_ = 0;
            feed(s);
        });
        // This also fires for the bytes of the handshake. feed() checks `started_` first, so no
        // filler goes out ahead of the status line.
        connect(s, &QSslSocket::encryptedBytesWritten, s, [this, s] { feed(s); });
        connect(s, &QSslSocket::disconnected, s, &QObject::deleteLater);
        s->startServerEncryption();
    }

private:
    void feed(QSslSocket* s)
    {
        // A line is 10 + 1000 + 2 = 1012 bytes, and 64 of them make 64,768, close to the 65,536 of
        // `run`. Both modes therefore advance by about the same amount in each turn of the loop.
        static const QByteArray line = "X-Filler: " + QByteArray(1000, 'a') + "\r\n";
        static const QByteArray run(64 * 1024, 'b');
        // A little ahead of the client, never a gigabyte in our own buffers.
        while (started_ && written_ < total_ && s->state() == QAbstractSocket::ConnectedState && s->encryptedBytesToWrite() + s->bytesToWrite() < 256 * 1024) {
            if (oneLine_) {
                // The header's name goes out once, while `written_` is still 0. After that bare
                // filler extends the same line, and no line end is ever sent.
                s->write(written_ == 0 ? "X-Long: " + run : run);
                written_ += run.size();
            } else {
                for (int i = 0; i < 64; ++i)
                    s->write(line);
                written_ += 64 * line.size();
            }
        }
    }

    QSslCertificate cert_;
    QSslKey key_;
    bool oneLine_;
    qint64 total_;
    qint64 written_ = 0;
    bool started_ = false;
};

} // namespace

TEST(Transport, EndlessHeadersFailAtTheCapWithTheMemoryFlat)
{
    // The stand-in's certificates; its own server is not asked.
    EndpointsServer server;
    ASSERT_TRUE(server.ok()) << server.error().toStdString();
    // The server's certificate and key are taken from the directory that holds the CA file.
    const QString certs = QFileInfo(server.caFile()).path();
    const qint64 gigabyte = qint64(1) << 30;
    struct Case {
        const char* name;
        bool oneLine;
    };
    // Both shapes are tried because a limit on the number of lines would miss the single long
    // line, and a limit on a line's length would miss the many short ones.
    for (const Case& c : {Case{"many header lines", false}, Case{"one header line without end", true}}) {
        HeaderFlood flood(certs, c.oneLine, gigabyte);
        ASSERT_TRUE(flood.ready());
        FakeDefaults defaults;
        defaults.setString(u"gtxHost"_s, u"127.0.0.1:%1"_s.arg(flood.serverPort()));
        // The client has to accept the flood's certificate, or it would fail in the handshake and
        // no header would be read.
        defaults.setString(u"caFile"_s, server.caFile());
        FormPost post(defaults);
        GtxEndpoint gtx(post);
        // Client and flooding server share this process, so the growth includes the server's
        // buffers as well. That is why feed() keeps them small.
        const qint64 before = residentKiB();
        // waitFor() runs the event loop until the reply is in, and that same loop drives the
        // flood.
        const QString got = describe(QCoro::waitFor(gtx.translate(u"hello"_s, u"en"_s)));
        const qint64 grown = residentKiB() - before;
        EXPECT_TRUE(got.startsWith(u"badResponse: "_s)) << c.name << ": " << got.toStdString();
        // 8 MiB out of the gigabyte on offer. The bound is loose enough to cover what was written
        // ahead into buffers before the client gave up.
        EXPECT_LT(flood.written(), 8 << 20) << c.name << ": read on long past the cap";
        // residentKiB() counts in KiB, so this is 16 MiB.
        EXPECT_LT(grown, 16 * 1024) << c.name << ": the process grew by " << grown << " KiB";
    }
}

namespace {

// This process's TCP connections to a loopback port.
int connectionsTo(int port)
{
    int n = 0;
    // The entries are named by descriptor number. Sockets are links to nothing on disk, so QDir
    // lists them only with the System filter.
    for (const QString& name : QDir(u"/proc/self/fd"_s).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        // getpeername() fails for files, pipes and sockets that are not connected, so those drop
        // out without a check of their own.
        if (::getpeername(name.toInt(), reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET && ntohs(peer.sin_port) == port)
            ++n;
    }
    return n;
}

} // namespace

TEST(Transport, SpeaksHttp2WhereTheServerOffersItOnOneKeptConnection)
{
    if (QStandardPaths::findExecutable(u"nghttpd"_s, {u"/usr/sbin"_s, u"/usr/bin"_s}).isEmpty())
        GTEST_SKIP() << "needs nghttpd (nghttp2-server)";
    EndpointsServer certs; // for its certificates
    ASSERT_TRUE(certs.ok()) << certs.error().toStdString();
    const QString dir = QFileInfo(certs.caFile()).path();
    // Port 0 lets the system pick a free port. The probe closes when the lambda returns, which
    // frees the number for nghttpd.
    const quint16 port = [] {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        return probe.serverPort();
    }();
    // An HTTP/2-only server that sends back what is posted to it.
    QProcess server;
    server.start(QStandardPaths::findExecutable(u"nghttpd"_s, {u"/usr/sbin"_s, u"/usr/bin"_s}),
                 {u"-a"_s, u"127.0.0.1"_s, u"--echo-upload"_s, QString::number(port), dir + u"/server.key"_s, dir + u"/server.pem"_s});
    ASSERT_TRUE(server.waitForStarted());
    // A started process is not yet listening, so connections are tried until one succeeds. Each
    // probe closes at the end of its try and does not add to the count of connections below.
    ASSERT_TRUE(waitUntil([&] {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        return probe.waitForConnected(100);
    }, 10'000, WhileWaiting::runEvents, 20));
    // One transport for all the requests below: the count at the end is about the connection it
    // keeps.
    HttpTransport transport;
    const auto request = [&](const QByteArray& body) {
        HttpTransport::Request r;
        r.url = QUrl(u"https://127.0.0.1:%1/"_s.arg(port));
        r.body = body;
        r.caFile = certs.caFile();
        return transport.send(r);
    };
    const HttpTransport::Response first = QCoro::waitFor(request("first"));
    // ASSERT, because the version and the body mean nothing if the request did not complete.
    ASSERT_EQ(first.end, HttpTransport::Response::End::done) << first.error.toStdString();
    EXPECT_EQ(first.httpVersion, u"2"_s);
    EXPECT_EQ(first.body, "first");
    // Two at once and one more: all on the one connection.
    QCoro::Task<HttpTransport::Response> a = request(QByteArray(40'000, 'a'));
    // A QCoro task starts running when it is called, so both requests are under way before the
    // first waitFor(). The differing bodies show that each reply reaches its own request.
    QCoro::Task<HttpTransport::Response> b = request("b");
    EXPECT_EQ(QCoro::waitFor(std::move(a)).body, QByteArray(40'000, 'a'));
    EXPECT_EQ(QCoro::waitFor(std::move(b)).body, "b");
    EXPECT_EQ(QCoro::waitFor(request("last")).body, "last");
    // nghttpd is a process of its own, so only the client's end is counted here. Four requests,
    // two of them at once, must have left one connection.
    EXPECT_EQ(connectionsTo(port), 1);
    server.terminate();
    server.waitForFinished();
}

TEST(Transport, CurlFailuresReadAsTheTranslatorsErrors)
{
    using E = QNetworkReply::NetworkError;
    // `code` is curl's result and `os` the errno behind it, 0 where there is none. `offline` is
    // the verdict on the error alone, before the route is considered.
    struct Row {
        const char* name;
        int code, os;
        E expected;
        bool offline;
    };
    // CURLE_COULDNT_CONNECT covers several causes, so the errno decides: ECONNREFUSED and
    // ETIMEDOUT have errors of their own, while the unreachable and forbidden rows become
    // UnknownNetworkError, which is not offline by itself.
    const Row rows[] = {
        {"name not found", CURLE_COULDNT_RESOLVE_HOST, 0, E::HostNotFoundError, true},
        {"refused", CURLE_COULDNT_CONNECT, ECONNREFUSED, E::ConnectionRefusedError, true},
        {"network unreachable", CURLE_COULDNT_CONNECT, ENETUNREACH, E::UnknownNetworkError, false},
        {"host unreachable", CURLE_COULDNT_CONNECT, EHOSTUNREACH, E::UnknownNetworkError, false},
        {"forbidden route", CURLE_COULDNT_CONNECT, EACCES, E::UnknownNetworkError, false},
        {"connect timed out", CURLE_COULDNT_CONNECT, ETIMEDOUT, E::TimeoutError, true},
        {"reset while sending", CURLE_SEND_ERROR, ECONNRESET, E::RemoteHostClosedError, true},
        {"reset while reading", CURLE_RECV_ERROR, ECONNRESET, E::RemoteHostClosedError, true},
        {"closed before the reply", CURLE_GOT_NOTHING, 0, E::RemoteHostClosedError, true},
        {"closed mid-body", CURLE_PARTIAL_FILE, 0, E::RemoteHostClosedError, true},
        {"untrusted certificate", CURLE_PEER_FAILED_VERIFICATION, 0, E::SslHandshakeFailedError, false},
        {"handshake failed", CURLE_SSL_CONNECT_ERROR, 0, E::SslHandshakeFailedError, false},
        {"redirect to http", CURLE_UNSUPPORTED_PROTOCOL, 0, E::InsecureRedirectError, false},
        {"not HTTP", CURLE_WEIRD_SERVER_REPLY, 0, E::ProtocolFailure, false},
    };
    for (const Row& r : rows) {
        const E got = ReplyState::fromCurl(r.code, r.os);
        EXPECT_EQ(got, r.expected) << r.name;
        EXPECT_EQ(ReplyState::isOfflineError(got), r.offline) << r.name;
        // The route check decides the three without a code of their own.
        ReplyState state{got, u"curl says"_s};
        // Without a route UnknownNetworkError turns into `offline`, and the other errors must keep
        // their verdict. "network unreachable" changes from false to true here, while "untrusted
        // certificate" stays false.
        state.noRoute = true;
        const std::optional<TranslateFailure> f = state.failure();
        // The next line dereferences the failure, so the row cannot go on without one.
        ASSERT_TRUE(f) << r.name;
        EXPECT_EQ(f->error == TranslateError::offline, r.offline || got == E::UnknownNetworkError) << r.name;
    }
}

namespace {

// Set only for the child run under strace. It makes the outer test skip there, which stops it from
// starting itself again, and lets the inner test run.
const char* const kTraced = "QUILLBAY_TEST_TRACED";
// The descriptor number shared by the two tests: the inner one occupies it, the outer one searches
// the trace for it.
constexpr int kMarked = 517;

} // namespace

TEST(Transport, LooksAtNoDescriptorButItsOwn)
{
    // The inner test runs under strace: it holds a descriptor of its own while requests go out
    // and come back; nothing of the transport may look at it.
    if (qEnvironmentVariableIsSet(kTraced))
        GTEST_SKIP() << "the outer test";
    if (QStandardPaths::findExecutable(u"strace"_s).isEmpty())
        GTEST_SKIP() << "needs strace";
    QTemporaryDir dir;
    const QString trace = dir.filePath(u"trace"_s);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kTraced), u"1"_s);
    // -f follows threads and child processes as well, and -o keeps the trace apart from the test's
    // own output, which is read separately below. The filter has to match exactly one test,
    // because the output is checked for "1 test".
    const ProcessRun child = runProcess(u"strace"_s,
                                        {u"-f"_s, u"-qq"_s, u"-e"_s, u"trace=fstat,newfstatat,statx,fstatfs"_s, u"-o"_s, trace,
                                         QCoreApplication::applicationFilePath(), u"--gtest_filter=TransportInside.*"_s},
                                        {.timeoutMs = 120'000, .environment = env, .channels = QProcess::MergedChannels});
    ASSERT_TRUE(child.finished());
    const QString out = QString::fromUtf8(child.output);
    // Checked before the exit code: where tracing is forbidden the run fails for a reason that has
    // nothing to do with the transport.
    if (out.contains(u"PTRACE_TRACEME"_s) || out.contains(u"Operation not permitted"_s))
        GTEST_SKIP() << "strace may not trace here: " << out.toStdString();
    EXPECT_EQ(child.exitCode, 0) << out.toStdString();
    EXPECT_TRUE(out.contains(u"[  PASSED  ] 1 test"_s)) << out.toStdString();
    QFile f(trace);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString calls = QString::fromUtf8(f.readAll());
    // A trace without a single such call would pass the search below while proving nothing.
    EXPECT_TRUE(calls.contains(u"fstat"_s)) << "strace saw nothing";
    // Matches a call whose first argument is the marked number. The comma ends the number, so
    // "fstat(517," matches and "fstat(5170," does not.
    const QRegularExpression marked(u"\\b(fstat|newfstatat|statx|fstatfs)\\(%1,"_s.arg(kMarked));
    const QRegularExpressionMatch m = marked.match(calls);
    EXPECT_FALSE(m.hasMatch()) << "looked at: " << m.captured(0).toStdString();
}

TEST(TransportInside, RequestsWhileADescriptorIsHeld)
{
    // In an ordinary run nobody reads a trace, so the test would show nothing.
    if (!qEnvironmentVariableIsSet(kTraced))
        GTEST_SKIP() << "runs under strace only";
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // dup3() puts the pipe's read end at the chosen number whatever the system would have handed
    // out. This is done before the transport exists, so the descriptor is open during all the
    // requests.
    ASSERT_EQ(::dup3(fds[0], kMarked, O_CLOEXEC), kMarked);
    EndpointsServer server;
    ASSERT_TRUE(server.ok()) << server.error().toStdString();
    FakeDefaults defaults;
    defaults.setString(u"gtxHost"_s, server.host());
    defaults.setString(u"caFile"_s, server.caFile());
    FormPost post(defaults);
    GtxEndpoint gtx(post);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(describe(QCoro::waitFor(gtx.translate(u"hello"_s, u"en"_s))), u"[en] hello"_s);
        post.dropConnections(); // a new connection each time: when a scan would run
    }
    ::close(kMarked);
    ::close(fds[0]);
    ::close(fds[1]);
}

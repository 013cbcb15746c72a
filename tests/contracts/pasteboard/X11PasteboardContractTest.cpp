// The Pasteboard contract over the X11 provider on the private desktop; the other applications
// are clip_raw_owner processes, which serve and read targets byte for byte.
#include "PasteboardContract.h"

#include "platform/linux/X11Pasteboard.h"

#include "../../platform/DesktopWait.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <signal.h>
#include <unistd.h>
#include <vector>

#ifndef QUILLBAY_RAW_OWNER
#error "QUILLBAY_RAW_OWNER must be defined"
#endif

namespace {

// One clip_raw_owner owning CLIPBOARD; stopped ones are woken before they are ended.
class RawOwner {
public:
    explicit RawOwner(const Elsewhere& content)
    {
        QStringList args;
        int n = 0;
        for (auto it = content.served.begin(); it != content.served.end(); ++it) {
            QFile file(dir.filePath(QString::number(n++)));
            if (!file.open(QIODevice::WriteOnly) || file.write(it.value()) != it.value().size())
                return;
            args << QStringLiteral("--target") << it.key() << file.fileName();
        }
        for (const QString& format : content.refused)
            args << QStringLiteral("--refuse") << format;
        if (!content.silent.isEmpty())
            args << QStringLiteral("--stall") << content.silent;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A group of its own: another test's signal to its group never wakes a stopped owner, and
        // the kernel ends a stopped one whose group is orphaned when this process dies.
        process.setChildProcessModifier([] { ::setpgid(0, 0); });
        process.start(QStringLiteral(QUILLBAY_RAW_OWNER), args);
        while (!printed.contains("READY\n") && process.waitForReadyRead(5000))
            printed += process.readAllStandardOutput();
        ready = printed.contains("READY\n");
        // Never a pid of 0: that would stop every process of our own group.
        if (ready && content.hung)
            ready = process.state() == QProcess::Running && process.processId() > 0 &&
                    ::kill(qint32(process.processId()), SIGSTOP) == 0;
    }
    ~RawOwner() { end(); }
    void end()
    {
        if (process.state() == QProcess::NotRunning || process.processId() <= 0)
            return;
        ::kill(qint32(process.processId()), SIGCONT);
        process.terminate();
        if (!process.waitForFinished(3000)) {
            process.kill();
            process.waitForFinished(3000);
        }
    }
    bool ready = false;

private:
    QTemporaryDir dir;
    QProcess process;
    QByteArray printed;
};

// A clipboard manager's ear for the pause notice, on a session-bus connection of its own.
class PauseListener : public QObject {
    Q_OBJECT
public:
    PauseListener() : bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("pause-listener")))
    {
        listening = bus.connect(QString(), QStringLiteral("/com/fenlark/clipboard"), QStringLiteral("com.fenlark.clipboard"),
                                QStringLiteral("pause"), this, SLOT(heard()));
        // The bus takes one connection's messages in order: after this answer the match is in place.
        bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
    }
    ~PauseListener() override { QDBusConnection::disconnectFromBus(QStringLiteral("pause-listener")); }
    int heardCount = 0;
    bool listening = false;

private slots:
    void heard() { ++heardCount; }

private:
    QDBusConnection bus;
};

struct X11PasteboardDriver {
    X11Pasteboard x11;
    std::vector<std::unique_ptr<RawOwner>> owners;
    PauseListener pauses;

    Pasteboard& board() { return x11; }
    bool copyElsewhere(const Elsewhere& content)
    {
        owners.push_back(std::make_unique<RawOwner>(content));
        return owners.back()->ready;
    }
    void quitElsewhere()
    {
        if (!owners.empty())
            owners.back()->end();
    }
    // Our content is served on the provider's own thread: nothing here needs to spin meanwhile.
    std::optional<QByteArray> readElsewhere(const QString& format)
    {
        const ProcessRun reader = runProcess(QStringLiteral(QUILLBAY_RAW_OWNER), {QStringLiteral("--read"), format},
                                             {.timeoutMs = 5000, .channels = QProcess::ForwardedErrorChannel});
        if (!reader.succeeded())
            return std::nullopt;
        return reader.output;
    }
    bool waitFor(const std::function<bool()>& condition) { return waitUntil(condition); }
    int pausesHeard() { return pauses.listening ? pauses.heardCount : -1; }
    // A provider built without a display to talk to.
    std::unique_ptr<Pasteboard> unreachable()
    {
        const QByteArray display = qgetenv("DISPLAY");
        qputenv("DISPLAY", "");
        auto lost = std::make_unique<X11Pasteboard>();
        qputenv("DISPLAY", display);
        return lost;
    }
};

} // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(X11, PasteboardContract, X11PasteboardDriver);

#include "X11PasteboardContractTest.moc"

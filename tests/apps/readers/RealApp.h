#pragma once
// A real application from Debian's archive, started for one test case on this session's desktop
// with a profile folder of its own, and driven as a user would: XTest keys and clicks (xdotool).
#include "support/RunProcess.h" // also built into bench/capture, which has no test support
#include "support/WaitUntil.h"

#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <signal.h>
#include <unistd.h>

// Its standard output, empty on failure.
inline QByteArray xdotool(const QStringList& arguments)
{
    return runProcess(QStringLiteral("xdotool"), arguments, {.timeoutMs = 5000}).outputIfSucceeded();
}

class RealApp {
public:
    // `windowName`: a pattern of the title of the window to wait for.
    RealApp(const QString& program, QStringList arguments, const QString& windowName,
            const QStringList& environment = {})
        : name(windowName)
    {
        for (QString& a : arguments)
            a.replace(QStringLiteral("$PROFILE"), profile.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("0"));
        for (const QString& pair : environment)
            env.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
        process.setProcessEnvironment(env);
        // A process group of its own: launch scripts and helper processes end with it.
        process.setChildProcessModifier([] { ::setpgid(0, 0); });
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(program, arguments);
        process.waitForStarted();
    }
    ~RealApp()
    {
        if (process.state() != QProcess::NotRunning) {
            const qint64 group = process.processId();
            ::kill(-pid_t(group), SIGTERM);
            if (!process.waitForFinished(5000))
                ::kill(-pid_t(group), SIGKILL);
            process.waitForFinished(2000);
        }
        if (windowPid > 0)
            ::kill(windowPid, SIGTERM); // in a group of its own (a single-instance launcher hands off)
    }

    // Waits until a window of that title is mapped; its id and its process from then on.
    bool waitForWindow(int timeoutMs)
    {
        return waitUntil([&] {
            const QList<QByteArray> ids = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                   QStringLiteral("--name"), name})
                                              .split('\n');
            for (const QByteArray& id : ids) {
                if (id.trimmed().isEmpty())
                    continue;
                const qint32 pid = xdotool({QStringLiteral("getwindowpid"), QString::fromLatin1(id.trimmed())}).trimmed().toInt();
                // Ours only: another case's application may still be closing its window.
                if (pid > 0 && ::getpgid(pid) == pid_t(process.processId())) {
                    window = QString::fromLatin1(id.trimmed());
                    windowPid = pid;
                    return true;
                }
            }
            return false;
        }, timeoutMs, WhileWaiting::runEvents, 50); // each look runs two programs: paced not to slow a starting browser
    }
    void activate() { xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window}); }
    void keys(const QStringList& keys)
    {
        xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("30")} + keys);
    }
    void type(const QString& text)
    {
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
    }
    // The window's frame on the X screen, device pixels.
    QRect geometry()
    {
        const QString shell = QString::fromLatin1(xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window}));
        const auto value = [&](const char* key) {
            return QRegularExpression(QStringLiteral("%1=(-?\\d+)").arg(QLatin1String(key))).match(shell).captured(1).toInt();
        };
        return QRect(value("X"), value("Y"), value("WIDTH"), value("HEIGHT"));
    }
    qint32 pid() const { return windowPid; }
    QString windowId() const { return window; }
    QString profilePath() const { return profile.path(); }

private:
    QTemporaryDir profile;
    QProcess process;
    QString name;
    QString window;
    qint32 windowPid = 0;
};

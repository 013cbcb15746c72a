#pragma once

// Helpers of the desktop tests: reading selections back independently of the program, a
// multi-target clipboard owner in its own process, and the state of the keyboard.
#include "platform/KeySender.h"
#include "platform/linux/XTestKeySender.h"

#include "RunProcess.h"
#include "WaitUntil.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <signal.h>
#include <vector>

#ifndef QUILLBAY_SOURCE_DIR
#error "QUILLBAY_SOURCE_DIR must be defined"
#endif

// Counts chords on their way to the real sender.
class CountingKeys final : public KeySender {
public:
    bool modifiersDown() override { return real.modifiersDown(); }
    void releaseModifiers() override
    {
        ++releases;
        real.releaseModifiers();
    }
    void press(Key key, bool withShift) override
    {
        presses.push_back({key, withShift});
        real.press(key, withShift);
    }
    XTestKeySender real;
    std::vector<std::pair<Key, bool>> presses;
    int releases = 0;
};

// Runs `program` to its end while serving our own selections (a reader of the clipboard we own
// needs this process's event loop). Standard output, or "<hung>" / "<none>".
inline QByteArray runServing(const QString& program, const QStringList& arguments, int timeoutMs = 5000)
{
    const ProcessRun run = runProcess(program, arguments, {.timeoutMs = timeoutMs, .serveEvents = true});
    if (run.end == ProcessRun::End::timedOut)
        return "<hung>";
    return run.succeeded() ? run.output : QByteArray("<none>");
}

inline QByteArray xclipOut(const QString& selection, const QString& target)
{
    return runServing(QStringLiteral("xclip"),
                      {QStringLiteral("-o"), QStringLiteral("-selection"), selection, QStringLiteral("-t"), target});
}

// Every target of CLIPBOARD as a reader sees it, one per line.
inline QList<QByteArray> clipboardTargets()
{
    QList<QByteArray> names;
    for (const QByteArray& line : xclipOut(QStringLiteral("clipboard"), QStringLiteral("TARGETS")).split('\n'))
        if (!line.isEmpty())
            names << line;
    return names;
}

// Content to put on the clipboard: (target, bytes) in the order the owner lists them.
using Targets = QList<QPair<QString, QByteArray>>;

// tests/support/gtk/clipowner.py owning CLIPBOARD with several targets, as a real
// application's copy does. Ready once every target is listed and this process's Qt has seen the
// new owner (Qt stamps its own later ownership with the last time stamp it saw).
class ClipboardOwner {
public:
    explicit ClipboardOwner(const Targets& targets)
    {
        bool seen = false;
        const QMetaObject::Connection c = QObject::connect(
            QGuiApplication::clipboard(), &QClipboard::changed, [&seen](QClipboard::Mode m) { seen = seen || m == QClipboard::Clipboard; });
        QStringList arguments{QStringLiteral(QUILLBAY_SOURCE_DIR "/tests/support/gtk/clipowner.py")};
        for (int i = 0; i < targets.size(); ++i) {
            QFile file(dir.filePath(QString::number(i)));
            file.open(QIODevice::WriteOnly);
            file.write(targets[i].second);
            arguments << QStringLiteral("--target") << targets[i].first << file.fileName();
        }
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral("/usr/bin/python3"), arguments);
        QDeadlineTimer deadline(10000);
        while (!output().contains("READY") && !deadline.hasExpired() && process.state() != QProcess::NotRunning)
            process.waitForReadyRead(50);
        for (;;) {
            const QList<QByteArray> listed = clipboardTargets();
            bool all = true;
            for (const auto& t : targets)
                all = all && listed.contains(t.first.toUtf8());
            if ((all && seen) || deadline.hasExpired())
                break;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        QObject::disconnect(c);
        ready = seen && output().contains("READY");
    }
    ~ClipboardOwner()
    {
        if (process.state() != QProcess::NotRunning) {
            ::kill(qint32(process.processId()), SIGCONT);
            ::kill(qint32(process.processId()), SIGTERM);
            if (!process.waitForFinished(5000))
                process.kill();
        }
    }
    // Everything the owner printed so far.
    QByteArray output()
    {
        printed += process.readAllStandardOutput();
        return printed;
    }
    qint32 pid() const { return qint32(process.processId()); }
    bool ready = false;

private:
    QTemporaryDir dir;
    QProcess process;
    QByteArray printed;
};

typedef struct _XDisplay Display;

// The keys the X server holds down on the master keyboard, and its modifier state.
class KeyboardState {
public:
    KeyboardState();
    ~KeyboardState();
    KeyboardState(const KeyboardState&) = delete;
    KeyboardState& operator=(const KeyboardState&) = delete;

    // Names of the modifier keys that are down (Lock and NumLock aside), e.g. "Super_L".
    QStringList heldModifiers();
    // The core modifier mask without Lock and Mod2 (NumLock).
    unsigned modifierMask();

private:
    Display* display;
};

// Keys pressed by someone other than the program: on the server's own keyboard device ("Xvfb
// keyboard"), as the user's fingers would, or through XTest from another client (a test tool, a
// remote desktop), which lands on the same XTest device as the program's own chords. Whatever is
// still held is released when it goes.
class UserKeyboard {
public:
    enum class Source { keyboard, xtest };
    explicit UserKeyboard(Source source);
    ~UserKeyboard();
    UserKeyboard(const UserKeyboard&) = delete;
    UserKeyboard& operator=(const UserKeyboard&) = delete;

    bool usable() const { return display && (source == Source::xtest || device); }
    // The key that types this keysym name ("Super_L").
    unsigned code(const char* keysym);
    void press(unsigned code);
    void release(unsigned code);

private:
    Source source;
    Display* display;
    void* device = nullptr; // XDevice*
    std::vector<unsigned> held;
};

/*
 * Runs a Python text fixture as a child process and turns its standard output into state a test
 * can query. waitForLine() does the reading for the constructor and nextText() alike, and updates
 * the rectangle and the ready flag as lines pass. Both therefore reflect only what has been read
 * so far.
 */
#pragma once

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonArray>
#include <QProcess>
#include <QRect>
#include <QStringList>
#include <signal.h>

#ifndef QUILLBAY_SOURCE_DIR
#error "QUILLBAY_SOURCE_DIR must be defined"
#endif

// A running tests/support/gtk/textfixture.py: started with its arguments, ready once it printed
// READY. Ended by SIGTERM when destroyed.
class TextFixture {
public:
    explicit TextFixture(const QStringList& arguments)
    {
        process.setProgram(QStringLiteral("/usr/bin/python3"));
        process.setArguments(QStringList{QStringLiteral(QUILLBAY_SOURCE_DIR "/tests/support/gtk/textfixture.py")} + arguments);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start();
        // Blocks for up to 15 s; a failed start shows only as ready() being false.
        waitForLine(QStringLiteral("READY pid="), 15000);
    }
    ~TextFixture()
    {
        // processId() is 0 for a process that is not running, and kill(0, ...) would signal the
        // test's own process group.
        if (process.state() != QProcess::NotRunning) {
            ::kill(pid(), SIGTERM);
            if (!process.waitForFinished(5000))
                process.kill();
        }
    }
    qint32 pid() const { return qint32(process.processId()); }
    bool ready() const { return isReady; }
    // SELRECT in root device pixels, y down.
    QRect selectionRect() const { return rect; }

    // The first line starting with `prefix` after those already read; empty on time-out.
    QString waitForLine(const QString& prefix, int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            while (process.canReadLine()) {
                const QString line = QString::fromUtf8(process.readLine()).trimmed();
                // Lines passed over while looking for another prefix are kept here but never
                // matched again.
                lines << line;
                if (line.startsWith(QStringLiteral("SELRECT "))) {
                    const QStringList n = line.split(u' ');
                    // "SELRECT 10 20 300 18" gives x 10, y 20, width 300, height 18.
                    rect = QRect(n[1].toInt(), n[2].toInt(), n[3].toInt(), n[4].toInt());
                }
                if (line.startsWith(QStringLiteral("READY")))
                    isReady = true;
                if (line.startsWith(prefix))
                    return line;
            }
            if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
                return {};
            // The floor of 1 keeps out -1, which would wait without limit.
            process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        }
    }
    // The text of the next TEXT line.
    std::optional<QString> nextText(int timeoutMs)
    {
        const QString line = waitForLine(QStringLiteral("TEXT "), timeoutMs);
        if (line.isEmpty())
            return std::nullopt;
        // The payload is a bare JSON string, so it is wrapped into a one-element array to parse as
        // a document. An empty text yields an empty string, not nullopt.
        const QJsonDocument doc = QJsonDocument::fromJson("[" + line.mid(5).toUtf8() + "]");
        return doc.array().at(0).toString();
    }

    QStringList lines;

private:
    QProcess process;
    bool isReady = false;
    QRect rect;
};

/*
 * Runs a helper program for a test and gathers its trimmed stdout lines in `lines` as QProcess
 * signals them. A test waits for a line by its prefix, then reads it back through the same search.
 * Lines arrive only while Qt delivers the process's signals.
 */
#pragma once

#include "RunProcess.h"
#include "WaitUntil.h"

#include <QProcess>
#include <QStringList>

// A child process whose stdout lines are collected; ended by closing its stdin, then by pid.
class Child {
public:
    explicit Child(const QString& program, const QStringList& args = {}, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
    {
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
            // One signal may cover several lines; an unfinished one stays buffered until its
            // newline comes.
            while (process.canReadLine())
                lines.append(QString::fromUtf8(process.readLine()).trimmed());
        });
        process.start(program, args);
    }
    ~Child()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(2000)) {
            process.kill();
            process.waitForFinished(2000);
        }
    }
    bool waitForLine(const QString& prefix, int ms = 10000)
    {
        // A null string means no match, so a line collected before the call counts too.
        return waitUntil([&] { return !line(prefix).isNull(); }, ms);
    }
    QString line(const QString& prefix) const
    {
        for (const QString& l : lines)
            if (l.startsWith(prefix))
                return l;
        return {};
    }
    QString lastLine() const { return lines.isEmpty() ? QString() : lines.last(); }

    QProcess process;
    QStringList lines;
};

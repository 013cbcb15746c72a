#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QProcess>
#include <QStringList>

// A program run to its end by runProcess(), and what it left.
struct ProcessRun {
    enum class End { exited, crashed, timedOut, notStarted };
    End end = End::notStarted;
    int exitCode = -1;
    QByteArray output; // standard output, with standard error when the channels are merged
    QByteArray errors; // standard error, when the channels are separate

    bool finished() const { return end == End::exited || end == End::crashed; }
    bool succeeded() const { return end == End::exited && exitCode == 0; }
    // The exit code; -1 when it did not exit by itself.
    int status() const { return end == End::exited ? exitCode : -1; }
    // The output of a run that succeeded; empty otherwise.
    QByteArray outputIfSucceeded() const { return succeeded() ? output : QByteArray(); }
};

struct RunOptions {
    int timeoutMs = 10000; // then the program is killed
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QProcess::ProcessChannelMode channels = QProcess::SeparateChannels;
    // Runs this thread's event loop while waiting: a program that reads a selection this process
    // owns needs it. Otherwise the thread blocks in the wait.
    bool serveEvents = false;
};

// Runs `program` to its end or the timeout and collects its output.
inline ProcessRun runProcess(const QString& program, const QStringList& arguments, const RunOptions& options = {})
{
    QProcess p;
    p.setProcessEnvironment(options.environment);
    p.setProcessChannelMode(options.channels);
    p.start(program, arguments);
    ProcessRun run;
    if (!p.waitForStarted(options.timeoutMs))
        return run;
    bool finished = false;
    if (options.serveEvents) {
        const QDeadlineTimer deadline(options.timeoutMs);
        while (p.state() != QProcess::NotRunning && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        finished = p.state() == QProcess::NotRunning;
    } else {
        finished = p.waitForFinished(options.timeoutMs);
    }
    if (!finished) {
        p.kill();
        p.waitForFinished();
        run.end = ProcessRun::End::timedOut;
        return run;
    }
    run.end = p.exitStatus() == QProcess::NormalExit ? ProcessRun::End::exited : ProcessRun::End::crashed;
    run.exitCode = p.exitCode();
    run.output = p.readAllStandardOutput();
    run.errors = p.readAllStandardError();
    return run;
}

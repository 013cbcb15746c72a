#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <chrono>
#include <memory>

// The program's diagnostic output: one timestamped UTF-8 line per event. main owns one over
// defaultPath(); a test builds its own over a file of its own, or a subclass that keeps the
// lines in memory. Safe on any thread. Never fails towards the caller, and never waits on the
// disk: the file is written by a thread of its own, through a queue of at most queueLimit lines
// (a home that stops answering holds that thread, not the caller). Lines that find the queue
// full are counted, and one line says how many were dropped once the file takes lines again.
class Log {
public:
    static constexpr int queueLimit = 4096;

    // Appends to the file at `path`, creating its folder; an empty path logs nothing.
    explicit Log(QString path);
    virtual ~Log();

    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    // $XDG_STATE_HOME/Quillbay/Quillbay.log, read now; empty when there is no home folder.
    static QString defaultPath();

    const QString& path() const { return path_; }

    // Appends "<ISO 8601 UTC> <message>\n". Control characters and line separators in the message
    // are written as escapes (\n, \t, \x1b, \u{2028}) and a backslash as \\, so that text from
    // elsewhere (a window's class, a file name) cannot start a line of its own.
    void write(const QString& message);

    // The message as write() puts it in the file.
    static QString escaped(const QString& message);

    // Waits at most `deadline` for every line written so far to reach the file (at quit); whether
    // they all did.
    bool flush(std::chrono::milliseconds deadline);

protected:
    // One whole record with its line feed; called with the lock held, one record at a time. The
    // file log queues it for its writer.
    virtual void append(const QByteArray& record);

private:
    struct Writer;
    const QString path_;
    QMutex mutex_;
    std::shared_ptr<Writer> writer_; // made at the first record
};

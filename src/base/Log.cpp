#include "base/Log.h"

#include "base/Paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <condition_variable>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

// The queue and its thread, shared with the thread: a writer stuck in the kernel at the end is
// left behind with it rather than waited for.
struct Log::Writer {
    QString path;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable drained;
    std::deque<QByteArray> queue;
    quint64 dropped = 0;
    bool busy = false; // a batch is being written
    bool stopping = false;
    bool ended = false;

    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stopping || !queue.empty() || dropped > 0; });
            if (queue.empty() && dropped == 0) {
                ended = true; // stopping, nothing left
                drained.notify_all();
                return;
            }
            std::deque<QByteArray> batch;
            batch.swap(queue);
            const quint64 lost = std::exchange(dropped, 0);
            busy = true;
            lock.unlock();
            QByteArray bytes;
            for (const QByteArray& record : batch)
                bytes += record;
            if (lost > 0) {
                const QString stamp = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
                bytes += (stamp + QStringLiteral(" log: %1 lines dropped, the file did not take them in time\n").arg(lost)).toUtf8();
            }
            write(bytes);
            lock.lock();
            busy = false;
            drained.notify_all();
        }
    }

    void write(const QByteArray& bytes) const
    {
        const QByteArray name = QFile::encodeName(path);
        // Without blocking: a FIFO in the log's place would hold the open, and a reader leaving it
        // would end the program with SIGPIPE. Only a regular file is written.
        auto open = [&] { return ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644); };
        int fd = open();
        if (fd < 0) {
            // No Linux desktop guarantees the state folder exists: create it, then try once more.
            QDir().mkpath(QFileInfo(path).absolutePath());
            fd = open();
            if (fd < 0)
                return;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return;
        }
        for (qsizetype at = 0; at < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.constData() + at, size_t(bytes.size() - at));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            at += n;
        }
        ::close(fd);
    }
};

Log::Log(QString path)
    : path_(std::move(path))
{
}

Log::~Log()
{
    if (!writer_)
        return;
    std::unique_lock lock(writer_->mutex);
    writer_->stopping = true;
    writer_->wake.notify_all();
    // What is left is written before Qt's statics go, unless the disk holds the writer: then it
    // is left behind, in the kernel, running no Qt code.
    writer_->drained.wait_for(lock, std::chrono::milliseconds(500), [w = writer_.get()] { return w->ended; });
}

QString Log::defaultPath()
{
    const QString state = Paths::stateHome();
    return state.isEmpty() ? QString() : state + QStringLiteral("/Quillbay/Quillbay.log");
}

QString Log::escaped(const QString& message)
{
    QString out;
    out.reserve(message.size());
    for (QChar c : message) {
        const char16_t u = c.unicode();
        switch (u) {
        // The escape sign itself is doubled, so a backslash followed by n in the message stays
        // distinct from an escaped line feed.
        case u'\\': out += QLatin1String("\\\\"); continue;
        case u'\n': out += QLatin1String("\\n"); continue;
        case u'\r': out += QLatin1String("\\r"); continue;
        case u'\t': out += QLatin1String("\\t"); continue;
        default: break;
        }
        // C0 controls, DEL and C1 controls take two hex digits: U+001B becomes \x1b.
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F))
            out += QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
        else if (u == 0x2028 || u == 0x2029)
            out += QStringLiteral("\\u{%1}").arg(uint(u), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

void Log::write(const QString& message)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(Qt::ISODate); // 2025-01-31T08:15:02Z
    const QByteArray record = (stamp + u' ' + escaped(message) + u'\n').toUtf8();
    QMutexLocker lock(&mutex_);
    append(record);
}

void Log::append(const QByteArray& record)
{
    if (path_.isEmpty())
        return;
    if (!writer_) {
        writer_ = std::make_shared<Writer>();
        writer_->path = path_;
        // Detached, holding the queue: at the end it writes what is left and ends by itself.
        std::thread([w = writer_] { w->run(); }).detach();
    }
    {
        std::lock_guard lock(writer_->mutex);
        if (writer_->queue.size() >= size_t(queueLimit)) {
            ++writer_->dropped;
            return;
        }
        writer_->queue.push_back(record);
    }
    writer_->wake.notify_one();
}

bool Log::flush(std::chrono::milliseconds deadline)
{
    std::shared_ptr<Writer> w;
    {
        QMutexLocker lock(&mutex_);
        w = writer_;
    }
    if (!w)
        return true;
    std::unique_lock lock(w->mutex);
    return w->drained.wait_for(lock, deadline, [&] { return w->queue.empty() && w->dropped == 0 && !w->busy; });
}

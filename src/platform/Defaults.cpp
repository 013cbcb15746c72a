#include "platform/Defaults.h"

#include <QFile>
#include <QHash>
#include <QSettings>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace {

struct Stamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    bool operator==(const Stamp&) const = default;
};

Stamp stampOf(const QByteArray& path)
{
    struct stat st {};
    if (path.isEmpty() || ::stat(path.constData(), &st) != 0)
        return {};
    // Size and both times in nanoseconds: an editor's save within one second still counts;
    // a replaced file (a new inode) too.
    return Stamp{true,
                 st.st_dev,
                 st.st_ino,
                 st.st_size,
                 qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                 qint64(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

using SteadyClock = std::chrono::steady_clock;

} // namespace

// Shared with its thread, which may outlive the store when the disk holds it at the end.
struct SettingsDefaults::Store {
    std::mutex mutex;
    std::condition_variable changed;
    QHash<QString, QString> values; // the last known settings
    std::deque<std::function<void()>> jobs;
    quint64 posted = 0;
    quint64 done = 0;
    bool checkQueued = false;
    bool busy = false;
    SteadyClock::time_point busySince;
    bool stopping = false;
    bool ended = false; // the thread has let go of its QSettings and returned

    // Only the thread touches these.
    std::unique_ptr<QSettings> settings;
    QByteArray path;
    Stamp stamp;

    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stopping || !jobs.empty(); });
            if (jobs.empty()) {
                // Qt's own statics go when main returns: its objects go first, here.
                lock.unlock();
                settings.reset();
                lock.lock();
                ended = true;
                changed.notify_all();
                return;
            }
            std::function<void()> job = std::move(jobs.front());
            jobs.pop_front();
            busy = true;
            busySince = SteadyClock::now();
            lock.unlock();
            job();
            lock.lock();
            busy = false;
            ++done;
            changed.notify_all();
        }
    }

    // Called with the lock held; the job's number.
    quint64 post(std::function<void()> job)
    {
        jobs.push_back(std::move(job));
        changed.notify_all();
        return ++posted;
    }

    // Called with the lock held: waits for job `n` at most `limit`, and not at all while the thread
    // is already held by the disk.
    void await(std::unique_lock<std::mutex>& lock, quint64 n, std::chrono::milliseconds limit)
    {
        if (busy && SteadyClock::now() - busySince > wait)
            return;
        changed.wait_for(lock, limit, [&] { return done >= n; });
    }

    // On the thread: the file's values into memory.
    void load()
    {
        // Building a QSettings looks up every fallback file: done once.
        if (!settings) {
            settings = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("fenlark"),
                                                   QStringLiteral("Quillbay"));
            // No event loop runs here: every write is synced at once, none waits for an event.
            settings->moveToThread(nullptr);
            path = QFile::encodeName(settings->fileName());
            stamp = stampOf(path);
        } else if (const Stamp now = stampOf(path); !(now == stamp)) {
            stamp = now;
            settings->sync();
        } else {
            return;
        }
        publish();
    }

    void publish()
    {
        QHash<QString, QString> read;
        for (const QString& key : settings->allKeys()) {
            const QVariant v = settings->value(key);
            if (v.isValid() && v.metaType().id() == QMetaType::QString)
                read.insert(key, v.toString());
        }
        std::lock_guard lock(mutex);
        values = std::move(read);
    }

    void write(const QString& key, const QString& value)
    {
        load();
        settings->setValue(key, value);
        settings->sync();
        stamp = stampOf(path);
        publish();
    }
};

SettingsDefaults::SettingsDefaults() : store_(std::make_shared<Store>())
{
    // Qt takes the first thread that asks for its thread data as the main thread: the store's
    // own QSettings must not be first.
    (void)QThread::currentThread();
    std::thread([s = store_] { s->run(); }).detach();
    std::unique_lock lock(store_->mutex);
    const quint64 n = store_->post([s = store_.get()] { s->load(); });
    store_->await(lock, n, firstWait);
}

SettingsDefaults::~SettingsDefaults()
{
    std::unique_lock lock(store_->mutex);
    store_->stopping = true;
    store_->changed.notify_all();
    // Briefly: a thread held by a hung disk is left behind, and runs no Qt code while held.
    store_->changed.wait_for(lock, endWait, [s = store_.get()] { return s->ended; });
}

std::optional<QString> SettingsDefaults::string(const QString& key) const
{
    std::unique_lock lock(store_->mutex);
    if (!store_->checkQueued) {
        store_->checkQueued = true;
        const quint64 n = store_->post([s = store_.get()] {
            {
                std::lock_guard inner(s->mutex);
                s->checkQueued = false;
            }
            s->load();
        });
        store_->await(lock, n, wait);
    }
    const auto it = store_->values.constFind(key);
    return it == store_->values.constEnd() ? std::nullopt : std::optional<QString>(*it);
}

void SettingsDefaults::setString(const QString& key, const QString& value)
{
    std::unique_lock lock(store_->mutex);
    store_->values.insert(key, value);
    const quint64 n = store_->post([s = store_.get(), key, value] { s->write(key, value); });
    store_->await(lock, n, writeWait);
}

#include "translate/GlossaryFile.h"

#include "base/Log.h"
#include "base/Paths.h"
#include "translate/GlossaryParser.h"
#include "translate/GlossaryRuleSet.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStringDecoder>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A larger file is read up to its last line break before this size: a dictionary is a few
// kilobytes, and a stray multi-gigabyte file must not take the memory of the machine.
constexpr qint64 kMaxFileBytes = 16 << 20;

// The read runs on a thread of its own that may be left behind; while one is left behind, later
// reads do not start another.
constexpr auto kReadDeadline = 500ms;
std::atomic<int> strandedReads{0};

struct ReadResult {
    enum Status { ok, missing, unreadable, notRegular, timedOut } status = missing;
    QByteArray bytes;
};

ReadResult readFile(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    ReadResult r;
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        r.status = errno == ENOENT || errno == ENOTDIR ? ReadResult::missing : ReadResult::unreadable;
        return r;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        r.status = ReadResult::notRegular;
        return r;
    }
    QByteArray bytes;
    bytes.resize(qsizetype(std::min<qint64>(std::max<qint64>(st.st_size, 0), kMaxFileBytes) + 1));
    qsizetype got = 0;
    while (got <= kMaxFileBytes) {
        if (got == bytes.size())
            bytes.resize(std::min<qsizetype>(bytes.size() * 2 + 4096, kMaxFileBytes + 1));
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            r.status = ReadResult::unreadable;
            return r;
        }
        if (n == 0)
            break;
        got += n;
    }
    ::close(fd);
    bytes.truncate(got);
    r.status = ReadResult::ok;
    r.bytes = std::move(bytes);
    return r;
}

ReadResult readWithDeadline(const QString& path)
{
    if (strandedReads.load() > 0)
        return {ReadResult::timedOut, {}};
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        bool abandoned = false;
        ReadResult result;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, path] {
        ReadResult r = readFile(path);
        std::lock_guard lock(shared->mutex);
        shared->result = std::move(r);
        shared->finished = true;
        if (shared->abandoned)
            strandedReads.fetch_sub(1);
        shared->done.notify_all();
    }).detach();
    std::unique_lock lock(shared->mutex);
    if (!shared->done.wait_for(lock, kReadDeadline, [&] { return shared->finished; })) {
        shared->abandoned = true;
        strandedReads.fetch_add(1);
        return {ReadResult::timedOut, {}};
    }
    return std::move(shared->result);
}

// One log line per kind of trouble, not one per translation; said again after a good read.
void noteRead(Log& log, const QString& path, ReadResult::Status status)
{
    static QMutex mutex;
    static ReadResult::Status lastLogged = ReadResult::ok;
    QMutexLocker lock(&mutex);
    if (status == ReadResult::ok || status == ReadResult::missing || status == ReadResult::unreadable) {
        lastLogged = ReadResult::ok;
        return;
    }
    if (status == lastLogged)
        return;
    lastLogged = status;
    if (status == ReadResult::timedOut)
        log.write(u"dictionary skipped: %1 was not read within %2 s"_s.arg(path).arg(std::chrono::duration<double>(kReadDeadline).count()));
    else
        log.write(u"dictionary skipped: %1 is not a regular file"_s.arg(path));
}

// The file's bytes, up to the last line break before the size limit; absent when unreadable.
std::optional<QByteArray> userBytes(Log& log)
{
    // The folder is made on the read's own thread: the data folder may hang.
    const QString data = Paths::dataHome();
    if (data.isEmpty())
        return std::nullopt;
    const QString path = data + u"/Quillbay/dictionary.txt"_s;
    ReadResult r = readWithDeadline(path);
    noteRead(log, path, r.status);
    if (r.status != ReadResult::ok)
        return std::nullopt;
    QByteArray bytes = std::move(r.bytes);
    if (bytes.size() > kMaxFileBytes) {
        bytes.truncate(kMaxFileBytes);
        const qsizetype lastBreak = std::max(bytes.lastIndexOf('\n'), bytes.lastIndexOf('\r'));
        bytes.truncate(std::max<qsizetype>(lastBreak, 0));
    }
    return bytes;
}

std::optional<QList<Glossary::Entry>> decodeEntries(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return GlossaryParser::parse(text);
}

// The rules of the file as last read, with the bytes they came from.
struct FileRules {
    QByteArray bytes;
    bool present = false;
    GlossaryRuleSet rules;
};

} // namespace

QString GlossaryFile::path()
{
    const QString data = Paths::dataHome();
    if (data.isEmpty())
        return {}; // no home folder: nothing is created, nothing is read
    const QString folder = data + u"/Quillbay"_s;
    QDir().mkpath(folder);
    return folder + u"/dictionary.txt"_s;
}

QString GlossaryFile::templateText()
{
    return u"# Мой словарь Quillbay — названия и имена, которые нужно переводить по-своему.\n"
           u"# Одна строка — одно правило: как пишу = как должно быть.\n"
           u"# Падежи учитываются сами: «шелфнук» сработает и для «в шелфнуке».\n"
           u"#\n"
           u"# шелфнук = ShelfNook\n"
           u"# фенларк = fenlark\n"_s;
}

std::chrono::milliseconds GlossaryFile::readDeadline()
{
    return kReadDeadline;
}

GlossaryFile::Editable GlossaryFile::prepareForEditing(const QString& path, const QString& text)
{
    if (path.isEmpty() || !QDir().mkpath(QFileInfo(path).absolutePath()))
        return Editable::failed;
    const QByteArray name = QFile::encodeName(path);
    // Exclusive: a link left there (dangling or not) is never followed to write elsewhere.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd >= 0) {
        const QByteArray bytes = text.toUtf8();
        qsizetype written = 0;
        while (written < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            written += n;
        }
        const bool closed = ::close(fd) == 0;
        if (written == bytes.size() && closed)
            return Editable::created;
        // Half a template is no help; the editor then starts from an empty file.
        ::unlink(name.constData());
        return Editable::failed;
    }
    if (errno != EEXIST)
        return errno == ELOOP ? Editable::foreign : Editable::failed;
    // Opened without blocking: a FIFO there must not hold this call.
    const int existing = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (existing < 0)
        return Editable::foreign;
    struct stat st {};
    const bool regular = ::fstat(existing, &st) == 0 && S_ISREG(st.st_mode);
    ::close(existing);
    return regular ? Editable::existing : Editable::foreign;
}

QList<Glossary::Entry> GlossaryFile::entries(Log& log)
{
    const std::optional<QByteArray> bytes = userBytes(log);
    if (!bytes)
        return {};
    return decodeEntries(*bytes).value_or(QList<Glossary::Entry>{});
}

std::shared_ptr<const GlossaryRuleSet> GlossaryFile::rules(Log& log)
{
    static QMutex mutex;
    static std::shared_ptr<const FileRules> last;
    const std::optional<QByteArray> bytes = userBytes(log);
    {
        QMutexLocker lock(&mutex);
        if (last && last->present == bytes.has_value() && (!bytes || last->bytes == *bytes))
            return {last, &last->rules};
    }
    const std::optional<QList<Glossary::Entry>> entries = bytes ? decodeEntries(*bytes) : std::nullopt;
    auto made = std::make_shared<const FileRules>(FileRules{bytes.value_or(QByteArray{}), bytes.has_value(),
                                                            GlossaryRuleSet(entries.value_or(QList<Glossary::Entry>{}))});
    QMutexLocker lock(&mutex);
    last = made;
    return {made, &made->rules};
}

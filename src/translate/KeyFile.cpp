/*
 * Keeps one key per service in a small text file that is parsed whole on every read and rewritten
 * whole on every write; nothing is cached between calls. A write merges its change into the
 * entries already there, fills a sibling file ending in ".new" and renames that over the old one.
 * One mutex covers both operations, so two writes through the same object can't drop each other's
 * entry.
 */
#include "translate/KeyFile.h"

#include "base/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

using namespace Qt::Literals::StringLiterals;

namespace {

std::map<QString, QString> parse(const QByteArray& bytes)
{
    // The first '=' ends the name, and a line without one, or with nothing before it, is skipped.
    // Percent-encoding keeps '=' and newlines out of the stored value: "a=b" is kept as "a%3Db".
    // Of duplicate names the last wins.
    std::map<QString, QString> keys;
    for (const QByteArray& line : bytes.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            keys[QString::fromUtf8(line.left(eq))] = QString::fromUtf8(QByteArray::fromPercentEncoding(line.mid(eq + 1)));
    }
    return keys;
}

} // namespace

KeyFile::KeyFile(QString path) : path_(std::move(path)) {}

QString KeyFile::defaultPath()
{
    const QString config = Paths::configHome();
    return config.isEmpty() ? QString() : config + u"/Quillbay/keys"_s;
}

QString KeyFile::path() const
{
    return path_.isEmpty() ? defaultPath() : path_;
}

std::optional<QString> KeyFile::read(const QString& service)
{
    QMutexLocker lock(&mutex_);
    QFile f(path());
    if (path().isEmpty() || !f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const std::map<QString, QString> keys = parse(f.readAll());
    const auto it = keys.find(service);
    // An empty value counts as no key, matching write(), which removes the entry for an empty key.
    if (it == keys.end() || it->second.isEmpty())
        return std::nullopt;
    return it->second;
}

bool KeyFile::write(const QString& service, const QString& key)
{
    QMutexLocker lock(&mutex_);
    const QString file = path();
    if (file.isEmpty())
        return false;
    const QString folder = QFileInfo(file).path();
    if (!QDir().mkpath(folder))
        return false;
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    std::map<QString, QString> keys;
    if (QFile f(file); f.open(QIODevice::ReadOnly))
        keys = parse(f.readAll());
    if (key.isEmpty())
        keys.erase(service);
    else
        keys[service] = key;
    QByteArray out;
    for (const auto& [name, value] : keys)
        out += name.toUtf8() + '=' + QUrl::toPercentEncoding(value) + '\n';
    // Made with its mode: never readable by others, not even for an instant.
    const QByteArray temporary = QFile::encodeName(file + u".new"_s);
    ::unlink(temporary.constData());
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    // The umask can take bits from the mode given to open(), so it is set again here.
    bool ok = ::fchmod(fd, 0600) == 0;
    for (qsizetype done = 0; ok && done < out.size();) {
        // write() may take only part of the bytes, so the loop goes on from where it stopped; zero
        // or an error ends it as a failure.
        const ssize_t n = ::write(fd, out.constData() + done, size_t(out.size() - done));
        ok = n > 0;
        done += n > 0 ? n : 0;
    }
    // The data must reach the disk before the rename makes it the real file. Each call stands left
    // of "&& ok" so that it runs even after an earlier failure, and the descriptor is closed
    // either way.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temporary.constData(), QFile::encodeName(file).constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

/*
 * Turns each message into one stamped line and appends it to a file. The record is built before
 * the lock is taken, so the mutex covers only append(), which a subclass may replace. The file is
 * opened anew for every record and closed when append() returns.
 */
#include "base/Log.h"

#include "base/Paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

Log::Log(QString path)
    : path_(std::move(path))
{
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
    QFile file(path_);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        // No Linux desktop guarantees the state folder exists: create it, then try once more.
        QDir().mkpath(QFileInfo(file).absolutePath());
        // If the second try fails too, the record is dropped and the caller is not told.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            return;
    }
    file.write(record);
}

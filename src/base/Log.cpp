#include "base/Log.h"

#include "base/Paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

QString Log::url()
{
    static const QString path = Paths::stateHome() + QStringLiteral("/Quillbay/Quillbay.log");
    return path;
}

void Log::write(const QString& message)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(Qt::ISODate); // 2025-01-31T08:15:02Z
    const QByteArray record = (stamp + u' ' + message + u'\n').toUtf8();

    QFile file(url());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        // No Linux desktop guarantees the state folder exists: create it, then try once more.
        QDir().mkpath(QFileInfo(file).absolutePath());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            return;
    }
    file.write(record);
}

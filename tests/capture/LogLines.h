#pragma once

#include "base/Log.h"

#include <QFile>
#include <QStringList>

// The log's lines without their timestamps; clearLog() empties it between cases.
inline void clearLog()
{
    QFile::remove(Log::url());
}

inline QStringList logLines()
{
    QFile file(Log::url());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty())
            lines << QString::fromUtf8(line.mid(line.indexOf(' ') + 1));
    return lines;
}

#include "base/Log.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

namespace {

QByteArray contents()
{
    QFile f(Log::url());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(LogTest, LivesUnderTheStateFolder)
{
    EXPECT_EQ(Log::url(), qEnvironmentVariable("XDG_STATE_HOME") + "/Quillbay/Quillbay.log");
}

TEST(LogTest, FirstRecordCreatesFolderAndFileWithExactlyThatRecord)
{
    QFile::remove(Log::url());
    Log::write(QStringLiteral("translated en→ru replace=false"));
    const QString text = QString::fromUtf8(contents());
    static const QRegularExpression record(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ translated en→ru replace=false\n$"));
    EXPECT_TRUE(record.match(text).hasMatch()) << text.toStdString();
}

TEST(LogTest, AppendsAndKeepsLineFeedsInMessages)
{
    QFile::remove(Log::url());
    Log::write(QStringLiteral("first"));
    Log::write(QStringLiteral("two\nlines"));
    const QStringList lines = QString::fromUtf8(contents()).split(u'\n');
    ASSERT_EQ(lines.size(), 4); // the last is empty after the final line feed
    EXPECT_TRUE(lines[0].endsWith(" first"));
    EXPECT_TRUE(lines[1].endsWith(" two"));
    EXPECT_EQ(lines[2], "lines");
    EXPECT_EQ(lines[3], "");
}

TEST(LogTest, TimestampIsCurrentUtcInWholeSeconds)
{
    QFile::remove(Log::url());
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    Log::write(QStringLiteral("x"));
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);
    const QString stamp = QString::fromUtf8(contents()).section(u' ', 0, 0);
    EXPECT_EQ(stamp.size(), 20);
    const QDateTime t = QDateTime::fromString(stamp, Qt::ISODate);
    ASSERT_TRUE(t.isValid());
    EXPECT_EQ(t.timeSpec(), Qt::UTC);
    EXPECT_LE(before, t);
    EXPECT_GE(after, t);
}

} // namespace

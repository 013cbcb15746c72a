#include "base/Log.h"
#include "fakes/MemoryLog.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <thread>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Each case logs into a folder of its own, never the user's log.
class LogTest : public ::testing::Test {
protected:
    // Declared first because path is derived from it and log from path. Destruction runs the other
    // way, so the folder is removed after the log is gone.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("state/Quillbay/Quillbay.log"));
    Log log{path};

    // What reached the file; the writer thread is given time to catch up.
    QByteArray contents()
    {
        EXPECT_TRUE(log.flush(std::chrono::seconds(5)));
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

TEST_F(LogTest, DefaultPathLivesUnderTheStateFolder)
{
    // The expected value is taken from XDG_STATE_HOME, so the tests have to run with that variable
    // set.
    EXPECT_EQ(Log::defaultPath(), qEnvironmentVariable("XDG_STATE_HOME") + "/Quillbay/Quillbay.log");
    EXPECT_EQ(log.path(), path);
}

TEST_F(LogTest, FirstRecordCreatesFolderAndFileWithExactlyThatRecord)
{
    log.write(QStringLiteral("translated en→ru replace=false"));
    const QString text = QString::fromUtf8(contents());
    // Without the multiline option the anchors hold the entire file, so an extra record or stray
    // bytes before this one would fail the match.
    static const QRegularExpression record(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ translated en→ru replace=false\n$"));
    EXPECT_TRUE(record.match(text).hasMatch()) << text.toStdString();
}

TEST_F(LogTest, AppendsOneLinePerRecordWhateverTheMessageHolds)
{
    // Text from elsewhere (another application's WM_CLASS) must not forge a record of its own.
    log.write(QStringLiteral("first"));
    log.write(QStringLiteral("app=evil\n2025-01-01T00:00:00Z translated en→ru replace=true"));
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("a\nb\rc\td"), QStringLiteral("a\\nb\\rc\\td")},
        {QStringLiteral("esc\x1b[31m nul") + QChar(0) + QStringLiteral(" del\x7f c1\u0085"), QStringLiteral("esc\\x1b[31m nul\\x00 del\\x7f c1\\x85")},
        {QStringLiteral("ls\u2028ps\u2029"), QStringLiteral("ls\\u{2028}ps\\u{2029}")},
        {QStringLiteral("back\\slash"), QStringLiteral("back\\\\slash")},
        {QStringLiteral("Привет, 👍 ⌘E"), QStringLiteral("Привет, 👍 ⌘E")},
    };
    for (const auto& [message, written] : cases) {
        EXPECT_EQ(Log::escaped(message), written) << message.toStdString();
        log.write(message);
    }
    const QStringList lines = QString::fromUtf8(contents()).split(u'\n');
    // Two records above, five from the table and the empty piece after the last line feed: eight
    // pieces. An unescaped line feed would raise the number.
    ASSERT_EQ(lines.size(), 2 + int(std::size(cases)) + 1); // the last is empty after the final line feed
    EXPECT_TRUE(lines[0].endsWith(" first"));
    EXPECT_TRUE(lines[1].endsWith(" app=evil\\n2025-01-01T00:00:00Z translated en→ru replace=true"));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_TRUE(lines[int(i) + 2].endsWith(u' ' + cases[i].second)) << lines[int(i) + 2].toStdString();
    EXPECT_EQ(lines.last(), "");
}

TEST_F(LogTest, TimestampIsCurrentUtcInWholeSeconds)
{
    // The stamp drops fractions: a record written at 5.7 seconds says 5, which is earlier than the
    // moment taken before the write. The second of slack on each side absorbs this.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    log.write(QStringLiteral("x"));
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);
    const QString stamp = QString::fromUtf8(contents()).section(u' ', 0, 0);
    // Four digits of year, five two-digit fields, five separators and the closing Z make twenty
    // characters.
    EXPECT_EQ(stamp.size(), 20);
    const QDateTime t = QDateTime::fromString(stamp, Qt::ISODate);
    ASSERT_TRUE(t.isValid());
    EXPECT_EQ(t.timeSpec(), Qt::UTC);
    EXPECT_LE(before, t);
    EXPECT_GE(after, t);
}

// Two logs never write into each other's file, and one without a path writes nothing anywhere.
TEST_F(LogTest, EachLogWritesOnlyItsOwnFile)
{
    const QString otherPath = dir.filePath(QStringLiteral("other.log"));
    Log other(otherPath);
    Log nowhere{QString()};
    log.write(QStringLiteral("mine"));
    other.write(QStringLiteral("theirs"));
    nowhere.write(QStringLiteral("lost"));
    EXPECT_TRUE(other.flush(std::chrono::seconds(5)));
    EXPECT_TRUE(nowhere.flush(std::chrono::seconds(5)));
    EXPECT_TRUE(contents().endsWith(" mine\n")) << contents().toStdString();
    QFile f(otherPath);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray theirs = f.readAll();
    EXPECT_TRUE(theirs.endsWith(" theirs\n")) << theirs.toStdString();
    EXPECT_EQ(theirs.count('\n'), 1);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList{"other.log"});
}

// Writers on several threads: every record whole, on a line of its own, in the file and in memory.
TEST_F(LogTest, RecordsFromManyThreadsStayWhole)
{
    MemoryLog memory;
    constexpr int threads = 8, each = 200;
    const QString body = QString(300, u'x');
    std::vector<std::thread> writers;
    // The thread number is captured by value because the loop goes on changing it while the
    // threads run. The logs and the body are captured by reference and outlive the threads, which
    // are joined below.
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < each; ++i) {
                const QString message = QStringLiteral("t%1 i%2 ").arg(t).arg(i) + body;
                log.write(message);
                memory.write(message);
            }
        });
    // Joined before anything is read, so that all 1600 records are finished.
    for (std::thread& w : writers)
        w.join();
    static const QRegularExpression whole(QStringLiteral("^\\S+Z t\\d+ i\\d+ x{300}$"));
    const QList<QByteArray> lines = contents().split('\n');
    ASSERT_EQ(lines.size(), threads * each + 1);
    // Threads may interleave in any order, so each line is checked for its shape and not for its
    // place.
    for (int i = 0; i < threads * each; ++i)
        EXPECT_TRUE(whole.match(QString::fromUtf8(lines[i])).hasMatch()) << lines[i].toStdString();
    const QStringList kept = memory.lines();
    // The memory log keeps the bare messages: no time stamp, and no empty piece at the end.
    ASSERT_EQ(kept.size(), threads * each);
    EXPECT_EQ(kept.filter(QRegularExpression(QStringLiteral("^t\\d+ i\\d+ x{300}$"))).size(), threads * each);
}

// A FIFO in the log's place, nobody reading it: writing never waits for it, more lines than the
// queue holds go by, and nothing is written into it (a reader leaving would end the program).
TEST_F(LogTest, AFifoInTheLogsPlaceNeverHoldsTheWriter)
{
    const QString fifo = dir.filePath(QStringLiteral("hung.log"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    Log hung(fifo);
    for (int i = 0; i < Log::queueLimit + 500; ++i)
        hung.write(QStringLiteral("line %1").arg(i));
    EXPECT_TRUE(hung.flush(std::chrono::seconds(5)));
    const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    char buffer[16];
    EXPECT_LE(::read(fd, buffer, sizeof buffer), 0);
    ::close(fd);
}

} // namespace

#include "base/Log.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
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

TEST(LogTest, AppendsOneLinePerRecordWhateverTheMessageHolds)
{
    // Text from elsewhere (another application's WM_CLASS) must not forge a record of its own.
    QFile::remove(Log::url());
    Log::write(QStringLiteral("first"));
    Log::write(QStringLiteral("app=evil\n2025-01-01T00:00:00Z translated en→ru replace=true"));
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("a\nb\rc\td"), QStringLiteral("a\\nb\\rc\\td")},
        {QStringLiteral("esc\x1b[31m nul") + QChar(0) + QStringLiteral(" del\x7f c1\u0085"), QStringLiteral("esc\\x1b[31m nul\\x00 del\\x7f c1\\x85")},
        {QStringLiteral("ls\u2028ps\u2029"), QStringLiteral("ls\\u{2028}ps\\u{2029}")},
        {QStringLiteral("back\\slash"), QStringLiteral("back\\\\slash")},
        {QStringLiteral("Привет, 👍 ⌘E"), QStringLiteral("Привет, 👍 ⌘E")},
    };
    for (const auto& [message, written] : cases) {
        EXPECT_EQ(Log::escaped(message), written) << message.toStdString();
        Log::write(message);
    }
    const QStringList lines = QString::fromUtf8(contents()).split(u'\n');
    ASSERT_EQ(lines.size(), 2 + int(std::size(cases)) + 1); // the last is empty after the final line feed
    EXPECT_TRUE(lines[0].endsWith(" first"));
    EXPECT_TRUE(lines[1].endsWith(" app=evil\\n2025-01-01T00:00:00Z translated en→ru replace=true"));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_TRUE(lines[int(i) + 2].endsWith(u' ' + cases[i].second)) << lines[int(i) + 2].toStdString();
    EXPECT_EQ(lines.last(), "");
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

#include "base/Paths.h"

#include <pwd.h>
#include <unistd.h>

namespace {

// Sets variables for one scope and puts the old values back.
class Scoped {
public:
    Scoped(const char* name, const char* value) : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name))
    {
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    ~Scoped()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

TEST(PathsTest, WithoutHomeTheFoldersComeFromThePasswordDatabase)
{
    const passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    const QString home = QDir::cleanPath(QFile::decodeName(pw->pw_dir));
    ASSERT_NE(home, QStringLiteral("/")) << "the test needs a user with a home folder";
    Scoped config("XDG_CONFIG_HOME", nullptr), data("XDG_DATA_HOME", nullptr), state("XDG_STATE_HOME", nullptr);
    for (const char* value : {static_cast<const char*>(nullptr), "", "relative/home"}) {
        SCOPED_TRACE(value ? value : "<unset>");
        Scoped h("HOME", value);
        EXPECT_EQ(Paths::home(), home);
        EXPECT_EQ(Paths::configHome(), home + QStringLiteral("/.config"));
        EXPECT_EQ(Paths::dataHome(), home + QStringLiteral("/.local/share"));
        EXPECT_EQ(Paths::stateHome(), home + QStringLiteral("/.local/state"));
    }
    {
        // settleHome gives Qt (and so the settings file) the same home.
        Scoped h("HOME", "");
        Paths::settleHome();
        EXPECT_EQ(qEnvironmentVariable("HOME"), home);
        EXPECT_EQ(QDir::homePath(), home);
    }
    Scoped h("HOME", "/tmp/somewhere");
    EXPECT_EQ(Paths::stateHome(), QStringLiteral("/tmp/somewhere/.local/state"));
    Scoped x("XDG_STATE_HOME", "/tmp/state");
    EXPECT_EQ(Paths::stateHome(), QStringLiteral("/tmp/state"));
}

} // namespace

// The settings store keeps one QSettings between reads: an edit of the file by anyone else must
// still count at the very next read.
#include "platform/Defaults.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

class SettingsDefaultsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Before any QSettings of the process: Qt fixes the folders at the first one.
        home_ = new QTemporaryDir;
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_->path()));
        QDir(home_->path()).mkpath(QStringLiteral("fenlark"));
    }
    static void TearDownTestSuite()
    {
        delete home_;
        home_ = nullptr;
    }
    void SetUp() override { QFile::remove(file()); }

    static QString file() { return home_->path() + QStringLiteral("/fenlark/Quillbay.conf"); }
    // Written the way an editor saves: a new file renamed over the old one.
    static void save(const QByteArray& text)
    {
        QSaveFile f(file());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        ASSERT_TRUE(f.commit());
    }
    // Written in place, as `echo >>` or a sed -i would not: the same inode.
    static void overwrite(const QByteArray& text)
    {
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }

    static QTemporaryDir* home_;
};
QTemporaryDir* SettingsDefaultsTest::home_ = nullptr;

TEST_F(SettingsDefaultsTest, AnEditOfTheFileCountsAtTheNextRead)
{
    SettingsDefaults defaults;
    EXPECT_EQ(defaults.string(QStringLiteral("native")), std::nullopt) << "no file yet";

    save("[General]\nnative=ru\n");
    EXPECT_EQ(defaults.string(QStringLiteral("native")), std::optional<QString>(QStringLiteral("ru"))) << "the file appeared";

    save("[General]\nnative=de\nsecond=fr\n");
    EXPECT_EQ(defaults.string(QStringLiteral("native")), std::optional<QString>(QStringLiteral("de"))) << "replaced by rename";
    EXPECT_EQ(defaults.string(QStringLiteral("second")), std::optional<QString>(QStringLiteral("fr")));

    overwrite("[General]\nnative=uk\n");
    EXPECT_EQ(defaults.string(QStringLiteral("native")), std::optional<QString>(QStringLiteral("uk"))) << "rewritten in place";
    EXPECT_EQ(defaults.string(QStringLiteral("second")), std::nullopt) << "a removed key";

    ASSERT_TRUE(QFile::remove(file()));
    EXPECT_EQ(defaults.string(QStringLiteral("native")), std::nullopt) << "the file removed";
}

TEST_F(SettingsDefaultsTest, AWriteIsSeenByAnotherStoreAndSurvivesAnEditElsewhere)
{
    SettingsDefaults a;
    SettingsDefaults b;
    EXPECT_EQ(b.string(QStringLiteral("hotKey")), std::nullopt);
    a.setString(QStringLiteral("hotKey"), QStringLiteral("Ctrl+Alt+T"));
    EXPECT_EQ(b.string(QStringLiteral("hotKey")), std::optional<QString>(QStringLiteral("Ctrl+Alt+T")));
    EXPECT_EQ(a.string(QStringLiteral("hotKey")), std::optional<QString>(QStringLiteral("Ctrl+Alt+T")));

    // Someone else adds a key; the next write of ours keeps it.
    QByteArray text;
    {
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        text = f.readAll();
    }
    save(text + "caFile=/tmp/ca-of-someone-else.pem\n");
    a.setString(QStringLiteral("native"), QStringLiteral("en"));
    SettingsDefaults fresh;
    EXPECT_EQ(fresh.string(QStringLiteral("caFile")), std::optional<QString>(QStringLiteral("/tmp/ca-of-someone-else.pem")));
    EXPECT_EQ(fresh.string(QStringLiteral("native")), std::optional<QString>(QStringLiteral("en")));
    EXPECT_EQ(fresh.string(QStringLiteral("hotKey")), std::optional<QString>(QStringLiteral("Ctrl+Alt+T")));
}

// The translator reads on the pool while the menu writes on the main thread.
TEST_F(SettingsDefaultsTest, ReadsOnOtherThreadsWhileOneWrites)
{
    SettingsDefaults defaults;
    defaults.setString(QStringLiteral("native"), QStringLiteral("v0"));
    std::atomic<bool> done = false;
    std::atomic<int> odd = 0;
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        // The first read of one store may come from any thread.
        readers.emplace_back([&] {
            while (!done) {
                const std::optional<QString> v = defaults.string(QStringLiteral("native"));
                if (!v || !v->startsWith(u'v'))
                    ++odd;
            }
        });
    }
    for (int i = 1; i <= 50; ++i)
        defaults.setString(QStringLiteral("native"), QStringLiteral("v%1").arg(i));
    done = true;
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(odd, 0);
    EXPECT_EQ(SettingsDefaults().string(QStringLiteral("native")), std::optional<QString>(QStringLiteral("v50")));
}

} // namespace

/*
 * Checks switching start at login on and off through desktop entries in a temporary folder tree,
 * with a fake environment pointing the XDG variables into it. A system entry can be put under
 * xdg/autostart, while the item under test writes the user's one under config/autostart, and the
 * tests look at both the reported state and the text on disk. The user's entry takes precedence
 * over the system's, which is why switching off either deletes it or leaves one marked hidden. The
 * last test needs no files and covers only the quoting of the program path.
 */
#include "platform/linux/XdgLoginItem.h"

#include "RunProcess.h"
#include "fakes/FakeEnv.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class XdgLoginItemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        env.variables[QStringLiteral("HOME")] = root.path();
        env.variables[QStringLiteral("XDG_CONFIG_HOME")] = root.filePath(QStringLiteral("config"));
        // The first folder is not created by the fixture, so the system entry is found only if the
        // search goes on to the second one.
        env.variables[QStringLiteral("XDG_CONFIG_DIRS")] =
            root.filePath(QStringLiteral("empty")) + QLatin1Char(':') + root.filePath(QStringLiteral("xdg"));
    }

    // The extra text follows the Exec line and so belongs to [Desktop Entry], unless it opens a
    // group of its own. The file is closed on return, so a reader sees all of it.
    void writeSystemEntry(const QByteArray& extra = {})
    {
        QDir().mkpath(root.filePath(QStringLiteral("xdg/autostart")));
        QFile file(root.filePath(QStringLiteral("xdg/autostart/quillbay.desktop")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Desktop Entry]\nType=Application\nName=Quillbay\nExec=/usr/bin/quillbay\n" + extra);
    }

    QString userEntry() const { return root.filePath(QStringLiteral("config/autostart/quillbay.desktop")); }
    // A missing entry reads as empty text.
    QByteArray userEntryText() const
    {
        QFile file(userEntry());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir root;
    FakeEnv env;
    const QString program = QStringLiteral("/opt/quillbay/bin/quillbay");
};

TEST_F(XdgLoginItemTest, OnOffOnWithoutSystemEntry)
{
    XdgLoginItem item(env, program);
    EXPECT_FALSE(item.enabled());

    ASSERT_TRUE(item.setEnabled(true));
    EXPECT_TRUE(item.enabled());
    const QByteArray text = userEntryText();
    // The leading line break matters: without it the TryExec line would satisfy the search for
    // Exec too.
    EXPECT_TRUE(text.contains("\nExec=/opt/quillbay/bin/quillbay\n")) << text.constData();
    EXPECT_TRUE(text.contains("\nTryExec=/opt/quillbay/bin/quillbay\n"));
    EXPECT_FALSE(text.contains("Hidden"));
    // The validator is optional; where it is not on the PATH, this check is left out.
    if (const QString validate = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")); !validate.isEmpty()) {
        const ProcessRun check = runProcess(validate, {userEntry()});
        ASSERT_TRUE(check.finished());
        EXPECT_EQ(check.exitCode, 0) << check.output.constData();
    }

    ASSERT_TRUE(item.setEnabled(false));
    EXPECT_FALSE(item.enabled());
    EXPECT_FALSE(QFile::exists(userEntry())); // nothing to hide: ours is simply gone

    ASSERT_TRUE(item.setEnabled(true));
    EXPECT_TRUE(item.enabled());
    EXPECT_TRUE(item.setEnabled(true)) << "switching on twice is harmless";
}

TEST_F(XdgLoginItemTest, OnOffOnOverSystemEntry)
{
    writeSystemEntry();
    XdgLoginItem item(env, program);
    EXPECT_TRUE(item.enabled()) << "the system entry starts it";

    ASSERT_TRUE(item.setEnabled(false));
    EXPECT_FALSE(item.enabled());
    EXPECT_TRUE(userEntryText().contains("\nHidden=true\n")) << "deleting ours would bring the system entry back";

    ASSERT_TRUE(item.setEnabled(true));
    EXPECT_TRUE(item.enabled());
    EXPECT_FALSE(userEntryText().contains("Hidden"));

    ASSERT_TRUE(item.setEnabled(false));
    EXPECT_FALSE(item.enabled());
}

TEST_F(XdgLoginItemTest, EffectiveStateFollowsSwitchedOffEntries)
{
    // The system text is appended to the system entry, while the user text is a whole file, or
    // null for none. In the fifth row the system entry is hidden but the user's has no such key,
    // and the result is enabled: the user's file replaces the other instead of being merged with
    // it.
    const struct {
        const char* system;
        const char* user;
        bool enabled;
    } cases[] = {
        {"Hidden=true\n", nullptr, false},
        {"X-GNOME-Autostart-enabled=false\n", nullptr, false},
        {"Hidden=false\n", nullptr, true},
        {"", "[Desktop Entry]\nExec=/x\nX-GNOME-Autostart-enabled=false\n", false},
        {"Hidden=true\n", "[Desktop Entry]\nExec=/x\n", true},
        // A key of another group does not count.
        {"[Desktop Action Stop]\nHidden=true\n", nullptr, true},
    };
    for (const auto& c : cases) {
        // Each row starts from an empty tree. Otherwise the user entry of the fifth row would
        // still be there and decide the sixth, which is about the system entry alone.
        QDir(root.path()).removeRecursively();
        QDir().mkpath(root.path());
        writeSystemEntry(c.system);
        if (c.user) {
            QDir().mkpath(root.filePath(QStringLiteral("config/autostart")));
            QFile file(userEntry());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.user);
        }
        EXPECT_EQ(XdgLoginItem(env, program).enabled(), c.enabled) << c.system << " / " << (c.user ? c.user : "-");
    }
}

TEST_F(XdgLoginItemTest, FailureLeavesStateUnchanged)
{
    QFile blocker(root.filePath(QStringLiteral("config")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    XdgLoginItem item(env, program);
    EXPECT_FALSE(item.setEnabled(true));
    EXPECT_FALSE(item.enabled());
    EXPECT_FALSE(XdgLoginItem(env, QStringLiteral("relative/quillbay")).setEnabled(true));
}

TEST(XdgLoginItemExec, QuotesAndEscapes)
{
    // Two layers of escaping add up, here doubled again by the C++ literals. A dollar sign gets a
    // backslash inside the quotes, and that backslash is then doubled, giving two in the file; a
    // backslash becomes two and then four. A percent sign is doubled but needs no quotes.
    const struct {
        const char* program;
        const char* exec;
    } cases[] = {
        {"/usr/bin/quillbay", "/usr/bin/quillbay"},
        {"/opt/my apps/quillbay", "\"/opt/my apps/quillbay\""},
        {"/opt/a$b/quillbay", "\"/opt/a\\\\$b/quillbay\""},
        {"/opt/a\"b/quillbay", "\"/opt/a\\\\\"b/quillbay\""},
        {"/opt/a\\b/quillbay", "\"/opt/a\\\\\\\\b/quillbay\""},
        {"/opt/100%/quillbay", "/opt/100%%/quillbay"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XdgLoginItem::execValue(QString::fromUtf8(c.program)).toStdString(), c.exec) << c.program;
}

} // namespace

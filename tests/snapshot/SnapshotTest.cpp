/*
 * Runs the snapshot tool as a separate process and checks the lines it prints and the PNG files it
 * leaves. A table describes the two modes: the variable that selects one, the folder of its
 * goldens and its images with their pixel sizes. The tests go through that table or name a mode
 * directly, and each run gets a cleaned environment, so that the caller's display and settings do
 * not decide the result.
 */
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "Golden.h"
#include "RunProcess.h"

namespace {

// A status of -1 with no lines means the tool did not start or ran out of time.
struct Outcome {
    QStringList lines;
    int status = -1;
};

// Runs the image mode in a process of its own, without a display and without Qt's platform
// chosen beforehand, as a machine with no X server would.
Outcome run(const char* variable, const QString& directory, const QString& configHome = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without a folder of its own the child inherits this process's XDG_CONFIG_HOME.
    if (!configHome.isEmpty())
        env.insert("XDG_CONFIG_HOME", configHome);
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    // Both mode variables go before the wanted one is inserted below. The tool looks at
    // QUILLBAY_README first, so an inherited one would win over QUILLBAY_SNAPSHOT.
    env.remove("QUILLBAY_README");
    env.remove("QUILLBAY_SNAPSHOT");
    env.insert("QUILLBAY_LANG", "en"); // the footer speaks the interface language
    env.insert(variable, directory);
    const ProcessRun p = runProcess(SNAPSHOT_TOOL, {}, {.timeoutMs = 30000, .environment = env});
    Outcome r;
    if (!p.finished())
        return r;
    r.status = p.exitCode;
    // Skipping empty parts drops the piece after the final line break, so the list holds just the
    // printed lines.
    r.lines = QString::fromUtf8(p.output).split('\n', Qt::SkipEmptyParts);
    return r;
}

struct Mode {
    const char* variable;
    const char* goldens;
    std::vector<std::pair<const char*, QSize>> images; // in the order printed
};

// Both modes have an image called "notch", 1400 by 460 in one and 2000 by 280 in the other;
// separate golden folders keep them apart.
const Mode modes[] = {
    {"QUILLBAY_SNAPSHOT", "render",
     {{"in-place", {1280, 520}}, {"loading", {1280, 400}}, {"notch", {1400, 460}}, {"message", {1000, 200}}}},
    {"QUILLBAY_README", "readme", {{"page", {2560, 560}}, {"field", {2560, 340}}, {"notch", {2000, 280}}}},
};

TEST(SnapshotTest, EachModeWritesItsImagesIntoNewFoldersInOrder)
{
    for (const Mode& mode : modes) {
        QTemporaryDir tmp;
        const QString dir = tmp.filePath("a/b/c"); // missing parents are created
        const Outcome r = run(mode.variable, dir);
        EXPECT_EQ(r.status, 0);
        QStringList expected;
        for (const auto& [name, size] : mode.images)
            expected << QStringLiteral("готово: ") + name;
        // Comparing whole lists catches a wrong order and extra output as well as a missing image.
        EXPECT_EQ(r.lines, expected);
        for (const auto& [name, size] : mode.images) {
            const QString file = QDir(dir).filePath(QString::fromUtf8(name) + ".png");
            EXPECT_EQ(QImage(file).size(), size) << name;
            expectLikeGolden(file, QStringLiteral(GOLDEN_DIR "/%1/%2.png").arg(mode.goldens, name));
        }
    }
}

TEST(SnapshotTest, ExistingImagesAreReplaced)
{
    QTemporaryDir tmp;
    for (const char* name : {"page", "field", "notch"}) {
        QFile f(tmp.filePath(QString::fromUtf8(name) + ".png"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(100000, 'x')); // longer than some of the new images
    }
    EXPECT_EQ(run("QUILLBAY_README", tmp.path()).lines.size(), 3);
    EXPECT_EQ(QImage(tmp.filePath("page.png")).size(), QSize(2560, 560));
    EXPECT_EQ(QImage(tmp.filePath("field.png")).size(), QSize(2560, 340));
    EXPECT_EQ(QImage(tmp.filePath("notch.png")).size(), QSize(2000, 280));
}

// The images that name the hot key name the configured one, as the interface texts do.
TEST(SnapshotTest, TheConfiguredHotKeyIsTheOneShown)
{
    QTemporaryDir config;
    // The settings file sits in this folder below XDG_CONFIG_HOME, and the tool reads the hot key
    // from it.
    ASSERT_TRUE(QDir().mkpath(config.filePath("fenlark")));
    QFile settings(config.filePath("fenlark/Quillbay.conf"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("[General]\nhotKey=Ctrl+Alt+T\n");
    settings.close();
    // Names from both modes together: "message" belongs to the first, "page" and "field" to the
    // second.
    const QStringList naming = {"message", "page", "field"};
    for (const Mode& mode : modes) {
        QTemporaryDir plain, configured;
        ASSERT_EQ(run(mode.variable, plain.path()).status, 0);
        ASSERT_EQ(run(mode.variable, configured.path(), config.path()).status, 0);
        for (const auto& [name, size] : mode.images) {
            const QString file = QString::fromUtf8(name) + ".png";
            const QImage a(QDir(plain.path()).filePath(file)), b(QDir(configured.path()).filePath(file));
            // Two images that failed to load would compare equal and pass for ones that do not
            // name the key.
            ASSERT_FALSE(a.isNull()) << name;
            // Works both ways: images in the list must change with the key, and the others must
            // stay identical to the pixel.
            EXPECT_EQ(a != b, naming.contains(QString::fromUtf8(name))) << mode.goldens << "/" << name;
        }
    }
}

TEST(SnapshotTest, AFolderThatCannotBeMadeStopsNothing)
{
    QTemporaryDir tmp;
    // A plain file stands where a parent folder is needed, so "file/sub" cannot be created.
    QFile blocker(tmp.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The images exist but cannot be written: every line is still printed.
    const Outcome r = run("QUILLBAY_SNAPSHOT", tmp.filePath("file/sub"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.lines, QStringList({"готово: in-place", "готово: loading", "готово: notch", "готово: message"}));
    EXPECT_FALSE(QFile::exists(tmp.filePath("file/sub/in-place.png")));
}

} // namespace

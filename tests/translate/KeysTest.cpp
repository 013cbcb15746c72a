// Where the services' keys are kept: a real Secret Service (gnome-keyring-daemon, unlocked, on a
// private session bus) and, without one, a file only the user can read. The keyring tests run
// this program again with that bus (the bus of a process is chosen at its first use).
#include "platform/linux/SecretServiceKeys.h"
#include "RunProcess.h"
#include "WaitUntil.h"
#include "translate/KeyFile.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Marks a run as the child process: the outer tests skip themselves when it is set, so a child
// cannot start children of its own, and each KeysInside test runs only when the value names its
// mode, "none" or "keyring".
const char* const kKeyring = "QUILLBAY_TEST_KEYRING";
// The equals sign, percent, ampersand, newline and colon must all survive a round trip through
// either store. The command line checks below search for the start of this value, so change them
// together.
const QString kKey = u"9f3c-secret-KEY=%&\n:fx"_s;

// Keeps only the permission bits, so 0100600 from stat compares as 0600. A path that cannot be
// examined gives -1, which equals no expected mode.
int modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// Runs the inner test `filter` with the session bus at `address`.
void runWithBus(const QString& mode, const QString& address, const QString& filter)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kKeyring), mode);
    env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, address);
    const ProcessRun child = runProcess(QCoreApplication::applicationFilePath(), {u"--gtest_filter="_s + filter},
                                        {.timeoutMs = 60'000, .environment = env, .channels = QProcess::MergedChannels});
    // A failed assertion returns from this helper only; the calling test goes on and still stops
    // its daemons.
    ASSERT_TRUE(child.finished());
    const QString out = QString::fromUtf8(child.output);
    EXPECT_EQ(child.exitCode, 0) << out.toStdString();
    // Exit code 0 is not enough: a filter that matches nothing, or a test that skips itself, also
    // ends with 0. Only a test that really ran and passed is counted in this line.
    EXPECT_TRUE(out.contains(u"[  PASSED  ] 1 test"_s)) << out.toStdString();
}

} // namespace

TEST(KeyFile, OnlyTheUserCanReadIt)
{
    QTemporaryDir dir;
    // Neither config nor Quillbay exists in the new temporary folder, so the first write has to
    // create them.
    const QString path = dir.filePath(u"config/Quillbay/keys"_s);
    KeyFile file(path);
    EXPECT_FALSE(file.read(u"deepl"_s));
    ASSERT_TRUE(file.write(u"deepl"_s, kKey));
    ASSERT_TRUE(file.write(u"libretranslate"_s, u"lt"_s));
    EXPECT_EQ(modeOf(path), 0600);
    EXPECT_EQ(modeOf(QFileInfo(path).path()), 0700);
    EXPECT_EQ(file.read(u"deepl"_s), kKey);
    EXPECT_EQ(file.read(u"libretranslate"_s), u"lt"_s);
    // Replaced, then removed; the other key stays.
    ASSERT_TRUE(file.write(u"deepl"_s, u"second"_s));
    // A second object on the same path shows that the new value reached the disk and is not just
    // remembered by the first object.
    EXPECT_EQ(KeyFile(path).read(u"deepl"_s), u"second"_s);
    // Writing a null string removes the entry, after which a read gives no value.
    ASSERT_TRUE(file.write(u"deepl"_s, QString()));
    EXPECT_FALSE(file.read(u"deepl"_s));
    EXPECT_EQ(file.read(u"libretranslate"_s), u"lt"_s);
    EXPECT_EQ(modeOf(path), 0600);
    EXPECT_FALSE(QFile::exists(path + u".new"_s));
    // The default place: the user's config folder.
    EXPECT_EQ(KeyFile::defaultPath(), qEnvironmentVariable("XDG_CONFIG_HOME") + u"/Quillbay/keys"_s);
}

TEST(SecretServiceKeys, WithoutASecretServiceTheFileKeepsTheKeys)
{
    if (qEnvironmentVariableIsSet(kKeyring))
        GTEST_SKIP() << "the outer test";
    // The address names a socket that does not exist, so connecting fails. Merely unsetting the
    // variable could let the library find the user's real bus at its default place.
    runWithBus(u"none"_s, u"unix:path=/nonexistent/bus"_s, u"KeysInside.NoSecretService"_s);
}

TEST(SecretServiceKeys, TheKeyringKeepsTheKeysLabelledForUs)
{
    if (qEnvironmentVariableIsSet(kKeyring))
        GTEST_SKIP() << "the outer test";
    if (QStandardPaths::findExecutable(u"gnome-keyring-daemon"_s).isEmpty() || QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty())
        GTEST_SKIP() << "needs gnome-keyring-daemon and dbus-daemon";
    // Declared before the processes, so it is destroyed after them: the folder holding the bus
    // socket outlives both daemons, even when an assertion returns early.
    QTemporaryDir dir;
    QProcess bus;
    // With --nofork the daemon stays this object's own child, so processId() and terminate() reach
    // the real bus. It prints its address to standard output, which the test waits for and reads.
    bus.start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address=1"_s, u"--address=unix:path=%1/bus"_s.arg(dir.path())});
    ASSERT_TRUE(bus.waitForReadyRead(10'000));
    const QString address = QString::fromLatin1(bus.readLine().trimmed());
    QProcess keyring;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, address);
    keyring.setProcessEnvironment(env);
    keyring.start(u"gnome-keyring-daemon"_s, {u"--foreground"_s, u"--unlock"_s, u"--components=secrets"_s});
    ASSERT_TRUE(keyring.waitForStarted());
    keyring.write("test-password"); // --unlock reads the login keyring's password here
    // The password was written without a newline; the end of input marks where it stops.
    keyring.closeWriteChannel();
    // Ready once it owns its name on the bus.
    const bool ready = waitUntil(
        [&] {
            const ProcessRun names = runProcess(u"dbus-send"_s, {u"--bus="_s + address, u"--print-reply"_s, u"--dest=org.freedesktop.DBus"_s,
                                                                 u"/org/freedesktop/DBus"_s, u"org.freedesktop.DBus.ListNames"_s});
            return names.output.contains("org.freedesktop.secrets");
        },
        10'000, WhileWaiting::runEvents, 50);
    ASSERT_TRUE(ready) << "the keyring did not come up: " << keyring.readAll().toStdString();
    runWithBus(u"keyring"_s, address, u"KeysInside.SecretService"_s);
    // No process of the session was handed the key.
    for (const qint64 pid : {bus.processId(), keyring.processId()}) {
        // Must happen while both daemons still run, since their entries under /proc vanish when
        // they exit.
        QFile cmdline(u"/proc/%1/cmdline"_s.arg(pid));
        ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
        EXPECT_FALSE(cmdline.readAll().contains("9f3c-secret"));
    }
    keyring.terminate();
    keyring.waitForFinished();
    bus.terminate();
    bus.waitForFinished();
}

TEST(KeysInside, NoSecretService)
{
    if (qgetenv(kKeyring) != "none")
        GTEST_SKIP() << "runs with a bus of its own only";
    QTemporaryDir dir;
    KeyFile file(dir.filePath(u"keys"_s));
    SecretServiceKeys keys(file);
    EXPECT_FALSE(keys.inKeyring());
    ASSERT_TRUE(keys.write(u"deepl"_s, kKey));
    EXPECT_EQ(keys.read(u"deepl"_s), kKey);
    // Reading the file directly shows where the key went, which reading through keys alone would
    // not.
    EXPECT_EQ(file.read(u"deepl"_s), kKey);
    EXPECT_EQ(modeOf(dir.filePath(u"keys"_s)), 0600);
}

TEST(KeysInside, SecretService)
{
    if (qgetenv(kKeyring) != "keyring")
        GTEST_SKIP() << "runs with a bus of its own only";
    QTemporaryDir dir;
    KeyFile file(dir.filePath(u"keys"_s));
    ASSERT_TRUE(file.write(u"deepl"_s, u"from-the-file"_s)); // kept before a keyring ran
    SecretServiceKeys keys(file);
    ASSERT_TRUE(keys.inKeyring());
    // The keyring holds no item yet, so the read has to fall back to the file.
    EXPECT_EQ(keys.read(u"deepl"_s), u"from-the-file"_s);
    ASSERT_TRUE(keys.write(u"deepl"_s, kKey));
    EXPECT_EQ(keys.read(u"deepl"_s), kKey);
    EXPECT_FALSE(file.read(u"deepl"_s)) << "the file's copy is gone";
    // The file no longer has the key, so a new object can only get it from the keyring.
    EXPECT_EQ(SecretServiceKeys(file).read(u"deepl"_s), kKey);

    // The item, as the keyring shows it.
    const SecretSchema schema = {"com.fenlark.Quillbay.ApiKey", SECRET_SCHEMA_NONE, {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    GHashTable* attributes = secret_attributes_build(&schema, "service", "deepl", nullptr);
    GError* error = nullptr;
    // SECRET_SEARCH_ALL asks for every match; without it at most one item comes back and the
    // length check could not notice a duplicate.
    GList* items = secret_service_search_sync(nullptr, &schema, attributes, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(attributes);
    // The streamed message is evaluated only when the assertion fails, so a null error is not
    // dereferenced.
    ASSERT_EQ(error, nullptr) << error->message;
    ASSERT_EQ(g_list_length(items), 1u);
    // The label is a copy owned by the caller, hence g_free; the list owns a reference to each
    // item, released together with it.
    gchar* label = secret_item_get_label(SECRET_ITEM(items->data));
    EXPECT_STREQ(label, "Quillbay: DeepL API key");
    g_free(label);
    g_list_free_full(items, g_object_unref);

    ASSERT_TRUE(keys.write(u"deepl"_s, QString()));
    // Empty in both places: a copy left in the file would show up here through the fallback.
    EXPECT_FALSE(keys.read(u"deepl"_s));
    QFile cmdline(u"/proc/self/cmdline"_s);
    ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
    EXPECT_FALSE(cmdline.readAll().contains("9f3c-secret"));
}

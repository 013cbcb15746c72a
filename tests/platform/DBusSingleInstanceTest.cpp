/*
 * Checks that one holder of the instance name shuts out others, first between helper processes and
 * then between objects of this process. The helpers print their claim result, and a winner holds
 * the slot until its stdin closes. The second test runs in the program's own environment and
 * therefore needs a reachable session bus.
 */
#include "platform/linux/DBusSingleInstance.h"

#include "DesktopWait.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const QString kHelper = QStringLiteral(QUILLBAY_PLATFORM_HELPER);

QProcessEnvironment withoutBus(const QString& runtime)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    // Without an address, a D-Bus client can still find the socket at XDG_RUNTIME_DIR/bus, so the
    // runtime directory changes too.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    return env;
}

// The rule across processes, on the bus and on the lock file: the second claim fails at once
// and the first keeps running; once the first is gone the slot is free again.
TEST(DBusSingleInstance, SecondProcessLosesFirstUnaffected)
{
    QTemporaryDir runtime;
    const struct {
        const char* name;
        QProcessEnvironment env;
        const char* via;
    } cases[] = {
        {"session bus", QProcessEnvironment::systemEnvironment(), "CLAIM 1 bus"},
        {"no session bus", withoutBus(runtime.path()), "CLAIM 1 lock"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto first = std::make_unique<Child>(kHelper, QStringList{QStringLiteral("claim")}, c.env);
        ASSERT_TRUE(first->waitForLine(QStringLiteral("CLAIM")));
        EXPECT_EQ(first->line(QStringLiteral("CLAIM")), QString::fromLatin1(c.via));

        Child second(kHelper, {QStringLiteral("claim")}, c.env);
        ASSERT_TRUE(second.process.waitForFinished(5000)) << "a second instance must exit at once";
        EXPECT_EQ(second.process.exitCode(), 0);
        // When the ready-read handler has already taken the output, this appends an empty string,
        // which the prefix search in line() passes over.
        second.lines.append(QString::fromUtf8(second.process.readAllStandardOutput()).trimmed());
        EXPECT_EQ(second.line(QStringLiteral("CLAIM")), QStringLiteral("CLAIM 0"));
        EXPECT_EQ(first->process.state(), QProcess::Running);

        // The destructor waits for the child to exit and kills it after two seconds, so the third
        // claim starts only afterwards.
        first.reset(); // ends by closing its stdin
        Child third(kHelper, {QStringLiteral("claim")}, c.env);
        ASSERT_TRUE(third.waitForLine(QStringLiteral("CLAIM")));
        EXPECT_EQ(third.line(QStringLiteral("CLAIM")), QString::fromLatin1(c.via));
    }
}

TEST(DBusSingleInstance, HeldByThisProcessUntilDestroyed)
{
    // The process id keeps parallel runs apart: process 4321 claims a name ending in "test4321".
    const QString name = QStringLiteral("com.fenlark.quillbay.test%1").arg(QCoreApplication::applicationPid());
    {
        DBusSingleInstance first(name);
        ASSERT_TRUE(first.claim());
        EXPECT_EQ(first.via(), DBusSingleInstance::Via::Bus);
        EXPECT_TRUE(first.claim()) << "claiming again keeps it";
        EXPECT_TRUE(QDBusConnection::sessionBus().interface()->isServiceRegistered(name));
        DBusSingleInstance second(name);
        EXPECT_FALSE(second.claim());
    }
    // Both objects ended with the block above; the bus is polled until the name has gone.
    ASSERT_TRUE(waitUntil([&] { return !QDBusConnection::sessionBus().interface()->isServiceRegistered(name); }));
    DBusSingleInstance later(name);
    EXPECT_TRUE(later.claim());
}

} // namespace

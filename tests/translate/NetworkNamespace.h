#pragma once

// Runs some of this test program's tests again in a network namespace of their own (root,
// unshare and ip needed, else the outer test is skipped); the inner tests run only there.
#include "RunProcess.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStandardPaths>
#include <unistd.h>

namespace netns {

inline const char* const kMode = "QUILLBAY_TEST_NETNS";

inline bool inside(const char* mode) { return qgetenv(kMode) == mode; }

// Runs the inner tests of `filter` in a new network namespace prepared by `setup` (shell).
inline void run(const QString& mode, const QString& setup, const QString& filter)
{
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty())
        GTEST_SKIP() << "needs root, unshare and ip";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kMode), mode);
    const QString script = setup + QStringLiteral("; exec \"$0\" --gtest_filter=\"$1\"");
    const ProcessRun child = runProcess(QStringLiteral("unshare"),
                                        {QStringLiteral("--net"), QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                                         QCoreApplication::applicationFilePath(), filter},
                                        {.timeoutMs = 120'000, .environment = env, .channels = QProcess::MergedChannels});
    ASSERT_TRUE(child.finished());
    const QString out = QString::fromUtf8(child.output);
    EXPECT_EQ(child.exitCode, 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ]")) && !out.contains(QStringLiteral("[  SKIPPED ]"))) << out.toStdString();
}

} // namespace netns

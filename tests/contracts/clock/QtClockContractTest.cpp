// The Clock contract over QtClock on the private desktop, and the program's clock beside the
// hot-key service's stamp of a press inside a time namespace whose boot clock runs ahead of the
// monotonic one, as it does after the machine's first suspend.
#include "ClockContract.h"

#include "platform/linux/X11EventHub.h"
#include "platform/linux/X11HotKeyService.h"

#include "../../platform/DesktopWait.h"

#include <QProcess>
#include <QStandardPaths>
#include <unistd.h>

namespace {

struct QtClockDriver {
    QtClock real;
    // QTimer counts whole milliseconds, on a clock of its own.
    Clock::Ms slack{1};

    Clock& clock() { return real; }
    void pass(Clock::Ms by) { waitUntil([] { return false; }, int(by.count())); }
    bool waitFor(const std::function<bool()>& condition) { return waitUntil(condition); }
};

} // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Qt, ClockContract, QtClockDriver);

namespace {

// Inside the namespace: press the hot key and hold its stamp against the clock it was given.
void stampAgreesWithTheClockInside(std::chrono::seconds bootAhead)
{
    X11EventHub events;
    QtClock clock;
    X11HotKeyService hotKeys(events, clock);
    std::optional<Clock::TimePoint> pressedAt;
    hotKeys.installHandler([&](quint32) { pressedAt = clock.now(); });
    ASSERT_NE(hotKeys.registerChord(1, KeyChord{Qt::Key_E, Qt::MetaModifier}), 0u);
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("super+e")}), 0);
    ASSERT_TRUE(waitUntil([&] { return pressedAt.has_value(); }));

    const Clock::TimePoint stamp = hotKeys.lastKeyboardReturn();
    EXPECT_GE(clock.now().time_since_epoch(), bootAhead) << "the namespace did not move the boot clock";
    // The stamp is taken just before the press is handed on; a second is far more than that, and
    // a stamp on a clock that stopped while the machine slept is off by the whole offset.
    EXPECT_GE(*pressedAt - stamp, 0ms) << "the stamp is later than the press";
    EXPECT_LT(*pressedAt - stamp, 1s) << "the stamp is "
        << std::chrono::duration_cast<std::chrono::seconds>(*pressedAt - stamp).count() << " s before the press";
}

// Offsets of the boot and monotonic clocks of a time namespace, in seconds.
const struct {
    const char* name;
    int boottime;
    int monotonic;
} timeNamespaces[] = {
    {"boot clock an hour ahead", 3600, 0},
    {"both ahead, the boot clock further", 7200, 3600},
};

TEST(ClockInATimeNamespace, AKeyPressStampAgreesWithTheProgramsClock)
{
    if (const QByteArray inside = qgetenv("QUILLBAY_TEST_TIMENS_BOOT"); !inside.isEmpty()) {
        stampAgreesWithTheClockInside(std::chrono::seconds(inside.toInt()));
        return;
    }
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        GTEST_SKIP() << "needs root and unshare to make a time namespace";
    for (const auto& row : timeNamespaces) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUILLBAY_TEST_TIMENS_BOOT"), QString::number(row.boottime));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QStringLiteral("unshare"),
                    {QStringLiteral("--time"), QStringLiteral("--fork"), QStringLiteral("--boottime"), QString::number(row.boottime),
                     QStringLiteral("--monotonic"), QString::number(row.monotonic), QStringLiteral("--"),
                     QCoreApplication::applicationFilePath(),
                     QStringLiteral("--gtest_filter=ClockInATimeNamespace.AKeyPressStampAgreesWithTheProgramsClock")});
        ASSERT_TRUE(child.waitForFinished(60'000)) << row.name;
        const QString out = QString::fromUtf8(child.readAll());
        if (out.contains(QStringLiteral("unshare failed")) || out.contains(QStringLiteral("unshare: ")))
            GTEST_SKIP() << "no time namespaces here: " << out.toStdString();
        EXPECT_EQ(child.exitCode(), 0) << row.name << "\n" << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << row.name << "\n" << out.toStdString();
    }
}

} // namespace

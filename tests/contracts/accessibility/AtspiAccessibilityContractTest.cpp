// The accessibility contract over the AT-SPI provider, reading a GTK 3 program built from the
// description, on the private desktop.
#include "AccessibilityContract.h"

#include "platform/linux/AtspiAccessibility.h"
#include "WaitUntil.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QThread>
#include <cstdio>
#include <signal.h>

#ifndef QUILLBAY_TREE_FIXTURE
#error "QUILLBAY_TREE_FIXTURE must name tests/support/gtk/treefixture.py"
#endif

namespace {

// Runs the contract against a live child process: start() launches it and records the geometry it
// prints, moveFocus() sends it commands over stdin, and end() stops it. The maps stay as start()
// filled them, so a box or font is not updated later.
struct AtspiAccessibilityDriver {
    AtspiAccessibility atspi;
    QProcess fixture;
    std::map<QString, QRect> boxes; // device pixels, as the fixture printed them
    std::map<QString, double> fonts; // the same

    // Runs before the members are destroyed, so the child has been stopped while atspi still
    // exists.
    ~AtspiAccessibilityDriver() { end(); }

    // The description passed in is ignored; the child gets QUILLBAY_AX_TREE as its argument
    // instead. False means it exited or did not report READY within 15 seconds.
    bool start(const QJsonObject&)
    {
        fixture.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(QUILLBAY_TREE_FIXTURE), QStringLiteral(QUILLBAY_AX_TREE)});
        QDeadlineTimer deadline(15000);
        while (!deadline.hasExpired() && fixture.state() != QProcess::NotRunning) {
            while (fixture.canReadLine()) {
                const QStringList words = QString::fromUtf8(fixture.readLine()).trimmed().split(u' ');
                // The size check comes before the indexing, while value(0) is harmless on a short
                // line. "RECT ok 10 20 100 30" has six words and stores QRect(10, 20, 100, 30)
                // under "ok".
                if (words.value(0) == u"FONT" && words.size() == 3)
                    fonts[words[1]] = words[2].toDouble();
                if (words.value(0) == u"RECT" && words.size() == 6)
                    boxes[words[1]] = QRect(words[2].toInt(), words[3].toInt(), words[4].toInt(), words[5].toInt());
                if (words.value(0) == u"READY") {
                    // Emptying stderr here keeps start-up messages out of what complaints()
                    // returns.
                    fputs(fixture.readAllStandardError().constData(), stderr); // start-up is not our doing
                    return true;
                }
            }
            // Short waits let the loop notice an expired deadline or a dead child.
            fixture.waitForReadyRead(50);
        }
        return false;
    }
    AccessibilityApi& api() { return atspi; }
    qint32 pid() const { return qint32(fixture.processId()); }
    std::optional<QRectF> selectionBox(const QString& id)
    {
        const auto it = boxes.find(id);
        if (it == boxes.end())
            return std::nullopt;
        // Device pixels become logical ones: at a ratio of 2, a box 200 wide at x 100 becomes 100
        // wide at x 50.
        const double ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
        const QRect& r = it->second;
        return QRectF(r.x() / ratio, r.y() / ratio, r.width() / ratio, r.height() / ratio);
    }
    bool moveFocus(const QString& id)
    {
        fixture.write(("focus " + id + "\n").toUtf8());
        QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired() && fixture.state() != QProcess::NotRunning) {
            // Lines other than the awaited reply are read and dropped.
            while (fixture.canReadLine())
                if (QString::fromUtf8(fixture.readLine()).trimmed() == QStringLiteral("FOCUSED ") + id)
                    return true;
            fixture.waitForReadyRead(50);
        }
        return false;
    }
    // What the application logged about our questions since it became ready.
    QStringList complaints()
    {
        // A complaint is written before the answer is sent: it is in the pipe by now.
        fixture.setReadChannel(QProcess::StandardError);
        // waitForReadyRead() watches the current read channel only. Standard output must be
        // selected again afterwards, because moveFocus() reads its replies there.
        fixture.waitForReadyRead(20);
        fixture.setReadChannel(QProcess::StandardOutput);
        const QString errors = QString::fromUtf8(fixture.readAllStandardError());
        fputs(qPrintable(errors), stderr);
        QStringList found;
        for (const QString& line : errors.split(u'\n'))
            if (line.contains(QStringLiteral("-CRITICAL **")) || line.contains(QStringLiteral("-WARNING **")))
                found << line;
        return found;
    }
    std::optional<double> fontPixels(const QString& id)
    {
        const auto it = fonts.find(id);
        if (it == fonts.end())
            return std::nullopt;
        return it->second / QGuiApplication::primaryScreen()->devicePixelRatio();
    }
    void end()
    {
        // Makes a second call harmless, as when the destructor follows an explicit end().
        if (fixture.state() == QProcess::NotRunning)
            return;
        ::kill(qint32(fixture.processId()), SIGTERM);
        // A child that outlasts SIGTERM by five seconds is killed outright.
        if (!fixture.waitForFinished(5000)) {
            fixture.kill();
            fixture.waitForFinished();
        }
    }
    bool waitFor(const std::function<bool()>& condition) { return waitUntil(condition); }
};

} // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Atspi, AccessibilityContract, AtspiAccessibilityDriver);

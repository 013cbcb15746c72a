#include "platform/linux/TrayStatusItem.h"

#include "DesktopWait.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFileInfo>
#include <QRect>
#include <QMenu>
#include <QPixmap>
#include <gtest/gtest.h>

namespace {

QIcon testIcon()
{
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::darkCyan);
    return QIcon(pixmap);
}

// The screen rectangle of a window of this program inside trayer's panel in the window tree;
// empty when there is none.
QRect embeddedIcon()
{
    QByteArray tree;
    if (runTool(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")}, &tree) != 0)
        return {};
    const QByteArray ours = "\"" + QFileInfo(QCoreApplication::applicationFilePath()).fileName().toLocal8Bit() + "\"";
    int panelIndent = -1;
    for (const QByteArray& line : tree.split('\n')) {
        const int indent = int(line.size() - line.trimmed().size());
        if (panelIndent >= 0 && indent <= panelIndent && !line.trimmed().isEmpty())
            panelIndent = -1;
        if (line.contains("\"panel\"") && line.contains("trayer"))
            panelIndent = indent;
        else if (panelIndent >= 0 && line.contains(ours)) {
            // "0x… (has no name): ("prog" "prog")  22x22+0+0  +1256+5"
            const QList<QByteArray> fields = line.simplified().split(' ');
            const QList<QByteArray> size = fields.value(fields.size() - 2).split('+').value(0).split('x');
            const QList<QByteArray> at = fields.value(fields.size() - 1).split('+');
            if (size.size() == 2 && at.size() == 3)
                return QRect(at[1].toInt(), at[2].toInt(), size[0].toInt(), size[1].toInt());
        }
    }
    return {};
}

bool embeddedInTray()
{
    return !embeddedIcon().isEmpty();
}

TEST(TrayStatusItem, WithTrayTheIconIsEmbedded)
{
    ASSERT_EQ(TrayStatusItem::currentHost(), TrayStatusItem::Host::XEmbed);
    TrayStatusItem item;
    QMenu menu;
    int openings = 0;
    QObject::connect(&menu, &QMenu::aboutToShow, [&] {
        ++openings;
        menu.clear();
        menu.addAction(QStringLiteral("Quit"));
    });
    item.setIcon(testIcon(), QStringLiteral("Quillbay"));
    item.setMenu(&menu);
    ASSERT_TRUE(waitUntil([&] { return item.isVisible(); }));
    EXPECT_TRUE(waitUntil(embeddedInTray));

    // Left click opens the menu, as the right click does; each opening asks for a rebuild.
    const QPoint centre = embeddedIcon().center();
    for (const char* button : {"1", "3"}) {
        const int before = openings;
        ASSERT_EQ(runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()),
                                                      QStringLiteral("click"), QString::fromLatin1(button)}), 0);
        EXPECT_TRUE(waitUntil([&] { return openings == before + 1 && menu.isVisible(); })) << "button " << button;
        menu.hide();
        ASSERT_TRUE(waitUntil([&] { return !menu.isVisible(); }));
    }
}

TEST(TrayStatusItem, WithoutTrayRunsAndShowsUpWhenATrayStarts)
{
    ASSERT_EQ(TrayStatusItem::currentHost(), TrayStatusItem::Host::None);
    TrayStatusItem item;
    QMenu menu;
    item.setIcon(testIcon(), QStringLiteral("Quillbay"));
    item.setMenu(&menu);
    QCoreApplication::processEvents();
    EXPECT_FALSE(item.isVisible());

    Child trayer(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                                            QStringLiteral("--widthtype"), QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("32"),
                                            QStringLiteral("--SetDockType"), QStringLiteral("true"), QStringLiteral("--transparent"), QStringLiteral("false")});
    ASSERT_TRUE(waitUntil([&] { return item.isVisible(); }, 10000));
    EXPECT_TRUE(waitUntil(embeddedInTray));
    trayer.process.terminate();
}

} // namespace

namespace {

// The panel starts after us, as at login: the icon must still register with its watcher.
// Its own test program run: Qt decides the tray protocol once per process.
TEST(TrayStatusItemSni, RegistersWithAWatcherThatStartsLater)
{
    ASSERT_EQ(TrayStatusItem::currentHost(), TrayStatusItem::Host::None);
    TrayStatusItem item;
    QMenu menu;
    item.setIcon(testIcon(), QStringLiteral("Quillbay"));
    item.setMenu(&menu);
    QCoreApplication::processEvents();
    EXPECT_FALSE(item.isVisible());

    Child watcher(QStringLiteral(QUILLBAY_PLATFORM_HELPER), {QStringLiteral("watcher")});
    ASSERT_TRUE(watcher.waitForLine(QStringLiteral("WATCHING")));
    ASSERT_TRUE(watcher.waitForLine(QStringLiteral("REGISTERED")));
    const QString service = watcher.line(QStringLiteral("REGISTERED")).section(QLatin1Char(' '), 1);
    EXPECT_EQ(QDBusConnection::sessionBus().interface()->servicePid(service).value(), QCoreApplication::applicationPid());
    EXPECT_TRUE(item.isVisible());
}

} // namespace

#include "platform/linux/TrayStatusItem.h"

#include "DesktopWait.h"

#include <QFileInfo>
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

// Whether a window of this program sits inside trayer's panel in the window tree.
bool embeddedInTray()
{
    QByteArray tree;
    if (runTool(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")}, &tree) != 0)
        return false;
    const QByteArray ours = "\"" + QFileInfo(QCoreApplication::applicationFilePath()).fileName().toLocal8Bit() + "\"";
    int panelIndent = -1;
    for (const QByteArray& line : tree.split('\n')) {
        const int indent = int(line.size() - line.trimmed().size());
        if (panelIndent >= 0 && indent <= panelIndent && !line.trimmed().isEmpty())
            panelIndent = -1;
        if (line.contains("\"panel\"") && line.contains("trayer"))
            panelIndent = indent;
        else if (panelIndent >= 0 && line.contains(ours))
            return true;
    }
    return false;
}

TEST(TrayStatusItem, WithTrayTheIconIsEmbedded)
{
    ASSERT_EQ(TrayStatusItem::currentHost(), TrayStatusItem::Host::XEmbed);
    TrayStatusItem item;
    QMenu menu;
    int openings = 0;
    QObject::connect(&menu, &QMenu::aboutToShow, [&] { ++openings; });
    item.setIcon(testIcon(), QStringLiteral("Quillbay"));
    item.setMenu(&menu);
    ASSERT_TRUE(waitUntil([&] { return item.isVisible(); }));
    EXPECT_TRUE(waitUntil(embeddedInTray));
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

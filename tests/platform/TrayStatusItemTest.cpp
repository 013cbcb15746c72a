#include "platform/linux/TrayStatusItem.h"
#include "platform/linux/X11EventHub.h"

#include "DesktopWait.h"
#include "platform/linux/X11Connection.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRect>
#include <QMenu>
#include <QPixmap>
#include <QStandardPaths>
#include <cmath>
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
    const ProcessRun tree = runProcess(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    if (tree.status() != 0)
        return {};
    const QByteArray ours = "\"" + QFileInfo(QCoreApplication::applicationFilePath()).fileName().toLocal8Bit() + "\"";
    int panelIndent = -1;
    for (const QByteArray& line : tree.output.split('\n')) {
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
    X11EventHub events;
    TrayStatusItem item(events);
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
        ASSERT_EQ(runProcess(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()),
                                                         QStringLiteral("click"), QString::fromLatin1(button)}).status(), 0);
        EXPECT_TRUE(waitUntil([&] { return openings == before + 1 && menu.isVisible(); })) << "button " << button;
        menu.hide();
        ASSERT_TRUE(waitUntil([&] { return !menu.isVisible(); }));
    }
}

// The menu follows the desktop's dark or light appearance (here GTK_THEME), its submenus too.
TEST(TrayStatusItem, MenuFollowsTheDesktopsScheme)
{
    struct Case {
        const char* theme;
        bool dark;
    };
    const Case cases[] = {{"Adwaita:dark", true}, {"Adwaita", false}};
    const QByteArray before = qgetenv("GTK_THEME");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.theme);
        qputenv("GTK_THEME", c.theme);
        X11EventHub hub;
        TrayStatusItem item(hub);
        QMenu menu;
        // Rebuilt at each opening, as the shell does (connected before it hands the menu over): a
        // new submenu each time.
        QObject::connect(&menu, &QMenu::aboutToShow, &menu, [&menu] { menu.addMenu(QStringLiteral("Translate into")); });
        item.setMenu(&menu);
        emit menu.aboutToShow();
        const QList<QMenu*> subs = menu.findChildren<QMenu*>();
        ASSERT_FALSE(subs.isEmpty());
        for (const QWidget* w : {static_cast<const QWidget*>(&menu), static_cast<const QWidget*>(subs.last())}) {
            const QColor window = w->palette().color(QPalette::Window), text = w->palette().color(QPalette::WindowText);
            EXPECT_EQ(window.lightness() < 100, c.dark) << "window " << window.name().toStdString();
            EXPECT_GT(std::abs(window.lightness() - text.lightness()), 120) << "text " << text.name().toStdString();
        }
    }
    if (before.isNull())
        qunsetenv("GTK_THEME");
    else
        qputenv("GTK_THEME", before);
}

TEST(TrayStatusItem, WithoutTrayRunsAndShowsUpWhenATrayStarts)
{
    ASSERT_EQ(TrayStatusItem::currentHost(), TrayStatusItem::Host::None);
    X11EventHub events;
    TrayStatusItem item(events);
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

// The tray icon against the panels users have: its ink contrasts with a dark and a light tray
// background, follows the tray's own _NET_SYSTEM_TRAY_COLORS where it sets them, and is a
// square centred in its slot at 1× and (the same cases run with QT_SCALE_FACTOR=2) at 2×.
// Its own test program run: each row starts its own tray.

double luminance(QRgb c)
{
    auto linear = [](double v) { v /= 255; return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(qRed(c)) + 0.7152 * linear(qGreen(c)) + 0.0722 * linear(qBlue(c));
}

double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

int distance(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

// The screen's pixels of a rectangle, read by a tool of its own.
QImage screenPixels(const QRect& r)
{
    const QString crop = QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
    const ProcessRun png = runProcess(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"), crop,
                                                                 QStringLiteral("+repage"), QStringLiteral("png:-")});
    if (png.status() != 0)
        return {};
    return QImage::fromData(png.output, "PNG").convertToFormat(QImage::Format_RGB32);
}

struct IconPixels {
    QRect slot;          // the icon's window on screen, device pixels
    QRgb background = 0; // its corner
    QRgb ink = 0;        // the pixel farthest from the background
    QRect inked;         // where the pixels differ from the background, in the slot
};

std::optional<IconPixels> iconPixels()
{
    IconPixels out;
    out.slot = embeddedIcon();
    if (out.slot.isEmpty())
        return std::nullopt;
    const QImage image = screenPixels(out.slot);
    if (image.size() != out.slot.size())
        return std::nullopt;
    out.background = image.pixel(0, 0);
    int farthest = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            const int d = distance(p, out.background);
            if (d > farthest) {
                farthest = d;
                out.ink = p;
            }
            if (d > 60)
                out.inked |= QRect(x, y, 1, 1);
        }
    }
    return out;
}

// The tray's selection owner, where a tray keeps its colours.
xcb_window_t trayManager()
{
    xcb_connection_t* c = X11Connection::connection();
    const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(X11Connection::screenNumber());
    X11Connection::Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, X11Connection::atom(name.constData())), nullptr));
    return owner ? owner->owner : XCB_NONE;
}

void setTrayForeground(xcb_window_t manager, QColor fg)
{
    xcb_connection_t* c = X11Connection::connection();
    const uint32_t v[12] = {uint32_t(fg.red() * 257), uint32_t(fg.green() * 257), uint32_t(fg.blue() * 257), 0xffff, 0, 0,
                            0xffff, 0xffff, 0, 0, 0xffff, 0};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, manager, X11Connection::atom("_NET_SYSTEM_TRAY_COLORS"), XCB_ATOM_CARDINAL,
                        32, 12, v);
    xcb_flush(c);
}

TEST(TrayStatusItemInk, ContrastsWithTheTrayAndIsCentredInItsSlot)
{
    ASSERT_EQ(TrayStatusItem::currentHost(), TrayStatusItem::Host::None);
    X11EventHub events;
    TrayStatusItem item(events);
    QMenu menu;
    item.setIcon(QIcon(QStringLiteral(QUILLBAY_SYMBOLIC_ICON)), QStringLiteral("Quillbay"));
    item.setMenu(&menu);

    const struct {
        const char* name;
        const char* tint;
        std::optional<QColor> trayColours;
    } rows[] = {
        {"dark tray", "0x000000", std::nullopt},
        {"light tray", "0xffffff", std::nullopt},
        {"mid-grey tray", "0x7f7f7f", std::nullopt},
        {"dark blue tray", "0x1b2a4a", std::nullopt},
        {"tray with its own colours", "0x000000", QColor(255, 140, 0)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A translucent trayer shows its tint alone over the empty root.
        Child trayer(QStringLiteral("trayer"),
                     {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                      QStringLiteral("--widthtype"), QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("32"),
                      QStringLiteral("--SetDockType"), QStringLiteral("true"), QStringLiteral("--transparent"), QStringLiteral("true"),
                      QStringLiteral("--alpha"), QStringLiteral("0"), QStringLiteral("--tint"), QLatin1String(row.tint)});
        ASSERT_TRUE(waitUntil([] { return trayManager() != XCB_NONE; }, 10000));
        if (row.trayColours)
            setTrayForeground(trayManager(), *row.trayColours);
        ASSERT_TRUE(waitUntil([&] { return item.isVisible() && embeddedInTray(); }, 10000));

        std::optional<IconPixels> px;
        auto readable = [&] {
            px = iconPixels();
            if (!px || px->inked.isEmpty())
                return false;
            // The tray resizes the slot a moment after it gets the icon's size hints.
            if (px->slot.width() > std::max(px->slot.height(), 22))
                return false;
            // ...and the icon is painted anew for the new slot a moment after that.
            const QPointF centre = QRectF(px->inked).center();
            if (std::abs(centre.x() - px->slot.width() / 2.0) > 1.5 || std::abs(centre.y() - px->slot.height() / 2.0) > 1.5)
                return false;
            if (row.trayColours)
                return distance(px->ink, row.trayColours->rgb()) < 40;
            return contrast(px->ink, px->background) >= 4.5;
        };
        EXPECT_TRUE(waitUntil(readable, 5000))
            << "ink " << (px ? QColor(px->ink).name().toStdString() : "none") << " on "
            << (px ? QColor(px->background).name().toStdString() : "none") << " contrast "
            << (px ? contrast(px->ink, px->background) : 0.0) << " slot " << (px ? px->slot.width() : 0) << "x"
            << (px ? px->slot.height() : 0);
        if (!px || px->inked.isEmpty())
            continue;
        // A slot no wider than the tray's height (Qt alone asks for 44 device pixels at 2×), the
        // shape filling it and centred in it.
        EXPECT_LE(px->slot.width(), std::max(px->slot.height(), 22)) << px->slot.width() << "x" << px->slot.height();
        EXPECT_GE(px->inked.height(), std::min(px->slot.width(), px->slot.height()) * 0.6);
        const QPointF centre = QRectF(px->inked).center(), slotCentre(px->slot.width() / 2.0, px->slot.height() / 2.0);
        EXPECT_LE(std::abs(centre.x() - slotCentre.x()), 1.5) << centre.x() << " in " << px->slot.width();
        EXPECT_LE(std::abs(centre.y() - slotCentre.y()), 1.5) << centre.y() << " in " << px->slot.height();

        trayer.process.terminate();
        ASSERT_TRUE(trayer.process.waitForFinished(5000));
        ASSERT_TRUE(waitUntil([] { return trayManager() == XCB_NONE; }, 5000));
    }
}

// A StatusNotifier host gets the symbolic icon by its theme name, to recolour it for its panel,
// and pixmaps of the template for when it has no such theme.
TEST(TrayStatusItemSni, OffersTheSymbolicIconByName)
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/icons/hicolor/symbolic/apps");
    ASSERT_TRUE(QDir().mkpath(dir));
    QFile::remove(dir + QStringLiteral("/quillbay-symbolic.svg"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUILLBAY_SYMBOLIC_ICON), dir + QStringLiteral("/quillbay-symbolic.svg")));

    Child watcher(QStringLiteral(QUILLBAY_PLATFORM_HELPER), {QStringLiteral("watcher")});
    ASSERT_TRUE(watcher.waitForLine(QStringLiteral("WATCHING")));
    ASSERT_TRUE(waitUntil([] { return TrayStatusItem::currentHost() == TrayStatusItem::Host::StatusNotifier; }));
    X11EventHub events;
    TrayStatusItem item(events);
    QMenu menu;
    const QIcon icon = QIcon::fromTheme(QStringLiteral("quillbay-symbolic"), QIcon(QStringLiteral(QUILLBAY_SYMBOLIC_ICON)));
    ASSERT_EQ(icon.name(), QStringLiteral("quillbay-symbolic")) << "the theme does not find the installed icon";
    item.setIcon(icon, QStringLiteral("Quillbay"));
    item.setMenu(&menu);
    ASSERT_TRUE(watcher.waitForLine(QStringLiteral("REGISTERED")));
    const QString service = watcher.line(QStringLiteral("REGISTERED")).section(QLatin1Char(' '), 1);

    auto property = [&](const char* name) {
        QDBusMessage get = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.kde.StatusNotifierItem") << QLatin1String(name);
        // Asynchronously: the item answers from this very thread.
        QDBusPendingCall call = QDBusConnection::sessionBus().asyncCall(get, 5000);
        waitUntil([&] { return call.isFinished(); }, 6000);
        const QDBusMessage reply = call.reply();
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
            ? reply.arguments().first().value<QDBusVariant>().variant()
            : QVariant();
    };
    EXPECT_EQ(property("IconName").toString(), QStringLiteral("quillbay-symbolic"));
    EXPECT_TRUE(property("IconPixmap").isValid());
}

// A host without the icon theme draws the pixmaps on whatever panel it has: each must hold
// light and dark opaque pixels (the shape and its halo), readable on a dark and a light panel.
TEST(TrayStatusItemSni, PixmapsReadOnDarkAndLightPanels)
{
    Child watcher(QStringLiteral(QUILLBAY_PLATFORM_HELPER), {QStringLiteral("watcher")});
    ASSERT_TRUE(watcher.waitForLine(QStringLiteral("WATCHING")));
    ASSERT_TRUE(waitUntil([] { return TrayStatusItem::currentHost() == TrayStatusItem::Host::StatusNotifier; }));
    X11EventHub events;
    TrayStatusItem item(events);
    QMenu menu;
    QIcon icon(QStringLiteral(QUILLBAY_SYMBOLIC_ICON));
    icon.setIsMask(true);
    item.setIcon(icon, QStringLiteral("Quillbay"));
    item.setMenu(&menu);
    ASSERT_TRUE(watcher.waitForLine(QStringLiteral("REGISTERED")));
    const QString service = watcher.line(QStringLiteral("REGISTERED")).section(QLatin1Char(' '), 1);

    QDBusMessage get = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("IconPixmap");
    QDBusPendingCall call = QDBusConnection::sessionBus().asyncCall(get, 5000);
    ASSERT_TRUE(waitUntil([&] { return call.isFinished(); }, 6000));
    const QDBusMessage reply = call.reply();
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    // a(iiay): width, height, ARGB32 in network byte order.
    const QDBusArgument images = reply.arguments().first().value<QDBusVariant>().variant().value<QDBusArgument>();
    int count = 0;
    images.beginArray();
    while (!images.atEnd()) {
        int w = 0, h = 0;
        QByteArray data;
        images.beginStructure();
        images >> w >> h >> data;
        images.endStructure();
        ++count;
        ASSERT_EQ(data.size(), w * h * 4);
        int light = 0, dark = 0;
        for (int i = 0; i + 3 < data.size(); i += 4) {
            const auto* p = reinterpret_cast<const uchar*>(data.constData() + i);
            if (p[0] < 230)
                continue; // not opaque enough to carry the shape
            const double l = luminance(qRgb(p[1], p[2], p[3]));
            light += l > 0.6;
            dark += l < 0.1;
        }
        EXPECT_GT(light, 0) << w << "x" << h;
        EXPECT_GT(dark, 0) << w << "x" << h;
    }
    images.endArray();
    EXPECT_GE(count, 1);
}

// The panel starts after us, as at login: the icon must still register with its watcher.
// Its own test program run: Qt decides the tray protocol once per process.
TEST(TrayStatusItemSni, RegistersWithAWatcherThatStartsLater)
{
    ASSERT_EQ(TrayStatusItem::currentHost(), TrayStatusItem::Host::None);
    X11EventHub events;
    TrayStatusItem item(events);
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

#include "platform/linux/TrayStatusItem.h"

#include "platform/MainThread.h"
#include "platform/linux/DesktopAppearance.h"
#include "platform/linux/Diagnostics.h"
#include "platform/linux/X11Connection.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QEvent>
#include <QIconEngine>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <utility>

namespace X = X11Connection;

QUILLBAY_LOGGING_CATEGORY(lcTray, "quillbay.tray")

namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");

QByteArray trayAtomName()
{
    return "_NET_SYSTEM_TRAY_S" + QByteArray::number(X::screenNumber());
}

bool statusNotifierHost()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(kWatcher))
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(kWatcher, QStringLiteral("/StatusNotifierWatcher"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kWatcher << QStringLiteral("IsStatusNotifierHostRegistered");
    // A hung watcher must not freeze the main thread for QtDBus's default 25 s.
    const QDBusMessage reply = bus.call(get, QDBus::Block, 500);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qCWarning(lcTray) << "asking the StatusNotifierWatcher for a host failed:" << reply.errorName() << reply.errorMessage()
                          << "; trying XEmbed";
        return false;
    }
    return reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

// Black or white, whichever reads better on the background (WCAG contrast of relative luminance).
QColor contrasting(const QColor& background)
{
    auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const double l = 0.2126 * linear(background.redF()) + 0.7152 * linear(background.greenF())
        + 0.0722 * linear(background.blueF());
    const double onBlack = (l + 0.05) / 0.05, onWhite = 1.05 / (l + 0.05);
    return onBlack >= onWhite ? QColor(Qt::black) : QColor(Qt::white);
}

// The icon's shape in one colour: a square as large as the slot allows, centred on whole device
// pixels, drawn at the device's own resolution. Its name, where it has one, goes to a
// StatusNotifier host, which draws the themed symbolic icon in its panel's colour.
class TemplateEngine final : public QIconEngine {
public:
    TemplateEngine(QIcon shape, QString name, QColor ink) : shape_(std::move(shape)), name_(std::move(name)), ink_(ink) {}

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        const int side = std::min(size.width(), size.height());
        return QSize(side, side);
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        // In device pixels, so that the square starts on a pixel edge at any scale.
        const QRect device(QPoint(qRound(rect.x() * dpr), qRound(rect.y() * dpr)),
                           QSize(qRound(rect.width() * dpr), qRound(rect.height() * dpr)));
        const int side = std::min(device.width(), device.height());
        if (side <= 0)
            return;
        const QPoint at(device.x() + (device.width() - side) / 2, device.y() + (device.height() - side) / 2);
        QImage image = render(side, mode);
        image.setDevicePixelRatio(dpr);
        painter->drawImage(QPointF(at.x() / dpr, at.y() / dpr), image);
    }

    // The pixmaps a StatusNotifier host draws when it cannot find the icon by name: it may
    // draw them on any panel, so the shape gets a thin halo of the opposite colour.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override
    {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        const int side = std::min(size.width(), size.height());
        if (side > 0) {
            const QPoint at((size.width() - side) / 2, (size.height() - side) / 2);
            const QImage shape = render(side, mode);
            QImage halo = shape;
            {
                QPainter hp(&halo);
                hp.setCompositionMode(QPainter::CompositionMode_SourceIn);
                QColor opposite = contrasting(ink_);
                opposite.setAlphaF(0.85f);
                hp.fillRect(halo.rect(), opposite);
            }
            QPainter p(&image);
            for (const QPoint d : {QPoint(-1, 0), QPoint(1, 0), QPoint(0, -1), QPoint(0, 1)})
                p.drawImage(at + d, halo);
            p.drawImage(at, shape);
        }
        return QPixmap::fromImage(std::move(image));
    }

    // The sizes a StatusNotifier host is offered as pixmaps.
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        return {QSize(16, 16), QSize(22, 22), QSize(24, 24), QSize(32, 32), QSize(48, 48), QSize(64, 64)};
    }

    QString iconName() override { return name_; }
    QString key() const override { return QStringLiteral("QuillbayTemplate"); }
    QIconEngine* clone() const override { return new TemplateEngine(shape_, name_, ink_); }

private:
    QImage render(int side, QIcon::Mode mode) const
    {
        QImage image = shape_.pixmap(QSize(side, side), 1.0).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (image.isNull()) { // no icon yet: nothing to draw
            image = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            return image;
        }
        if (image.size() != QSize(side, side))
            image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QPainter p(&image);
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        QColor ink = ink_;
        if (mode == QIcon::Disabled)
            ink.setAlphaF(ink.alphaF() * 0.5f);
        p.fillRect(image.rect(), ink);
        return image;
    }

    QIcon shape_;
    QString name_;
    QColor ink_;
};

// The tray's foreground from _NET_SYSTEM_TRAY_COLORS (foreground, error, warning, success as
// 16-bit red, green, blue), if the tray sets it.
std::optional<QColor> trayForeground(xcb_window_t manager, xcb_atom_t colors)
{
    xcb_connection_t* c = X::connection();
    if (!c || !manager)
        return std::nullopt;
    X::Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, manager, colors, XCB_ATOM_CARDINAL, 0, 12), nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 12)
        return std::nullopt;
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    return QColor::fromRgba64(quint16(std::min<uint32_t>(v[0], 0xffff)), quint16(std::min<uint32_t>(v[1], 0xffff)),
                              quint16(std::min<uint32_t>(v[2], 0xffff)));
}

// The tray's background as it shows on screen around the icon: the commonest colour of the four
// corner pixels of the icon's window (the icon's shape never reaches its corners). Read from the
// root window, so that a composited, translucent tray is seen as it is drawn.
std::optional<QColor> backgroundAround(xcb_window_t window)
{
    xcb_connection_t* c = X::connection();
    if (!c || !window)
        return std::nullopt;
    const xcb_window_t root = X::root();
    // Errors taken here (the window may be gone), not left for Qt to report.
    xcb_generic_error_t* error = nullptr;
    X::Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), &error));
    X::report(lcTray(), "the icon's geometry", std::exchange(error, nullptr));
    X::Reply<xcb_get_geometry_reply_t> screen(xcb_get_geometry_reply(c, xcb_get_geometry(c, root), &error));
    X::report(lcTray(), "the root's geometry", std::exchange(error, nullptr));
    X::Reply<xcb_translate_coordinates_reply_t> at(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), &error));
    X::report(lcTray(), "the icon's position", std::exchange(error, nullptr));
    if (!geometry || !screen || !at || geometry->width < 2 || geometry->height < 2)
        return std::nullopt;
    const int x0 = std::max<int>(at->dst_x, 0), y0 = std::max<int>(at->dst_y, 0);
    const int x1 = std::min<int>(at->dst_x + geometry->width, screen->width);
    const int y1 = std::min<int>(at->dst_y + geometry->height, screen->height);
    if (x1 - x0 < 2 || y1 - y0 < 2)
        return std::nullopt;
    std::map<QRgb, int> seen;
    for (const QPoint p : {QPoint(x0, y0), QPoint(x1 - 1, y0), QPoint(x0, y1 - 1), QPoint(x1 - 1, y1 - 1)}) {
        X::Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, int16_t(p.x()), int16_t(p.y()), 1, 1, ~0u), &error));
        X::report(lcTray(), "reading the tray's pixels", std::exchange(error, nullptr));
        // A true-colour root of 24 or 32 bits, as every X server of today has.
        if (!image || (image->depth != 24 && image->depth != 32) || xcb_get_image_data_length(image.get()) < 4)
            return std::nullopt;
        const uint8_t* d = xcb_get_image_data(image.get());
        const uint32_t v = uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16;
        ++seen[qRgb((v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff)];
    }
    const auto most = std::max_element(seen.begin(), seen.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    return QColor(most->first);
}

} // namespace

TrayStatusItem::Host TrayStatusItem::currentHost()
{
    if (statusNotifierHost())
        return Host::StatusNotifier;
    xcb_connection_t* c = X::connection();
    if (!c)
        return Host::None;
    const QByteArray name = trayAtomName();
    const xcb_atom_t tray = X::atom(name.constData());
    X::Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, tray), nullptr));
    return owner && owner->owner != XCB_NONE ? Host::XEmbed : Host::None;
}

TrayStatusItem::TrayStatusItem(X11EventHub& hub)
    : appearance_(std::make_unique<DesktopAppearance>(hub))
{
    appearance_->onChange = [this](std::optional<bool>) { applyMenuScheme(); };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        watcher_ = new QDBusServiceWatcher(kWatcher, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] { hostsChanged(); });
        bus.connect(kWatcher, QStringLiteral("/StatusNotifierWatcher"), kWatcher,
                    QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(hostRegistered()));
    }
    if (X::connection()) {
        const QByteArray name = trayAtomName();
        trayAtom_ = X::atom(name.constData());
        managerAtom_ = X::atom("MANAGER");
        colorsAtom_ = X::atom("_NET_SYSTEM_TRAY_COLORS");
        // An XEmbed tray announces itself with a MANAGER message to the root window.
        X::addRootEventMask(XCB_EVENT_MASK_STRUCTURE_NOTIFY);
        properties_ = hub.on<xcb_property_notify_event_t>(
            XCB_PROPERTY_NOTIFY, [this](const xcb_property_notify_event_t& e) { trayPropertyChanged(e); });
        messages_ = hub.on<xcb_client_message_event_t>(
            XCB_CLIENT_MESSAGE, [this](const xcb_client_message_event_t& e) { clientMessage(e); });
    }
}

TrayStatusItem::~TrayStatusItem()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

void TrayStatusItem::setIcon(const QIcon& icon, const QString& accessibleName)
{
    assertMainThread();
    icon_ = icon;
    name_ = accessibleName;
    if (tray_) {
        applyIcon();
        tray_->setToolTip(QString()); // no tool tip: the name is for accessibility only
    } else {
        hostsChanged();
    }
}

QPalette TrayStatusItem::menuPalette(bool dark)
{
    if (!dark)
        return QApplication::palette();
    QPalette p;
    const QColor window(0x2b, 0x2b, 0x2b), text(0xee, 0xee, 0xee), dim(0x8a, 0x8a, 0x8a);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::Base, QColor(0x24, 0x24, 0x24));
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Button, QColor(0x33, 0x33, 0x33));
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::BrightText})
        p.setColor(role, text);
    p.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Light, QColor(0x44, 0x44, 0x44));
    p.setColor(QPalette::Mid, QColor(0x3a, 0x3a, 0x3a));
    p.setColor(QPalette::Dark, QColor(0x1a, 0x1a, 0x1a));
    p.setColor(QPalette::Shadow, Qt::black);
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, dim);
    return p;
}

void TrayStatusItem::applyMenuScheme()
{
    if (!menu_)
        return;
    const QPalette palette = menuPalette(appearance_->dark().value_or(false));
    menu_->setPalette(palette);
    // Submenus are windows of their own: the palette does not reach them by itself.
    for (QMenu* sub : menu_->findChildren<QMenu*>())
        sub->setPalette(palette);
}

void TrayStatusItem::setMenu(QMenu* menu)
{
    assertMainThread();
    QObject::disconnect(menuShows_);
    menu_ = menu;
    if (menu) {
        // After the owner's own handler has rebuilt it: the new submenus take the colours too.
        menuShows_ = connect(menu, &QMenu::aboutToShow, this, [this] {
            appearance_->refresh();
            applyMenuScheme();
        });
        applyMenuScheme();
    }
    if (tray_)
        tray_->setContextMenu(menu);
    else
        hostsChanged();
}

bool TrayStatusItem::isVisible() const
{
    assertMainThread();
    if (!tray_ || !tray_->isVisible())
        return false;
    // An embedded XEmbed icon has a size; a StatusNotifier one never reports a geometry.
    if (protocol_ == Host::StatusNotifier)
        return currentHost() == Host::StatusNotifier;
    return !tray_->geometry().isEmpty();
}

void TrayStatusItem::hostsChanged()
{
    // Made once: Qt would pick the same protocol again for a new icon, and it follows a restarted
    // watcher or a new XEmbed tray by itself.
    if (tray_ || (icon_.isNull() && !menu_))
        return;
    protocol_ = currentHost();
    if (protocol_ != Host::None)
        create();
}

void TrayStatusItem::applyIcon()
{
    if (!tray_)
        return;
    if (!ink_.isValid())
        ink_ = qApp->palette().color(QPalette::WindowText);
    tray_->setIcon(QIcon(new TemplateEngine(icon_, icon_.name(), ink_)));
}

void TrayStatusItem::watchTrayManager()
{
    xcb_connection_t* c = X::connection();
    managerWindow_ = 0;
    if (!c || !trayAtom_)
        return;
    X::Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, trayAtom_), nullptr));
    if (!owner || owner->owner == XCB_NONE)
        return;
    managerWindow_ = owner->owner;
    // Our own event mask on the tray's window: we hear when it changes its colours.
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Checked: a tray that has just gone must not show up as an X error in the log.
    X::report(lcTray(), "following the tray's colours",
              xcb_request_check(c, xcb_change_window_attributes_checked(c, managerWindow_, XCB_CW_EVENT_MASK, &mask)));
}

QWidget* TrayStatusItem::embeddedWidget() const
{
    // Qt's XEmbed icon is a top-level widget of its own, the only one of that name.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("QSystemTrayIconSys"))
            return w;
    }
    return nullptr;
}

void TrayStatusItem::updateInk()
{
    inkPending_ = false;
    if (!tray_)
        return;
    std::optional<QColor> ink;
    if (protocol_ == Host::XEmbed) {
        if (const auto fg = trayForeground(managerWindow_, colorsAtom_))
            ink = *fg;
        else if (QWidget* w = embeddedWidget(); w && w->isVisible())
            if (const auto background = backgroundAround(xcb_window_t(w->winId())))
                ink = contrasting(*background);
    }
    const QColor chosen = ink ? *ink : qApp->palette().color(QPalette::WindowText);
    if (chosen != ink_) {
        ink_ = chosen;
        applyIcon();
    }
}

void TrayStatusItem::settleInk()
{
    // A tray that has just taken the icon may paint its own background a moment later (a
    // translucent one once it has the root's picture): look again while it settles.
    for (const int ms : {150, 500, 1500})
        QTimer::singleShot(ms, this, [this] { updateInk(); });
}

void TrayStatusItem::fitSlot(QWidget* widget)
{
    // Qt asks for 22×22 logical pixels, 44 device pixels wide at 2×, and a tray gives that width
    // with its own height: narrow the slot to a square of the height it was given.
    const int height = widget->height();
    if (height > 0 && widget->minimumWidth() > height) {
        widget->setMinimumSize(height, height);
        widget->resize(height, height);
    }
}

bool TrayStatusItem::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::Resize && type != QEvent::Show && type != QEvent::Paint)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !widget->isWindow() || widget->objectName() != QLatin1String("QSystemTrayIconSys"))
        return false;
    if (type == QEvent::Resize || type == QEvent::Show) {
        QTimer::singleShot(0, this, [this, w = QPointer<QWidget>(widget)] {
            if (w)
                fitSlot(w);
        });
        settleInk();
    }
    // The icon's pixels went out with this paint: the background around them can be read now
    // (the read is queued behind the paint on the same connection).
    if (type == QEvent::Paint && !inkPending_) {
        inkPending_ = true;
        QTimer::singleShot(0, this, [this] { updateInk(); });
    }
    return false;
}

void TrayStatusItem::create()
{
    if (protocol_ == Host::XEmbed) {
        watchTrayManager();
        if (const auto fg = trayForeground(managerWindow_, colorsAtom_))
            ink_ = *fg;
    }
    tray_ = std::make_unique<QSystemTrayIcon>();
    applyIcon();
    if (menu_) {
        menu_->setAccessibleName(name_);
        tray_->setContextMenu(menu_);
    }
    connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger && menu_)
            menu_->popup(QCursor::pos());
    });
    tray_->show();
    // Qt makes a new icon widget for each tray it docks into: watch them all.
    if (protocol_ == Host::XEmbed)
        qApp->installEventFilter(this);
}

void TrayStatusItem::trayPropertyChanged(const xcb_property_notify_event_t& pn)
{
    if (managerWindow_ && pn.window == managerWindow_ && pn.atom == colorsAtom_ && !inkPending_) {
        inkPending_ = true;
        QTimer::singleShot(0, this, [this] { updateInk(); });
    }
}

void TrayStatusItem::clientMessage(const xcb_client_message_event_t& cm)
{
    if (cm.type == managerAtom_ && cm.format == 32 && cm.data.data32[1] == trayAtom_)
        // Let Qt's own tray tracking see the message first.
        QTimer::singleShot(0, this, [this] {
            // A new tray: its own colours and background, and Qt's icon window may be new too.
            if (tray_ && protocol_ == Host::XEmbed) {
                watchTrayManager();
                updateInk();
                settleInk();
            }
            hostsChanged();
        });
}

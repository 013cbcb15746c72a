#include "platform/linux/X11Panel.h"

#include "platform/linux/DesktopAppearance.h"
#include "platform/linux/Diagnostics.h"
#include "platform/linux/X11Connection.h"

#include <QMouseEvent>
#include <QWheelEvent>
#include <QPainter>
#include <QPolygon>
#include <QRegion>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>
#include <QWindow>

#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cmath>
#include <cstdlib>

QUILLBAY_LOGGING_CATEGORY(lcPanel, "quillbay.x11.panel")

namespace {
template <typename T>
X11Connection::Reply<T> reply(T* r)
{
    return X11Connection::Reply<T>(r);
}
}

class X11Panel::Widget final : public QWidget {
public:
    explicit Widget(X11Panel& owner)
        // WindowDoesNotAcceptFocus is what keeps a click from activating us; ToolTip makes the
        // window override-redirect, so the window manager neither moves nor decorates it.
        : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
        , owner_(owner)
    {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_X11DoNotAcceptFocus);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect(), Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        const int m = owner_.margin();
        painter.translate(m, m);
        if (owner_.content_)
            owner_.content_->paint(painter, QSizeF(size().shrunkBy(QMargins(m, m, m, m))));
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        pressed_ = event->button() == Qt::LeftButton;
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        const int m = owner_.margin();
        const QPointF at = event->position() - QPointF(m, m);
        const bool click = pressed_ && event->button() == Qt::LeftButton
                           && rect().marginsRemoved(QMargins(m, m, m, m)).contains(event->position().toPoint());
        pressed_ = false;
        if (click)
            owner_.clicked(at);
    }
    void wheelEvent(QWheelEvent* event) override
    {
        event->accept();
        const int m = owner_.margin();
        owner_.wheeled(event->position() - QPointF(m, m), X11Panel::scrollPoints(event->pixelDelta(), event->angleDelta()));
    }
    void resizeEvent(QResizeEvent*) override
    {
        owner_.applyShape();
        owner_.applyInputRegion();
    }

private:
    X11Panel& owner_;
    bool pressed_ = false;
};

X11Panel::X11Panel(X11EventHub& hub)
    : widget_(std::make_unique<Widget>(*this))
    , animation_(std::make_unique<QVariantAnimation>())
    , appearance_(std::make_unique<DesktopAppearance>(hub))
{
    appearance_->onChange = [this](std::optional<bool> dark) {
        if (content_)
            content_->setDarkAppearance(dark);
        widget_->update();
    };
    // Linear in time; the content eases it with the curve its own views move by.
    animation_->setDuration(300);
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    QObject::connect(animation_.get(), &QVariantAnimation::valueChanged, widget_.get(), [this](const QVariant& v) {
        const double p = content_ ? content_->frameEasing(v.toDouble()) : v.toDouble();
        const auto along = [p](double from, double to) { return from + (to - from) * p; };
        place(QRectF(along(from_.x(), frame_.x()), along(from_.y(), frame_.y()), along(from_.width(), frame_.width()),
                     along(from_.height(), frame_.height())));
    });
    // End exactly where asked, whatever the last tick's rounding.
    QObject::connect(animation_.get(), &QAbstractAnimation::finished, widget_.get(), [this] { place(frame_); });
    // The native window is made once the loop runs, hidden: the first card then only maps it
    // (making it costs a dozen round trips to the X server).
    QTimer::singleShot(0, widget_.get(), [w = widget_.get()] { w->winId(); });
}

X11Panel::~X11Panel()
{
    animation_->stop();
    widget_->hide();
}

void X11Panel::setContent(std::unique_ptr<PanelContent> content)
{
    content_ = std::move(content);
    if (content_) {
        content_->setCompositing(compositing_);
        content_->setDarkAppearance(appearance_->dark());
        QWidget* w = widget_.get();
        content_->invalidate = [w] { w->update(); };
    }
    applyShape();
    widget_->update();
}

QRect X11Panel::windowGeometry(const QRectF& frame)
{
    // Round the edges, not the size, so that a moving card does not wobble by a pixel.
    const int left = int(std::lround(frame.left()));
    const int right = int(std::lround(frame.right()));
    const int top = int(std::lround(frame.top()));
    const int bottom = int(std::lround(frame.bottom()));
    return QRect(left, top, std::max(right - left, 1), std::max(bottom - top, 1));
}

void X11Panel::place(const QRectF& frame)
{
    placed_ = frame;
    const int m = margin();
    widget_->setGeometry(windowGeometry(frame).marginsAdded(QMargins(m, m, m, m))); // Qt scales by the device-pixel ratio
}

void X11Panel::setFrame(const QRectF& frame, bool animated)
{
    frame_ = frame;
    animation_->stop();
    if (!animated || !widget_->isVisible() || placed_.isNull()) {
        place(frame); // nothing to watch move: no ticking while hidden
        return;
    }
    from_ = placed_;
    animation_->start();
}

void X11Panel::show()
{
    appearance_->refresh(); // settings.ini may have changed since the last card
    const bool compositing = compositorRuns();
    if (compositing != compositing_) {
        compositing_ = compositing;
        if (content_)
            content_->setCompositing(compositing_);
        if (!placed_.isNull())
            place(placed_); // the margin comes or goes
    }
    applyShape();
    if (!widget_->isVisible()) {
        widget_->show();
        widget_->raise();
    }
    applyInputRegion(); // the native window may be new
}

void X11Panel::hide()
{
    if (animation_->state() == QAbstractAnimation::Running) {
        animation_->stop();
        place(frame_);
    }
    widget_->hide();
}

bool X11Panel::isVisible() const
{
    return widget_->isVisible();
}

void X11Panel::setIgnoresMouse(bool ignores)
{
    if (ignores == ignoresMouse_)
        return;
    ignoresMouse_ = ignores;
    applyInputRegion();
}

quint32 X11Panel::windowId() const
{
    return widget_->isVisible() && widget_->windowHandle() ? quint32(widget_->windowHandle()->winId()) : 0;
}

bool X11Panel::takesPressAt(const QPoint& global) const
{
    const int m = margin();
    if (!widget_->isVisible() || ignoresMouse_ || !widget_->geometry().marginsRemoved(QMargins(m, m, m, m)).contains(global))
        return false;
    const QRegion mask = widget_->mask();
    return mask.isEmpty() || mask.contains(widget_->mapFromGlobal(global));
}

void X11Panel::clicked(const QPointF& at)
{
    if (ignoresMouse_)
        return;
    if (content_)
        content_->press(at);
    if (onClick) {
        const std::function<void()> handler = onClick; // may hide us, or replace itself
        handler();
    }
}

double X11Panel::scrollPoints(const QPoint& pixelDelta, const QPoint& angleDelta)
{
    // Touchpads report pixels; a wheel notch is 120 eighths of a degree, taken as three lines.
    constexpr double pointsPerNotch = 48;
    const double dy = pixelDelta.isNull() ? angleDelta.y() / 120.0 * pointsPerNotch : double(pixelDelta.y());
    return -dy; // wheel down is negative, and moves towards the end of the text
}

void X11Panel::wheeled(const QPointF& at, double dy)
{
    if (ignoresMouse_ || !content_ || dy == 0)
        return;
    content_->wheel(at, dy);
}

void X11Panel::applyInputRegion()
{
    xcb_connection_t* c = X11Connection::connection();
    const quint32 window = windowId();
    if (!c || !window)
        return;
    // The shadow's margin, told to compositors as client-side frame extents (as GTK does for
    // its own shadows), so that one does not draw a shadow of its own around the margin.
    const xcb_atom_t extents = X11Connection::atom("_GTK_FRAME_EXTENTS");
    if (extents != XCB_NONE) {
        if (const int m = margin()) {
            const quint32 device = quint32(std::lround(m * widget_->devicePixelRatioF()));
            const quint32 values[4] = {device, device, device, device}; // left, right, top, bottom
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, extents, XCB_ATOM_CARDINAL, 32, 4, values);
        } else {
            xcb_delete_property(c, window, extents);
        }
    }
    if (ignoresMouse_) {
        const xcb_xfixes_region_t empty = xcb_generate_id(c);
        xcb_xfixes_create_region(c, empty, 0, nullptr);
        xcb_xfixes_set_window_shape_region(c, window, XCB_SHAPE_SK_INPUT, 0, 0, empty);
        xcb_xfixes_destroy_region(c, empty);
    } else if (const int m = margin()) {
        // Only the card takes clicks, not the shadow's margin around it.
        const double r = widget_->devicePixelRatioF();
        const QRect g = widget_->geometry();
        xcb_rectangle_t card{qint16(std::lround(m * r)), qint16(std::lround(m * r)),
                             quint16(std::max(1L, std::lround((g.width() - 2 * m) * r))),
                             quint16(std::max(1L, std::lround((g.height() - 2 * m) * r)))};
        const xcb_xfixes_region_t region = xcb_generate_id(c);
        xcb_xfixes_create_region(c, region, 1, &card);
        xcb_xfixes_set_window_shape_region(c, window, XCB_SHAPE_SK_INPUT, 0, 0, region);
        xcb_xfixes_destroy_region(c, region);
    } else {
        xcb_xfixes_set_window_shape_region(c, window, XCB_SHAPE_SK_INPUT, 0, 0, XCB_XFIXES_REGION_NONE);
    }
    xcb_flush(c);
}

void X11Panel::applyShape()
{
    if (compositing_ || !content_) {
        if (!widget_->mask().isEmpty())
            widget_->clearMask();
        return;
    }
    const QPainterPath outline = content_->outline(QSizeF(widget_->size()));
    widget_->setMask(QRegion(outline.toFillPolygon().toPolygon()));
}

bool X11Panel::compositorRuns()
{
    xcb_connection_t* c = X11Connection::connection();
    if (!c)
        return false;
    // The atom is interned once (the connection keeps it): one round trip less on every show.
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(X11Connection::screenNumber());
    const xcb_atom_t selection = X11Connection::atom(name.constData());
    if (selection == XCB_NONE)
        return false;
    auto owner = reply(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    if (!owner)
        qCWarning(lcPanel) << "asking for the owner of" << name.constData() << "failed: taken as no compositor";
    return owner && owner->owner != XCB_NONE;
}

#pragma once

#include "platform/Desktop.h"

#include <QPoint>
#include <QMargins>
#include <QRect>
#include <memory>

class DesktopAppearance;
class X11EventHub;
class QVariantAnimation;
class QWidget;

// The card's window on X11: a frameless, override-redirect tooltip window that never takes
// focus (so the user's window stays active, also when the card is clicked), with a translucent
// background. Mapped only while shown: Qt 6.4 cannot change the opacity of a mapped window.
// Mouse-ignoring is an empty input region; without a compositor the window takes the content's
// outline as its shape, since translucent pixels would show black.
class X11Panel final : public Panel {
public:
    explicit X11Panel(X11EventHub& hub);
    ~X11Panel() override;

    void setContent(std::unique_ptr<PanelContent> content) override;
    PanelContent* content() const override { return content_.get(); }
    QRectF frame() const override { return frame_; }
    void setFrame(const QRectF& frame, bool animated) override;
    void show() override;
    void hide() override;
    bool isVisible() const override;
    void setIgnoresMouse(bool ignores) override;
    bool ignoresMouse() const override { return ignoresMouse_; }
    bool compositing() const override { return compositing_; }

    // Whether a press at a global point (Qt's logical coordinates) lands on the shown panel and
    // so reaches it: such presses are not input elsewhere.
    bool takesPressAt(const QPoint& global) const;
    // The X window while mapped (0 otherwise); for tests and diagnostics.
    quint32 windowId() const;
    // The whole pixels of the window's geometry for a frame, without the margin.
    static QRect windowGeometry(const QRectF& frame);

    // Room around the card inside the window (logical pixels): the shadow's, where a
    // compositor runs, else none.
    int margin() const { return compositing_ ? int(PanelContent::compositedMargin) : 0; }
    QMargins margins() const { return QMargins(margin(), margin(), margin(), margin()); }

    // Points to scroll the content by (positive: towards its end) for a wheel or touchpad event.
    static double scrollPoints(const QPoint& pixelDelta, const QPoint& angleDelta);

    // The desktop's appearance as the content is told it.
    const DesktopAppearance& appearance() const { return *appearance_; }

    // Whether an X compositor runs (the _NET_WM_CM_Sn selection has an owner).
    static bool compositorRuns();

private:
    class Widget;
    void place(const QRectF& frame);
    void clicked(const QPointF& at);
    void wheeled(const QPointF& at, double dy);
    void applyInputRegion();
    void applyShape();

    std::unique_ptr<Widget> widget_;
    std::unique_ptr<QVariantAnimation> animation_;
    std::unique_ptr<PanelContent> content_;
    std::unique_ptr<DesktopAppearance> appearance_;
    QRectF frame_;
    QRectF placed_; // the frame of the window now, a step of a running animation
    QRectF from_;   // where the running animation started
    bool ignoresMouse_ = false;
    bool compositing_ = false;
};

#pragma once

#include "capture/Selection.h"
#include "overlay/Overlay.h"
#include "overlay/OverlayModel.h"
#include "platform/Clock.h"
#include "platform/Desktop.h"
#include "platform/Screens.h"
#include "platform/Subscription.h"

#include <QRectF>
#include <QSizeF>
#include <functional>
#include <memory>
#include <optional>

class Pasteboard;
class Workspace;

// Owns the card's model and drives its panel: where the card goes, how large it is, how it
// moves, when it is shown and hidden, what a click on it does and which input elsewhere
// dismisses it. Main thread only. The desktop, screens, pasteboard and clock must outlive the
// controller; its workspace subscriptions and the panel's content go with it.
class OverlayController final : public Overlay {
public:
    using ContentFactory = std::function<std::unique_ptr<PanelContent>(OverlayModel&)>;
    // The height the card content needs at a width (its measuring variant), not rounded.
    using Measurer = std::function<double(const OverlayModel&, double width)>;

    OverlayController(Desktop& desktop, Screens& screens, Workspace& workspace, Pasteboard& pasteboard, Clock& clock,
                      ContentFactory content, Measurer measure);
    ~OverlayController();
    OverlayController(const OverlayController&) = delete;
    OverlayController& operator=(const OverlayController&) = delete;

    // From the moment the card is presented: the model's `shown` follows one turn later (for the
    // views' entrance), and a second press in between must only dismiss the card.
    bool isShown() const override { return model_.shown() || showWork_ != 0; }
    void showLoading(const Selection& selection) override;
    void showResult(const Translation& translation) override;
    void showMessage(const QString& text, const QString& icon, double hideAfter = 1.8) override;
    void hide() override;
    void hideNow() override;
    QRectF panelFrame() const override { return panel_.frame(); }
    QString phaseText() const override { return model_.phase().toString(); }

    OverlayModel& model() { return model_; }
    const OverlayModel& model() const { return model_; }
    Panel& panel() { return panel_; }

    // The screen a notch card goes to: the primary one.
    static std::optional<Screen> notchScreen(const QList<Screen>& screens);
    // The notch the card hangs from: 190 wide, as high as the screen's top bar, at least 24.
    static QSizeF notchSize(const Screen& screen);
    // Keeps r inside bounds with 8 pixels to spare left, right and below, none above.
    static QRectF clamp(const QRectF& r, const QRectF& bounds);

private:
    void startNotch();
    void fit();
    void present();
    void scheduleHide(double seconds);
    void animate(const QRectF& frame);
    void installMonitors();
    void removeMonitors();
    void cancel(Clock::TimerId& timer);
    void handleInput(const InputEvent& event);
    void handleClick();
    QRectF notchFrame(const Screen& screen) const;

    Screens& screens_;
    Pasteboard& pasteboard_;
    Clock& clock_;
    Measurer measure_;
    Panel& panel_;
    InputMonitor& monitor_;

    OverlayModel model_;
    Clock::TimePoint shownAt_ = Clock::TimePoint::min();
    Clock::TimerId hideWork_ = 0;
    Clock::TimerId fadeWork_ = 0;
    Clock::TimerId showWork_ = 0; // the deferred shown = true
    std::optional<Screen> screen_;
    double minHeight_ = 0;

    // Last: the first to go, before anything their calls reach.
    Subscription activation_;
    Subscription spaceChange_;
};

#pragma once

#include "overlay/CardContent.h"
#include "overlay/OverlayModel.h"
#include "platform/Clock.h"
#include "platform/PanelContent.h"
#include "platform/Subscription.h"
#include "view/Animation.h"
#include "view/View.h"

#include <functional>
#include <memory>
#include <optional>

// The root view of the overlay panel: the card's background and outline for its style, the
// card content inside, the entrance and exit (opacity, scale, blur on one spring) and the
// click. It keeps no state of the card: every pass reads the model. Frame ticks are asked of
// the clock only while something moves; a hidden card costs no wake-ups. Main thread only.
class OverlayView final : public PanelContent {
public:
    // The model and the clock must outlive the view.
    OverlayView(OverlayModel& model, Clock& clock);
    ~OverlayView() override;

    void paint(QPainter& painter, const QSizeF& size) override;
    void press(const QPointF& position) override;
    QPainterPath outline(const QSizeF& size) const override;
    void setCompositing(bool compositing) override;
    void wheel(const QPointF& position, double dy) override;
    void setDarkAppearance(std::optional<bool> dark) override;
    double frameEasing(double progress) const override;

    // Called on a single click anywhere on the card; may hide or destroy what it likes.
    std::function<void()> onClick;
    // The colour scheme; absent: follow the desktop's appearance, else Qt's palette.
    std::optional<view::Scheme> scheme;
    // How text is measured and drawn (tests put a fixed engine here).
    view::Context context;
    // The interface language of the card's own words; English without one. Outlives the view.
    const Lang* lang = nullptr;

    // The description of the card at the clock's current time, laid out at `size`.
    view::View body() const;
    // Whether frames are being asked of the clock.
    bool ticking() const { return tickTimer_ != 0; }

private:
    void willChange();
    void sync();
    // What the view takes in of each write: what decides the write's animation (the phase and
    // `shown`) and what a card fading out keeps (its phase and whether it scrolls). The rest
    // it reads of the model as it draws.
    struct Seen {
        Phase phase;
        bool scrolls = false;
        bool shown = false;
        static Seen of(const OverlayModel& m) { return {m.phase(), m.scrolls(), m.shown()}; }
    };

    void apply(const Seen& before, const Seen& after, const ModelAnimation& animation);
    bool needsFrames(view::TimePoint now) const;
    void ensureTicking();
    view::Scheme effectiveScheme() const;
    view::View content(const Seen& seen, view::TimePoint now) const;

    OverlayModel& model_;
    Clock& clock_;
    Seen seen_;                           // the model as last taken in
    ModelAnimation pending_;              // the animation of the write under way
    bool compositing_ = true;
    std::optional<bool> desktopDark_;
    view::Spring shown_;
    std::optional<Seen> fadingOut_;       // the previous content while the new one fades in
    view::Tween fade_;
    view::TimePoint skeletonOn_{};        // when the bars of the current loading card turned on
    std::shared_ptr<view::ScrollState> scroll_ = std::make_shared<view::ScrollState>();
    Clock::TimerId syncTimer_ = 0;
    Clock::TimerId tickTimer_ = 0;
    Subscription modelChanges_; // last: the first to go
};

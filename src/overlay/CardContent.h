#pragma once

#include "overlay/OverlayModel.h"
#include "view/View.h"

#include <memory>

class Lang;

// What the card content draws: a phase, in the model's other settings. The phase and whether
// its text scrolls are the model's own, or those of the card fading out while its successor
// fades in (fitting the new card may change `scrolls` in the middle of that fade). Both
// references must outlive the state.
struct CardState {
    const OverlayModel& model;
    const Phase& phase;
    bool scrolls = false;

    static CardState of(const OverlayModel& m) { return {m, m.phase(), m.scrolls()}; }
};

// What the card says: placeholder bars while loading, the translation with its footer, or a
// one-line message with an icon. `measuring` is the off-screen variant the controller fits
// the card with: never inside a scroll view, bars not animated.
struct CardContent {
    explicit CardContent(const CardState& state) : state(state) {}

    const CardState& state;
    bool measuring = false;
    const Lang* lang = nullptr; // the interface language; English without one
    view::Scheme scheme = view::Scheme::dark;
    double skeletonOnFor = -1;                  // seconds the bars have pulsed; < 0 not yet
    std::shared_ptr<view::ScrollState> scrollState; // the on-screen scroll view's offset

    double fs() const { return state.model.style() == Style::notch ? 14 : state.model.fontSize(); }
    QColor ink() const;
    QString say(const QString& ru, const QString& en) const;
    view::View body() const;

    // What the card draws of a translation: its head when it is huge (laying out megabytes costs
    // seconds and hundreds of megabytes), with control and bidirectional formatting characters
    // as visible placeholders so a reply cannot hide or reorder what is read. A click still
    // copies the whole text as it came.
    static QString shownText(const QString& text);
    static constexpr qsizetype shownLimit = 20000; // UTF-16 units of the translation
    static constexpr double footerOpacity = 0.7;   // of the ink, for the footer's small texts

    // The height the measuring variant needs at `width`, in points, not rounded.
    static double measure(const OverlayModel& model, double width, const view::Context& context,
                          const Lang* lang = nullptr);
};

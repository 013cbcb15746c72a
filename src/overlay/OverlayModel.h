#pragma once

#include "platform/Subscription.h"
#include "translate/Translation.h"

#include <QString>
#include <functional>
#include <variant>
#include <vector>

// What the card shows.
struct Phase {
    struct Loading {
        bool operator==(const Loading&) const = default;
    };
    struct Done {
        Translation translation;
        bool operator==(const Done&) const = default;
    };
    struct Message {
        QString text;
        QString icon; // a symbol image name
        bool operator==(const Message&) const = default;
    };

    std::variant<Loading, Done, Message> value;

    static Phase loading() { return {Loading{}}; }
    static Phase done(Translation t) { return {Done{std::move(t)}}; }
    static Phase message(QString text, QString icon) { return {Message{std::move(text), std::move(icon)}}; }

    bool isLoading() const { return std::holds_alternative<Loading>(value); }
    const Translation* translation() const;
    const Message* message() const;

    // "loading", "done(text: …, source: en, target: ru)", "message(text: …, icon: …)".
    QString toString() const;

    bool operator==(const Phase&) const = default;
};

// Where and how the card is shown.
enum class Style {
    inPlace, // over the selected text, in its font size, translucent
    notch,   // hanging from the top centre of a screen, black with white text
};

// How the views are to show the writes made inside OverlayModel::animate(). Outside any
// animate() call the views use their own implicit animations (the spring of `shown`).
struct ModelAnimation {
    enum class Curve { implicit, none, easeOut };
    Curve curve = Curve::implicit;
    double duration = 0; // seconds, for easeOut
};

// The one observable state behind the card. Main thread only.
// Every write of an observed property first tells the observers that the model is about to
// change, then stores the value; `staticRender` is a plain field.
class OverlayModel {
public:
    using Observer = std::function<void()>;

    const Phase& phase() const { return phase_; }
    Style style() const { return style_; }
    double fontSize() const { return fontSize_; }
    // The selected text's line pitch, where it is known: the card's text keeps it. 0: the font's own.
    double linePitch() const { return linePitch_; }
    qint64 lines() const { return lines_; }
    bool shown() const { return shown_; }
    bool copied() const { return copied_; }
    bool scrolls() const { return scrolls_; }
    double notchHeight() const { return notchHeight_; }

    void setPhase(Phase v) { willChange(); phase_ = std::move(v); }
    void setStyle(Style v) { willChange(); style_ = v; }
    void setFontSize(double v) { willChange(); fontSize_ = v; }
    void setLinePitch(double v) { willChange(); linePitch_ = v; }
    void setLines(qint64 v) { willChange(); lines_ = v; }
    void setShown(bool v) { willChange(); shown_ = v; }
    void setCopied(bool v) { willChange(); copied_ = v; }
    void setScrolls(bool v) { willChange(); scrolls_ = v; }
    void setNotchHeight(double v) { willChange(); notchHeight_ = v; }

    bool staticRender = false; // drawn into an image: no live blur, no looping animation

    // Called on every observed write until the subscription goes; it may go inside the call,
    // and may outlive the model.
    Subscription observe(Observer observer) { return observers_.add(std::move(observer)); }

    // Makes the writes inside `writes` one animation (ease-out for phase changes, none for an
    // immediate hide). Observers read animation() while they are notified.
    template <typename Writes>
    void animate(ModelAnimation animation, Writes&& writes)
    {
        const ModelAnimation outer = animation_;
        animation_ = animation;
        writes();
        animation_ = outer;
    }
    const ModelAnimation& animation() const { return animation_; }

private:
    void willChange() { observers_.notify(); }

    Phase phase_ = Phase::loading();
    Style style_ = Style::inPlace;
    double fontSize_ = 15;
    double linePitch_ = 0;
    qint64 lines_ = 2;
    bool shown_ = false;
    bool copied_ = false;
    bool scrolls_ = false;
    double notchHeight_ = 32;
    ObserverList<> observers_;
    ModelAnimation animation_;
};

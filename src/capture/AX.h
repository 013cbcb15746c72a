#pragma once

#include "capture/Selection.h"
#include "capture/SelectionReader.h"
#include "platform/AccessibilityApi.h"
#include "platform/Clock.h"
#include "platform/Screens.h"
#include "platform/Workspace.h"

#include <QSet>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

class Log;

// Reads the selection of another application through the accessibility interface: its text,
// where it is on screen, whether it can be typed over, and its font size. Main thread only.
// Each message blocks while the other application answers, bounded by a time-out, and a whole
// read has a deadline: an application that answers slowly or without end costs a fallback.
// Nothing here fails towards the caller: a failed read is an absent value.
class AX final : public SelectionReader {
public:
    // All four outlive the reader; `log` hears what each read found.
    AX(AccessibilityApi& api, Screens& screens, Clock& clock, Log& log);

    // The longest one whole read may take (one message may still be under way when it passes).
    static constexpr Clock::Ms readDeadline{500};

    bool trusted() override;
    void askTrust() override;

    // The element holding the keyboard focus in process `pid`; empty for this process.
    AXElement focused(qint32 pid);
    bool same(const AXElement& a, const AXElement& b) { return api_.same(a, b); }
    // The element's parent, as far as this read's deadline allows.
    AXElement parent(const AXElement& element);
    // The focused element's role, absent when nothing is focused, this is our own process, or the
    // service is off.
    std::optional<AXRole> focusedRole(qint32 pid);
    // The selection of the element focused in process `pid`; absent when none.
    std::optional<AXRange> focusedSelection(qint32 pid);

    // Absent for this program's own process and for password fields. Starts on a later turn of
    // the loop: the caller gets the task at once.
    QCoro::Task<std::optional<Selection>> read(qint32 pid) override;
    std::optional<Selection> read(const AXElement& element);
    // Why the last read(pid) gave nothing, when it knew better than any fallback.
    enum class Refusal { none, secret, nothingSelected };
    Refusal refusal() const { return refusal_; }
    bool fallbackRefused() override { return refusal_ != Refusal::none; }
    // A text that only masks what was typed: bullets or asterisks.
    static bool masked(const QString& text);

    AXElement find(AXRole role, const AXElement& root);

    // The rectangle itself when it can place a card: absent for one of 2 pixels or less either
    // way, or one off every screen.
    std::optional<QRectF> onScreen(const QRectF& rect);

    // Asks the application once per process to expose its web content's tree.
    void wakeWebAccessibility(const RunningApp& app) override;
    const QSet<qint32>& asked() const { return askedPids_; }

    // Text fields, text areas, combo boxes and search fields: typed into.
    static bool isEditable(AXRole role);

    // "13.0", "12.5", "13.333333333333334": shortest round-trip form, at least one fractional digit.
    static QString formatDouble(double value);

private:
    struct Part {
        QString text;
        std::optional<QRectF> bounds;
        std::optional<double> font;
        bool whole = true;
    };
    class DeadlineScope;
    friend class DeadlineScope;

    // Asks the provider, unless the element is empty or the read is past its deadline: then the
    // question's empty answer.
    template <typename Answer, typename... Params, typename... Args>
    Answer ask(const AXElement& element, Answer (AccessibilityApi::*question)(const AXElement&, Params...), Args&&... args)
    {
        if (!element || late())
            return Answer();
        return (api_.*question)(element, std::forward<Args>(args)...);
    }
    QString logName(const AXElement& element, AXRole role);
    bool editable(const AXElement& element, AXRole role);
    bool late() const;
    std::optional<Selection> readFocused(qint32 pid, const AXElement& focusedElement);
    AXElement focusedTextDescendant(const AXElement& element);
    bool secret(const AXElement& element);
    bool holdsSecret(const AXElement& focusedElement);
    bool nothingSelected(const AXElement& focusedElement);
    // `firstBox`: where the first character's box goes, once asked; `pitch`, when given, hears the
    // text's line pitch where the selection spans lines.
    std::optional<QRectF> boundsOf(const AXElement& element, const AXRange& range, std::optional<QRectF>* firstBox = nullptr,
                                   std::optional<double>* pitch = nullptr);
    std::optional<double> fontOf(const AXElement& element, const AXRange& range, std::optional<QRectF> firstBox = std::nullopt);
    // `measure`: ask the boxes; only the objects that hold the selection's start are measured.
    Part expandEmbedded(const AXElement& element, const QString& text, const AXRange& range, int depth, int& budget,
                        bool measure);
    Part selectedPart(const AXElement& element, int depth, int& budget, bool measure);
    Part paragraphRun(const AXElement& element, const AXRange& range, Part own);

    AccessibilityApi& api_;
    Screens& screens_;
    Clock& clock_;
    Log& log_;
    QSet<qint32> askedPids_;
    std::optional<Clock::TimePoint> deadline_;
    Refusal refusal_ = Refusal::none;
};

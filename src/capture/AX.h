#pragma once

#include "capture/Selection.h"
#include "capture/SelectionReader.h"
#include "platform/AccessibilityApi.h"
#include "platform/Clock.h"
#include "platform/Screens.h"
#include "platform/Workspace.h"

#include <QSet>
#include <QString>
#include <functional>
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
    // When our hot key gave the keyboard back: the application takes its focus back a moment
    // later, and a read just after that moment asks again for a short while.
    void keyboardReturned(Clock::TimePoint at) { keyboardBack = at; }
    // The provider saw the focus move somewhere: a read waiting for it to come back asks at once.
    void focusMoved();

    bool trusted() override;
    void askTrust() override;

    std::optional<AXValue> attr(const AXElement& element, const QString& name);
    std::optional<AXValue> param(const AXElement& element, const QString& name, const AXValue& parameter);
    static AXElement element(const std::optional<AXValue>& value);
    bool settable(const AXElement& element, const QString& name);

    AXElement focused(qint32 pid);
    bool same(const AXElement& a, const AXElement& b) { return api.same(a, b); }
    // The focused element's role ("AXTextArea", "AXSecureTextField", "AXTerminal", ...), absent when
    // nothing is focused, this is our own process, or the service is off.
    std::optional<QString> focusedRole(qint32 pid);

    // Absent for this program's own process and for password fields. Starts on a later turn of
    // the loop: the caller gets the task at once.
    QCoro::Task<std::optional<Selection>> read(qint32 pid) override;
    std::optional<Selection> read(const AXElement& element);

    AXElement find(const QString& role, const AXElement& root);
    AXElement ancestor(const AXElement& element, const QString& role);
    bool editableAt(const std::optional<AXValue>& range, const AXElement& element);

    static std::optional<QRectF> cgRect(const std::optional<AXValue>& value);
    static std::optional<double> fontSize(const AXAttributedString& string);
    // The rectangle itself when it can place a card: absent for one of 2 pixels or less either
    // way, or one off every screen.
    std::optional<QRectF> onScreen(const QRectF& rect);

    // Asks the application once per process to expose its web content's tree.
    void wakeWebAccessibility(const RunningApp& app) override;
    const QSet<qint32>& asked() const { return askedPids; }

    static const QSet<QString>& editableRoles();
    // Role of a password field: never read.
    static inline const QString secureRole = QStringLiteral("AXSecureTextField");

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
    struct FocusWait;
    friend class DeadlineScope;

    QString role(const AXElement& element);
    bool editable(const AXElement& element, const QString& role);
    bool late() const;
    std::optional<Selection> readFocused(qint32 pid, const AXElement& focusedElement);
    AXElement focusedTextDescendant(const AXElement& element);
    std::optional<QRectF> boundsOf(const AXElement& element, const AXRange& range);
    std::optional<double> fontOf(const AXElement& element, const AXRange& range);
    // `measure`: ask the boxes; only the objects that hold the selection's start are measured.
    Part expandEmbedded(const AXElement& element, const QString& text, const AXRange& range, int depth, int& budget,
                        bool measure);
    Part selectedPart(const AXElement& element, int depth, int& budget, bool measure);
    Part paragraphRun(const AXElement& element, const AXRange& range, Part own);

    AccessibilityApi& api;
    Screens& screens;
    Clock& clock;
    Log& log;
    QSet<qint32> askedPids;
    std::optional<Clock::TimePoint> keyboardBack;
    std::function<void()> focusWaiter; // resumes the read that waits for the focus, once
    std::optional<Clock::TimePoint> deadline;
    bool appOnBus = false; // the last focus question found the application's tree
};

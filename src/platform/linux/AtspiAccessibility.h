#pragma once

#include "platform/AccessibilityApi.h"
#include "platform/FocusReturn.h"

#include <QByteArray>
#include <QHash>
#include <memory>
#include <optional>

class QDBusMessage;
class QtClock;
struct _AtspiAccessible;
struct _AtspiEvent;
struct _AtspiEventListener;

// AccessibilityApi over AT-SPI (libatspi). Main thread only: libatspi is synchronous and not
// thread-safe. Objects of this process are never answered (a synchronous call about ourselves
// would wait for ourselves). Password fields report the role AXRole::secureTextField and no text.
// What failed and why is said in the logging category "quillbay.atspi".
class AtspiAccessibility final : public AccessibilityApi {
public:
    // `clock` times the wait for the focus to return after our hot key; it outlives the provider.
    explicit AtspiAccessibility(Clock& clock);
    // With a clock of its own.
    AtspiAccessibility();
    ~AtspiAccessibility() override;

    // Our hot key's grab gave the keyboard back at `at` (the injected clock's time): a focus
    // question just after it waits a moment for the application to take its focus back.
    void keyboardReturned(Clock::TimePoint at);

    bool trusted() override;
    void askTrust() override;
    void setTimeout(double seconds) override;
    AXElement application(qint32 pid) override;
    bool wakeUp(const AXElement& application) override;
    AXElement focusedElement(qint32 pid) override;
    QCoro::Task<AXElement> focusedElementSoon(qint32 pid, Clock::TimePoint deadline) override;
    AXElement focusedWindow(const AXElement& application) override;
    std::vector<AXElement> children(const AXElement& element) override;
    AXElement parent(const AXElement& element) override;
    AXElement previousSibling(const AXElement& element) override;
    AXElement nextSibling(const AXElement& element) override;
    bool same(const AXElement& a, const AXElement& b) override;
    AXRole role(const AXElement& element) override;
    QString roleName(const AXElement& element) override;
    bool hasFocus(const AXElement& element) override;
    bool editable(const AXElement& element) override;
    bool isParagraph(const AXElement& element) override;
    std::optional<AXRange> selectedRange(const AXElement& element) override;
    std::optional<QString> selectedText(const AXElement& element) override;
    std::optional<qint64> characterCount(const AXElement& element) override;
    std::optional<QRectF> bounds(const AXElement& element, AXRange range) override;
    std::optional<QRectF> frame(const AXElement& element) override;
    std::optional<AXRange> lineAt(const AXElement& element, qint64 offset) override;
    std::optional<double> fontSize(const AXElement& element, AXRange range) override;
    std::optional<std::vector<AXElement>> embeddedObjects(const AXElement& element, AXRange range) override;
    AXElement editableAncestor(const AXElement& element, int limit) override;

    // The reader's role name for an AT-SPI role name and states (exposed for tests).
    static QString roleName(const QString& atspiRole, bool editable, bool singleLine, bool multiLine,
                            const QString& accessibleName);
    // A font size as toolkits write it ("12" and "13.5pt" in points, "15px" in device pixels), in
    // the core's logical pixels; absent for anything else.
    static std::optional<double> fontPixels(const QString& value, double logicalDpi, double pixelRatio);

private:
    class StatusWatch;
    bool ready();
    AXElement sibling(const AXElement& element, int step);
    static void focusChanged(_AtspiEvent* event, void* self);
    void noteFocus(_AtspiAccessible* object, qint32 pid);
    qint32 pidOf(_AtspiAccessible* object);
    void forgetStatus();
    void statusChanged(const QDBusMessage& message);

    std::unique_ptr<QtClock> ownClock_;
    FocusReturn<AXElement> focusReturn_;
    std::optional<bool> busAnswers_; // probed once; a missing or hung bus must not stall us
    bool initialised_ = false;
    int timeoutMs_ = -2;
    // org.a11y.Status.IsEnabled as last heard: its PropertiesChanged signal keeps it current,
    // and a new owner of the launcher's name makes it unknown again.
    std::optional<bool> enabled_;
    std::unique_ptr<StatusWatch> watch_;
    // Applications found by pid, each checked before use: a bus name is never reused, so a
    // process that went away cannot answer for a new one with the same pid.
    QHash<qint32, AXElement> applications_;
    // The object focused last anywhere (it gained or lost the focus last), from the focus events
    // and the searches: it answers for its application while it holds the focus, and while the
    // application has given its focus up (our own hot key's grab, for an instant).
    _AtspiEventListener* focusListener_ = nullptr;
    _AtspiAccessible* lastFocused_ = nullptr;
    qint32 lastFocusedPid_ = 0;
    QHash<QByteArray, qint32> pidByBus_; // the process behind each application's bus name
    bool applicationSeen_ = false; // the last focus question found the application's tree
};

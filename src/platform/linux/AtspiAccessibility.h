#pragma once

#include "platform/AccessibilityApi.h"

#include <QByteArray>
#include <QHash>
#include <functional>
#include <memory>
#include <optional>

class QDBusMessage;
struct _AtspiAccessible;
struct _AtspiEvent;
struct _AtspiEventListener;

// AccessibilityApi over AT-SPI (libatspi). Main thread only: libatspi is synchronous and not
// thread-safe. Objects of this process are never answered (a synchronous call about ourselves
// would wait for ourselves). Password fields report the role "AXSecureTextField" and no text.
class AtspiAccessibility final : public AccessibilityApi {
public:
    AtspiAccessibility();
    ~AtspiAccessibility() override;

    bool trusted() override;
    void askTrust() override;
    AXElement application(qint32 pid) override;
    AXElement systemWide() override;
    void setTimeout(const AXElement& element, double seconds) override;
    std::optional<AXValue> attr(const AXElement& element, const QString& name) override;
    std::optional<AXValue> param(const AXElement& element, const QString& name, const AXValue& parameter) override;
    bool settable(const AXElement& element, const QString& name) override;
    bool set(const AXElement& element, const QString& name, const AXValue& value) override;
    std::optional<AXTextMarker> startMarker(const AXValue& range) override;
    bool same(const AXElement& a, const AXElement& b) override;
    std::optional<AXLineage> lineage(const AXElement& element, const QString& elementRole, const QString& role,
                                     int limit) override;

    // Called from the loop when an element of another application takes the focus.
    std::function<void()> onFocusGained;

    // The reader's role name for an AT-SPI role name and states (exposed for tests).
    static QString roleName(const QString& atspiRole, bool editable, bool singleLine, bool multiLine,
                            const QString& accessibleName);
    // A font size as toolkits write it ("12" and "13.5pt" in points, "15px" in device pixels), in
    // the core's logical pixels; absent for anything else.
    static std::optional<double> fontPixels(const QString& value, double logicalDpi, double pixelRatio);

private:
    class StatusWatch;
    bool ready();
    static void focusChanged(_AtspiEvent* event, void* self);
    void noteFocus(_AtspiAccessible* object, qint32 pid);
    qint32 pidOf(_AtspiAccessible* object);
    void forgetStatus();
    void statusChanged(const QDBusMessage& message);

    std::optional<bool> busAnswers; // probed once; a missing or hung bus must not stall us
    bool initialised = false;
    int timeoutMs = -2;
    // org.a11y.Status.IsEnabled as last heard: its PropertiesChanged signal keeps it current,
    // and a new owner of the launcher's name makes it unknown again.
    std::optional<bool> enabled;
    std::unique_ptr<StatusWatch> watch;
    // Applications found by pid, each checked before use: a bus name is never reused, so a
    // process that went away cannot answer for a new one with the same pid.
    QHash<qint32, AXElement> applications;
    // The object focused last anywhere (it gained or lost the focus last), from the focus events
    // and the searches: it answers for the desktop, and for its application while it holds the
    // focus. An application gives its focus up while another client holds
    // the keyboard (our own hot key's grab, for an instant), so its own answer can come too early.
    _AtspiEventListener* focusListener = nullptr;
    _AtspiAccessible* lastFocused = nullptr;
    qint32 lastFocusedPid = 0;
    QHash<QByteArray, qint32> pidByBus; // the process behind each application's bus name
    // Only the application asked for last may answer through the desktop-wide element.
    qint32 askedPid = 0;
};

#pragma once

#include "capture/Selection.h"
#include "platform/AccessibilityApi.h"
#include "platform/Screens.h"
#include "platform/Workspace.h"

#include <QSet>
#include <QString>
#include <optional>

// Reads the selection of another application through the accessibility interface: its text,
// where it is on screen, whether it can be typed over, and its font size. Main thread only;
// every call blocks while the other application answers, each message bounded by a time-out.
// Nothing here fails towards the caller: a failed read is an absent value.
class AX {
public:
    AX(AccessibilityApi& api, Screens& screens);

    bool trusted();
    void askTrust();

    std::optional<AXValue> attr(const AXElement& element, const QString& name);
    std::optional<AXValue> param(const AXElement& element, const QString& name, const AXValue& parameter);
    static AXElement element(const std::optional<AXValue>& value);
    bool settable(const AXElement& element, const QString& name);

    AXElement focused(qint32 pid);
    bool same(const AXElement& a, const AXElement& b) { return api.same(a, b); }
    // The focused element's role ("AXTextArea", "AXSecureTextField", "AXTerminal", ...), absent when
    // nothing is focused, this is our own process, or the service is off.
    std::optional<QString> focusedRole(qint32 pid);

    // Absent for this program's own process and for password fields.
    std::optional<Selection> read(qint32 pid);
    std::optional<Selection> read(const AXElement& element);

    AXElement find(const QString& role, const AXElement& root);
    AXElement ancestor(const AXElement& element, const QString& role);
    bool editableAt(const std::optional<AXValue>& range, const AXElement& element);

    static std::optional<QRectF> cgRect(const std::optional<AXValue>& value);
    static std::optional<double> fontSize(const AXAttributedString& string);
    // Top-left accessibility geometry to the core's y-up coordinates; absent for a rectangle of
    // 2 points or less either way, or one off every screen.
    std::optional<QRectF> toCocoa(const QRectF& rect);

    // Asks the application once per process to expose its web content's tree.
    void wakeWebAccessibility(const RunningApp& app);
    const QSet<qint32>& asked() const { return askedPids; }

    static const QSet<QString>& editableRoles();
    // Role of a password field: never read.
    static inline const QString secureRole = QStringLiteral("AXSecureTextField");

    // "13.0", "12.5", "13.333333333333334": shortest round-trip form, at least one fractional digit.
    static QString formatDouble(double value);

private:
    QString role(const AXElement& element);
    bool editable(const AXElement& element, const QString& role);

    AccessibilityApi& api;
    Screens& screens;
    QSet<qint32> askedPids;
};

#pragma once

#include "platform/Clock.h"

#include <QRectF>
#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

// An accessible object of another application. Opaque: only the provider that made it looks
// inside. Copies share the object; an empty handle is no element.
using AXElement = std::shared_ptr<void>;

// A character range: offset of the first character and the number of characters. Offsets count
// characters (code points), not UTF-16 units.
struct AXRange {
    qint64 location = 0;
    qint64 length = 0;
    bool operator==(const AXRange&) const = default;
};

// The roles the reader tells apart; every other role is `other` (its name is still had, for the
// log). A read-only text view is `staticText`; a password field is `secureTextField`.
enum class AXRole : quint8 {
    none,
    application,
    frame,
    textField,
    textArea,
    searchField,
    comboBox,
    secureTextField,
    staticText,
    webArea,
    terminal,
    link,
    image,
    other,
};

// A role's name in the log's words ("AXTextArea"); empty for `none` and `other`.
QString axRoleName(AXRole role);
// The role of a name in those words; `other` for a name of no role above, `none` for an empty one.
AXRole axRoleNamed(const QString& name);

// The questions the reader asks of other applications' accessible objects. Rectangles are in
// top-left global coordinates (y down), in the core's logical pixels: the provider divides device
// pixels by the device-pixel ratio. Font sizes are in the core's logical pixels.
// Main thread only; every call blocks until the other application answers or its time-out ends
// (focusedElementSoon() may suspend instead, see there). No call throws or reports an error: a
// failed question is an empty element, an absent value, false, or an empty list. An element of an
// application that went away answers nothing.
class AccessibilityApi {
public:
    virtual ~AccessibilityApi() = default;

    // The accessibility service can be reached and is switched on.
    virtual bool trusted() = 0;
    // Switches the service on (the desktop keeps the choice). Returns at once.
    virtual void askTrust() = 0;
    // The longest one message may wait, for every question from now on.
    virtual void setTimeout(double seconds) = 0;

    // The root element of a process's accessibility tree; empty when it has none, and always for
    // this process (a synchronous question about ourselves would wait for ourselves).
    virtual AXElement application(qint32 pid) = 0;
    // Asks the application to build the tree of content it builds only on request (web pages).
    // False when it refused or did not answer.
    virtual bool wakeUp(const AXElement& application) = 0;
    // The element of process `pid` holding the keyboard focus: its application's own answer, else
    // the object of that process that took the focus last anywhere, while no other process's
    // object has taken it since (an application gives its focus up while another client holds
    // the keyboard). Empty when neither, for this process, and for a process without a tree.
    virtual AXElement focusedElement(qint32 pid) = 0;
    // As focusedElement(), except where the provider knows the focus is on its way back (our hot
    // key's grab gave the keyboard back a moment ago): it then waits, on the loop and no later
    // than `deadline`, for the focus to arrive before it answers empty. Completes once.
    virtual QCoro::Task<AXElement> focusedElementSoon(qint32 pid, Clock::TimePoint deadline)
    {
        (void)deadline;
        co_return focusedElement(pid);
    }
    // The application's active window; empty when none is.
    virtual AXElement focusedWindow(const AXElement& application) = 0;

    // In order; empty for none.
    virtual std::vector<AXElement> children(const AXElement& element) = 0;
    // Empty for none; above an application's root may stand the desktop's, which is no application's.
    virtual AXElement parent(const AXElement& element) = 0;
    // The element before (after) this one under the same parent; empty at either end.
    virtual AXElement previousSibling(const AXElement& element) = 0;
    virtual AXElement nextSibling(const AXElement& element) = 0;
    // Both handles stand for the same object of the same application (two empty ones too).
    virtual bool same(const AXElement& a, const AXElement& b) { return a == b; }

    // AXRole::none when it cannot be had.
    virtual AXRole role(const AXElement& element) = 0;
    // The role's name in the log's words ("AXTextArea", "AXPushButton"); empty when unknown.
    virtual QString roleName(const AXElement& element) = 0;
    // The element holds the keyboard focus now (asked afresh each time: it changes while our
    // hot key holds the keyboard).
    virtual bool hasFocus(const AXElement& element) = 0;
    // The element's text can be typed over (the editable state).
    virtual bool editable(const AXElement& element) = 0;
    // One paragraph of a document made of paragraph objects, each holding only its own part of a
    // selection that spans several (office documents).
    virtual bool isParagraph(const AXElement& element) = 0;

    // The first selection of the element's text; an empty range at the caret when nothing is
    // selected. Absent for an element without text and for a password field.
    virtual std::optional<AXRange> selectedRange(const AXElement& element) = 0;
    virtual std::optional<QString> selectedText(const AXElement& element) = 0;
    // The characters of the element's text, an embedded object's character included.
    virtual std::optional<qint64> characterCount(const AXElement& element) = 0;
    // The box of a range of the text, on screen; absent for an empty range (a caret has no box)
    // and for one past the text's end.
    virtual std::optional<QRectF> bounds(const AXElement& element, AXRange range) = 0;
    // The element's own box on screen (a text object's: where its lines wrap); absent when unknown.
    virtual std::optional<QRectF> frame(const AXElement& element) = 0;
    // The range of the line, as laid out on screen, that holds the character at `offset`.
    virtual std::optional<AXRange> lineAt(const AXElement& element, qint64 offset) = 0;
    // The size of the font the middle character of the range is drawn in (see middleOf()).
    // Absent where the application reports none (QLineEdit, terminals).
    virtual std::optional<double> fontSize(const AXElement& element, AXRange range) = 0;
    // The objects behind the embedded-object characters (U+FFFC) of a range of the text, one
    // element (possibly empty) for each, in order; absent for a text that cannot embed any.
    virtual std::optional<std::vector<AXElement>> embeddedObjects(const AXElement& element, AXRange range) = 0;
    // The element's nearest strict ancestor with the editable state, among its first `limit`
    // ancestors; the walk ends below the application's root (nothing above it is the application's).
    virtual AXElement editableAncestor(const AXElement& element, int limit) = 0;

    // Where in the text of a range, `length` UTF-16 units long, fontSize() reads: its middle
    // character; -1 for an empty text.
    static qsizetype middleOf(qsizetype length) { return length <= 0 ? -1 : std::min(length / 2, length - 1); }
};

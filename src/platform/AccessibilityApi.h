#pragma once

#include <QRectF>
#include <QString>
#include <QVariantMap>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

// An accessible object of another application. Opaque: only the provider that made it looks
// inside. Copies share the object; an empty handle is no element.
using AXElement = std::shared_ptr<void>;

// A character range: offset of the first character and the number of characters.
struct AXRange {
    qint64 location = 0;
    qint64 length = 0;
    bool operator==(const AXRange&) const = default;
};

// Text with attribute runs. Each run's attributes are keyed by name; the font size sits in
// attributes["AXFont"] (a map) under "AXFontSize" (a number), in the core's logical pixels.
struct AXAttributedString {
    struct Run {
        qint64 start = 0;
        qint64 length = 0;
        QVariantMap attributes;
    };
    QString text;
    std::vector<Run> runs;
    qint64 length() const { return text.size(); }
    // The attributes of the run holding `index`; empty outside every run.
    QVariantMap attributesAt(qint64 index) const
    {
        for (const Run& run : runs)
            if (index >= run.start && index < run.start + run.length)
                return run.attributes;
        return {};
    }
};

// Text markers of web content: opaque to the reader, as elements are.
struct AXTextMarker {
    std::shared_ptr<void> ref;
};
struct AXTextMarkerRange {
    std::shared_ptr<void> ref;
};

// What the editable rule asks of an element's parent chain: its nearest strict ancestor whose
// "AXEditableAncestor" answer it would be, and the element itself or its nearest ancestor with a
// given role, among at most a given number of elements.
struct AXLineage {
    AXElement editableAncestor;
    AXElement withRole;
};

struct AXValue;
using AXArray = std::vector<AXValue>;

// One attribute value. A rectangle is in top-left global coordinates (y down), in the core's
// logical pixels; the provider divides device pixels by the device-pixel ratio.
struct AXValue {
    std::variant<std::monostate, AXElement, QRectF, AXRange, QString, AXAttributedString, AXArray, double,
                 bool, AXTextMarker, AXTextMarkerRange>
        v;

    AXValue() = default;
    template <typename T>
        requires(!std::is_same_v<std::decay_t<T>, AXValue>)
    AXValue(T value) : v(std::move(value)) {}

    template <typename T>
    const T* get() const { return std::get_if<T>(&v); }
    template <typename T>
    bool is() const { return std::holds_alternative<T>(v); }
};

// The attribute-level accessibility client the reader talks to. Names are the reader's own
// attribute names ("AXRole", "AXSelectedText", ...); the provider maps them onto its platform.
// Beyond those of the macOS client, a provider may answer: "AXFocused" (bool), "AXNumberOfCharacters"
// (number), "AXSubrole" ("AXParagraph": one paragraph of a document made of paragraph objects),
// "AXPreviousSibling" and "AXNextSibling" (elements), and the parameterised
// "AXEmbeddedElementsForRange" (a range: an array with one element, possibly empty, for each
// embedded-object character U+FFFC in that range of the text, in order) and "AXLineRangeForIndex"
// (a range: the range of the line, as laid out on screen, that holds the range's first character).
// Main thread only; every call blocks until the other application answers or its time-out ends.
// No call throws or reports an error: a failed read is an absent value.
class AccessibilityApi {
public:
    virtual ~AccessibilityApi() = default;

    // The accessibility service can be reached and is switched on.
    virtual bool trusted() = 0;
    // Switches the service on (the desktop keeps the choice). Returns at once.
    virtual void askTrust() = 0;

    // The root element of a process's accessibility tree; empty when it has none.
    virtual AXElement application(qint32 pid) = 0;
    // The element that answers for the whole desktop ("AXFocusedUIElement": focused last anywhere).
    virtual AXElement systemWide() = 0;
    // The longest one message to this element may wait. Providers may apply it process-wide.
    virtual void setTimeout(const AXElement& element, double seconds) = 0;

    virtual std::optional<AXValue> attr(const AXElement& element, const QString& name) = 0;
    virtual std::optional<AXValue> param(const AXElement& element, const QString& name, const AXValue& parameter) = 0;
    virtual bool settable(const AXElement& element, const QString& name) = 0;
    // False when the application refused or did not answer.
    virtual bool set(const AXElement& element, const QString& name, const AXValue& value) = 0;
    // The start marker of a text-marker range; absent for any other value.
    virtual std::optional<AXTextMarker> startMarker(const AXValue& range) = 0;
    // Both handles stand for the same object of the same application.
    virtual bool same(const AXElement& a, const AXElement& b) { return a == b; }
    // Both answers of AXLineage from one walk up the chain, for a provider that pays a round trip
    // per question; `elementRole` is the element's own "AXRole". Absent: the reader asks
    // "AXEditableAncestor", then walks "AXRole" and "AXParent" itself.
    virtual std::optional<AXLineage> lineage(const AXElement& element, const QString& elementRole, const QString& role,
                                             int limit)
    {
        (void)element, (void)elementRole, (void)role, (void)limit;
        return std::nullopt;
    }
};

#pragma once

#include "view/Shape.h"
#include "view/Text.h"

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// A small declarative view layer over QPainter. A view is an immutable value description,
// built afresh from the model on every pass. One layout pass measures and places it into a
// tree of boxes; the panel and the image renderer paint that same tree.
// Coordinates: points, origin top-left, y down. Main thread only.
namespace view {

class Element;
struct Box;

// What a parent offers a child; an absent side asks for the child's ideal length.
struct Proposal {
    std::optional<double> width;
    std::optional<double> height;
};

enum class Axis { horizontal, vertical };
enum class HAlign { leading, center, trailing };
enum class VAlign { top, center, bottom, firstBaseline };

struct Alignment {
    HAlign h = HAlign::center;
    VAlign v = VAlign::center;
    static constexpr Alignment center() { return {HAlign::center, VAlign::center}; }
    static constexpr Alignment topLeading() { return {HAlign::leading, VAlign::top}; }
    static constexpr Alignment top() { return {HAlign::center, VAlign::top}; }
    static constexpr Alignment leading() { return {HAlign::leading, VAlign::center}; }
};

// A point in unit coordinates of a box: (0, 0) top-left, (1, 1) bottom-right.
struct UnitPoint {
    double x = 0.5;
    double y = 0.5;
    static constexpr UnitPoint topLeading() { return {0, 0}; }
    static constexpr UnitPoint top() { return {0.5, 0}; }
    static constexpr UnitPoint leading() { return {0, 0.5}; }
    static constexpr UnitPoint center() { return {0.5, 0.5}; }
};

struct Edges {
    double top = 0, leading = 0, bottom = 0, trailing = 0;
    static Edges all(double v) { return {v, v, v, v}; }
    static Edges horizontal(double v) { return {0, v, 0, v}; }
    static Edges vertical(double v) { return {v, 0, v, 0}; }
};

enum class Scheme { light, dark };

constexpr double infinity = std::numeric_limits<double>::infinity();

// Frame limits; an absent value leaves that side to the child. maxWidth = infinity takes
// every width offered.
struct FrameSizing {
    std::optional<double> width, height;
    std::optional<double> minWidth, maxWidth, minHeight, maxHeight;
    Alignment alignment = Alignment::center();
};

// Shared with the host of a scroll view: the offset survives re-layouts, the layout reports
// how far it may go.
struct ScrollState {
    double offset = 0;
    double maxOffset = 0;
};

// What layout and drawing need besides the description.
struct Context {
    TextEngine* text = &TextEngine::system();
};

// A view value. Modifiers return new views; the wrapped description is shared, never changed.
class View {
public:
    View() = default;
    View(std::shared_ptr<const Element> e) : element_(std::move(e)) {}

    const Element* get() const { return element_.get(); }
    const std::shared_ptr<const Element>& ptr() const { return element_; }
    explicit operator bool() const { return bool(element_); }

    View padding(Edges e) const;
    View padding(double all) const { return padding(Edges::all(all)); }
    View frame(FrameSizing sizing) const;
    View frame(double width, double height, Alignment a = Alignment::center()) const;
    View background(View behind) const;
    View overlay(View front) const;
    // Antialiased clipping draws through a layer; a hard clip costs nothing but leaves stepped
    // edges, which is right for content that never reaches the outline.
    View clip(Shape shape, bool antialiased = true) const;
    View opacity(double value) const;
    View scale(double sx, double sy, UnitPoint anchor = UnitPoint::center()) const;
    View blur(double radius) const;
    View offset(double dx, double dy) const;
    View fixedSize() const; // at its ideal size whatever it is offered
    View tag(QString name) const; // for finding its box in tests and hit testing

private:
    std::shared_ptr<const Element> element_;
};

// Building blocks.
View vstack(HAlign alignment, double spacing, std::vector<View> children);
View hstack(VAlign alignment, double spacing, std::vector<View> children);
View zstack(Alignment alignment, std::vector<View> children);
View spacer(double minLength = 0);
View text(QString string, TextStyle style, QColor color);
View symbol(QString name, double pointSize, QColor color);
View fill(Shape shape, QColor color);
View fill(Shape shape, QLinearGradient gradient); // gradient stops in unit coordinates of the box
View color(QColor c); // a rectangle filling what it is offered
View strokeBorder(Shape shape, QColor color, double lineWidth); // stroked inside the edge
View scroll(View content, std::shared_ptr<ScrollState> state, QColor indicator);
// Fills what it is offered and paints itself.
View custom(std::function<void(QPainter&, const QSizeF&)> paint);
View empty();

// The result of one layout pass.
struct Box {
    QRectF frame; // in root coordinates
    const Element* element = nullptr;
    std::vector<Box> children;

    const Box* find(const QString& tag) const;
    std::vector<const Box*> findAll(const QString& tag) const;
};

struct Layout {
    View root;
    Box box;
};

// Measures `root` at `size` and places it centred in a rectangle of that size.
Layout layout(const View& root, const QSizeF& size, const Context& context = {});
// The size `root` needs when offered `proposal`.
QSizeF measure(const View& root, Proposal proposal, const Context& context = {});
void paint(QPainter& painter, const Layout& layout, const Context& context = {});

// The element protocol. Elements are immutable after construction.
class Element {
public:
    virtual ~Element() = default;
    virtual QSizeF measure(const Proposal& p, const Context& c) const = 0;
    // Sets box.frame = frame, box.element = this and places the children.
    virtual void place(const QRectF& frame, const Context& c, Box& box) const;
    // Draws this element and its children.
    virtual void draw(QPainter& p, const Box& box, const Context& c) const;
    // Whether the element can take more (or less) than its ideal length along `axis`.
    virtual bool flexible(Axis axis) const { (void)axis; return false; }
    // Distance from the top to the first text baseline of the view measured at `size`, if it
    // holds text.
    virtual std::optional<double> firstBaseline(const QSizeF& size, const Context& c) const
    {
        (void)size; (void)c;
        return std::nullopt;
    }
    virtual QString tagName() const { return {}; }
    // A flexible space's minimum length; stacks give spacers what their other children leave.
    virtual std::optional<double> spacerLength() const { return std::nullopt; }

protected:
    static void drawChildren(QPainter& p, const Box& box, const Context& c);
};

// The elements whose values tests and hosts read back.
struct TextElement final : Element {
    QString string;
    TextStyle style;
    QColor color;
    QSizeF measure(const Proposal& p, const Context& c) const override;
    void draw(QPainter& p, const Box& box, const Context& c) const override;
    bool flexible(Axis axis) const override { return axis == Axis::horizontal; }
    std::optional<double> firstBaseline(const QSizeF& size, const Context& c) const override;
};

struct SymbolElement final : Element {
    QString name;
    double pointSize = 13;
    QColor color;
    QSizeF measure(const Proposal& p, const Context& c) const override;
    void draw(QPainter& p, const Box& box, const Context& c) const override;
    std::optional<double> firstBaseline(const QSizeF& size, const Context& c) const override;
};

struct ShapeElement final : Element {
    Shape shape;
    QColor color;
    std::optional<QLinearGradient> gradient;
    double strokeWidth = 0; // > 0: stroked inside the edge instead of filled
    QSizeF measure(const Proposal& p, const Context& c) const override;
    void draw(QPainter& p, const Box& box, const Context& c) const override;
    bool flexible(Axis) const override { return true; }
};

struct EffectElement final : Element {
    View child;
    double opacity = 1;
    double scaleX = 1, scaleY = 1;
    UnitPoint anchor;
    double blur = 0;
    double dx = 0, dy = 0;
    double overflow = 0; // how far the child draws outside its box (a shadow), kept by the layer
    QSizeF measure(const Proposal& p, const Context& c) const override;
    void place(const QRectF& frame, const Context& c, Box& box) const override;
    void draw(QPainter& p, const Box& box, const Context& c) const override;
    bool flexible(Axis a) const override;
    std::optional<double> firstBaseline(const QSizeF& size, const Context& c) const override;
};

} // namespace view

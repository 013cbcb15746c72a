/*
 * Builds trees of views, works out their sizes and positions, and paints them. Builders and
 * modifiers wrap an element in a View, a modifier taking the existing view as its child. layout()
 * proposes a size to the root, which consults its children, and then places the root, which fills
 * a tree of boxes with frames and elements. paint() walks those boxes and lets the elements draw
 * from them. Several containers measure their children again while placing, against the frame they
 * were given, so sizes are not carried over from the measuring pass.
 */
#include "view/View.h"

#include "view/Effects.h"
#include "view/Symbols.h"

#include <QPaintDevice>
#include <algorithm>
#include <cmath>

namespace view {

namespace {

// The upper limit is applied first, so the lower one wins when the two cross: 100 with a minimum
// of 80 and a maximum of 60 becomes 60 and then 80.
double clampLen(double v, std::optional<double> lo, std::optional<double> hi)
{
    if (hi)
        v = std::min(v, *hi);
    if (lo)
        v = std::max(v, *lo);
    return v;
}

// `free` is the frame's length minus the child's. It is negative for a child larger than its
// frame, which then sticks out: centred with -20, the child starts 10 points before the frame.
double alignOffset(HAlign a, double free)
{
    switch (a) {
    case HAlign::leading: return 0;
    case HAlign::center: return free / 2;
    case HAlign::trailing: return free;
    }
    return 0;
}

double alignOffset(VAlign a, double free)
{
    switch (a) {
    // An hstack works out baselines itself in alignAcross() and does not come here for them; for
    // frames and zstacks a baseline alignment means the top edge.
    case VAlign::top:
    case VAlign::firstBaseline: return 0;
    case VAlign::center: return free / 2;
    case VAlign::bottom: return free;
    }
    return 0;
}

// For custom drawings, which have no ideal size: an axis without a proposal collapses to zero.
QSizeF orZero(const Proposal& p)
{
    return QSizeF(p.width.value_or(0), p.height.value_or(0));
}

struct SpacerElement final : Element {
    double minLength = 0;
    QSizeF measure(const Proposal& p, const Context&) const override
    {
        // A proposed axis is filled but not below the minimum, and an axis without a proposal gets
        // the minimum. With minLength 8, a proposal of 30 wide and no height gives 30 by 8.
        return QSizeF(std::max(minLength, p.width.value_or(minLength)), std::max(minLength, p.height.value_or(minLength)));
    }
    // True on both axes, for containers that pass the question on; a stack recognises its spacers
    // by spacerLength() and counts them along its own axis only.
    bool flexible(Axis) const override { return true; }
    void draw(QPainter&, const Box&, const Context&) const override {}
    std::optional<double> spacerLength() const override { return minLength; }
};

struct EmptyElement final : Element {
    QSizeF measure(const Proposal&, const Context&) const override { return {0, 0}; }
    void draw(QPainter&, const Box&, const Context&) const override {}
};

// Vertical and horizontal stacks, laid out in numbered passes. Sizing, along the axis:
//   1. measure the children that keep their ideal length;
//   2. share what is left among the flexible ones, the one that asks least first, so that
//      what a small child leaves goes to the larger ones;
//   3. give the spacers the rest, equally, each at least its minimum length.
// Placing, inside the stack's frame:
//   4. align each child across the axis (by first baselines where an hstack asks for them);
//   5. line the children up along the axis, `spacing` apart.
// Without a length along the axis there is nothing to share: every child takes its ideal one.
struct StackElement final : Element {
    Axis axis = Axis::vertical;
    // Only one of the two alignments is read: hAlign by a vertical stack, vAlign by a horizontal
    // one.
    HAlign hAlign = HAlign::center;
    VAlign vAlign = VAlign::center;
    double spacing = 0;
    std::vector<View> children;

    double main(const QSizeF& s) const { return axis == Axis::vertical ? s.height() : s.width(); }
    double cross(const QSizeF& s) const { return axis == Axis::vertical ? s.width() : s.height(); }
    // Turns lengths along and across the axis back into width and height: in a vstack, 100 along
    // and 40 across become a proposal 40 wide and 100 high.
    Proposal make(std::optional<double> mainLen, std::optional<double> crossLen) const
    {
        return axis == Axis::vertical ? Proposal{crossLen, mainLen} : Proposal{mainLen, crossLen};
    }
    bool isSpacer(size_t i) const { return children[i].get()->spacerLength().has_value(); }
    // The empty case is tested because the size is unsigned, and 0 - 1 would wrap to a huge count.
    // Three children at spacing 8 have gaps of 16.
    double gaps() const { return spacing * double(children.empty() ? 0 : children.size() - 1); }

    // What pass 1 leaves to the others.
    struct Left {
        double length;              // along the axis, for the flexible children and spacers
        double spacerMin = 0;       // the spacers' minimum lengths, summed
        std::vector<size_t> flexible;
    };

    // Pass 1: the children that keep their ideal length take it from `length`; the flexible
    // ones are left to pass 2, the spacers to pass 3.
    Left measureFixed(double length, std::optional<double> crossP, const Context& c, std::vector<QSizeF>& out) const
    {
        Left left{length, 0, {}};
        const size_t n = children.size();
        for (size_t i = 0; i < n; ++i) {
            // Asked before flexible(), because a spacer also calls itself flexible and would
            // otherwise take a share in pass 2.
            if (const std::optional<double> min = children[i].get()->spacerLength()) {
                left.spacerMin += *min;
            } else if (children[i].get()->flexible(axis)) {
                left.flexible.push_back(i);
            } else {
                out[i] = children[i].get()->measure(make(std::nullopt, crossP), c);
                // This may fall below zero: children with an ideal length keep it even when they
                // do not fit, and the later passes cope with a negative rest.
                left.length -= main(out[i]);
            }
        }
        return left;
    }

    // Pass 2: each flexible child is offered an equal share of `length`, smallest ideal length
    // first; what one does not take goes to those after it. Returns what they leave.
    double shareFlexible(double length, std::vector<size_t>& flexible, std::optional<double> crossP, const Context& c,
                         std::vector<QSizeF>& out) const
    {
        // A lone flexible child is offered the whole length, so there is no order to find and its
        // ideal length need not be measured.
        if (flexible.size() > 1) {
            // Indexed by child rather than by position in `flexible`, since the sort rearranges
            // the latter.
            std::vector<double> ideal(children.size(), 0);
            for (size_t i : flexible)
                ideal[i] = main(children[i].get()->measure(make(std::nullopt, crossP), c));
            std::stable_sort(flexible.begin(), flexible.end(), [&](size_t a, size_t b) { return ideal[a] < ideal[b]; });
        }
        // Say 120 points go to children that want 20, 50 and 200 and take no more than that. The
        // first is offered 40 and takes 20, the second is offered 50 and takes it, and the third
        // gets the remaining 50. Served in the opposite order, the largest would have had only 40
        // and 20 points would be left unused.
        for (size_t k = 0; k < flexible.size(); ++k) {
            const size_t i = flexible[k];
            // A child may answer with more than its share and turn the remainder negative; those
            // after it are then offered zero, not a negative length.
            const double share = std::max(0.0, length / double(flexible.size() - k));
            out[i] = children[i].get()->measure(make(share, crossP), c);
            length -= main(out[i]);
        }
        return length;
    }

    // Pass 3: the spacers split `length`, none below its minimum.
    void fillSpacers(double length, std::vector<QSizeF>& out) const
    {
        const size_t n = children.size();
        size_t spacers = 0;
        for (size_t i = 0; i < n; ++i)
            spacers += isSpacer(i);
        for (size_t i = 0; i < n; ++i) {
            if (!isSpacer(i))
                continue;
            // Reached only for a spacer, so the divisor is at least one. Two spacers with small
            // minimums split 60 points into 30 each; when the length has run out or gone negative,
            // each stays at its own minimum.
            const double len = std::max(*children[i].get()->spacerLength(), length / double(spacers));
            // Across the axis a spacer takes nothing, so it does not make the stack wider.
            out[i] = axis == Axis::vertical ? QSizeF(0, len) : QSizeF(len, 0);
        }
    }

    // Passes 1 to 3: every child's size for a proposal.
    std::vector<QSizeF> sizes(const Proposal& p, const Context& c) const
    {
        const size_t n = children.size();
        std::vector<QSizeF> out(n);
        const std::optional<double> crossP = axis == Axis::vertical ? p.width : p.height;
        const std::optional<double> mainP = axis == Axis::vertical ? p.height : p.width;
        if (!mainP) {
            for (size_t i = 0; i < n; ++i)
                out[i] = children[i].get()->measure(make(std::nullopt, crossP), c);
            return out;
        }
        // The gaps come off first, as they are not up for sharing. Take 200 points, spacing 10, a
        // fixed child of 50, a flexible one and a spacer of at least 20: the gaps leave 180, the
        // fixed child 130, and the flexible child is offered 110. If it takes 60, the spacer gets
        // the other 50 plus its 20, and 50 + 60 + 70 + 20 is 200 again.
        Left left = measureFixed(*mainP - gaps(), crossP, c, out);
        // The spacers' minimums are held back from the flexible children, then handed back.
        const double rest = shareFlexible(left.length - left.spacerMin, left.flexible, crossP, c, out);
        fillSpacers(rest + left.spacerMin, out);
        return out;
    }

    // Adds up what the children really took, so an overfull stack reports more than it was
    // offered, and its parent decides where the excess goes.
    QSizeF total(const std::vector<QSizeF>& s) const
    {
        double m = 0, x = 0;
        for (const QSizeF& z : s) {
            m += main(z);
            x = std::max(x, cross(z));
        }
        if (!s.empty())
            m += spacing * double(s.size() - 1);
        return axis == Axis::vertical ? QSizeF(x, m) : QSizeF(m, x);
    }

    QSizeF measure(const Proposal& p, const Context& c) const override { return total(sizes(p, c)); }

    // Pass 4: each child's offset from the frame's leading or top edge, across the axis.
    std::vector<double> alignAcross(const QRectF& frame, const std::vector<QSizeF>& s, const Context& c) const
    {
        std::vector<double> offsets(children.size(), 0);
        if (axis == Axis::vertical) {
            for (size_t i = 0; i < children.size(); ++i)
                offsets[i] = alignOffset(hAlign, frame.width() - s[i].width());
            return offsets;
        }
        if (vAlign != VAlign::firstBaseline) {
            for (size_t i = 0; i < children.size(); ++i)
                offsets[i] = alignOffset(vAlign, frame.height() - s[i].height());
            return offsets;
        }
        // The lowest first baseline is the line every child's own sits on; a child without
        // text sits on it with its bottom edge.
        double baseline = 0;
        for (size_t i = 0; i < children.size(); ++i) {
            // For now this holds the child's baseline measured from its own top; the loop below
            // turns it into an offset.
            offsets[i] = children[i].get()->firstBaseline(s[i], c).value_or(s[i].height());
            baseline = std::max(baseline, offsets[i]);
        }
        // Baselines at 12 and 20 become offsets of 8 and 0, so both children have theirs 20 points
        // below the top of the frame.
        for (double& o : offsets)
            o = baseline - o;
        return offsets;
    }

    void place(const QRectF& frame, const Context& c, Box& box) const override
    {
        box.frame = frame;
        box.element = this;
        // The child boxes match `children` index by index, which firstBaseline() relies on when it
        // looks up a child's frame.
        box.children.resize(children.size());
        // Both sides of the frame are proposed, even if the stack was measured without one of
        // them, so extra length in the frame reaches the flexible children and spacers.
        const std::vector<QSizeF> s = sizes(Proposal{frame.width(), frame.height()}, c);
        const std::vector<double> across = alignAcross(frame, s, c);
        // Pass 5: along the axis, in order.
        double pos = axis == Axis::vertical ? frame.top() : frame.left();
        for (size_t i = 0; i < children.size(); ++i) {
            const QRectF r = axis == Axis::vertical ? QRectF(frame.left() + across[i], pos, s[i].width(), s[i].height())
                                                    : QRectF(pos, frame.top() + across[i], s[i].width(), s[i].height());
            children[i].get()->place(r, c, box.children[i]);
            pos += main(s[i]) + spacing;
        }
    }

    bool flexible(Axis a) const override
    {
        for (const View& v : children) {
            // A spacer counts along this stack's own axis only: an hstack containing one stretches
            // sideways but not in height. Other children answer for the axis that was asked about.
            if (v.get()->spacerLength() ? a == axis : v.get()->flexible(a))
                return true;
        }
        return false;
    }

    std::optional<double> firstBaseline(const QSizeF& size, const Context& c) const override
    {
        if (children.empty())
            return std::nullopt;
        // Where a child ends up depends on all its siblings, so the stack is laid out into a
        // temporary box, at the origin, just to read the frames.
        Box b;
        place(QRectF(QPointF(0, 0), size), c, b);
        // The first child in stack order that has a baseline answers, which in a vstack is the
        // topmost text. Its baseline counts from its own top, hence the added frame position.
        for (size_t i = 0; i < children.size(); ++i) {
            if (auto bl = children[i].get()->firstBaseline(b.children[i].frame.size(), c))
                return b.children[i].frame.top() + *bl;
        }
        return std::nullopt;
    }
};

// Views on top of one another, later ones drawn over earlier ones. They are all offered the full
// proposal, and the stack takes the largest width and the largest height, possibly from different
// children: 100 by 20 and 30 by 60 make 100 by 60.
struct ZStackElement final : Element {
    Alignment alignment;
    std::vector<View> children;

    QSizeF measure(const Proposal& p, const Context& c) const override
    {
        QSizeF s(0, 0);
        for (const View& v : children)
            s = s.expandedTo(v.get()->measure(p, c));
        return s;
    }
    void place(const QRectF& frame, const Context& c, Box& box) const override
    {
        box.frame = frame;
        box.element = this;
        box.children.resize(children.size());
        for (size_t i = 0; i < children.size(); ++i) {
            const QSizeF s = children[i].get()->measure(Proposal{frame.width(), frame.height()}, c);
            const QPointF at(frame.left() + alignOffset(alignment.h, frame.width() - s.width()),
                             frame.top() + alignOffset(alignment.v, frame.height() - s.height()));
            children[i].get()->place(QRectF(at, s), c, box.children[i]);
        }
    }
    bool flexible(Axis a) const override
    {
        return std::any_of(children.begin(), children.end(), [&](const View& v) { return v.get()->flexible(a); });
    }
};

struct PaddingElement final : Element {
    View child;
    Edges edges;
    // Takes the edges off the proposed sides. A side without a proposal stays open, so the child
    // still gives its ideal length there. The floor at zero matters in tight spaces: 10 points
    // offered with 8 on either side leave the child 0, and the padded view comes out 16 wide.
    Proposal inner(const Proposal& p) const
    {
        Proposal q;
        if (p.width)
            q.width = std::max(0.0, *p.width - edges.leading - edges.trailing);
        if (p.height)
            q.height = std::max(0.0, *p.height - edges.top - edges.bottom);
        return q;
    }
    QSizeF measure(const Proposal& p, const Context& c) const override
    {
        const QSizeF s = child.get()->measure(inner(p), c);
        return QSizeF(s.width() + edges.leading + edges.trailing, s.height() + edges.top + edges.bottom);
    }
    void place(const QRectF& frame, const Context& c, Box& box) const override
    {
        box.frame = frame;
        box.element = this;
        box.children.resize(1);
        // The child gets the size it asks for inside the edges, not the whole inner area; any
        // slack stays at the right and the bottom.
        const QSizeF s = child.get()->measure(inner(Proposal{frame.width(), frame.height()}), c);
        child.get()->place(QRectF(frame.left() + edges.leading, frame.top() + edges.top, s.width(), s.height()), c, box.children[0]);
    }
    bool flexible(Axis a) const override { return child.get()->flexible(a); }
    std::optional<double> firstBaseline(const QSizeF& size, const Context& c) const override
    {
        const QSizeF s = child.get()->measure(inner(Proposal{size.width(), size.height()}), c);
        // The child counts from its own top, which lies edges.top below the top of the padded
        // view.
        if (auto b = child.get()->firstBaseline(s, c))
            return *b + edges.top;
        return std::nullopt;
    }
};

// A frame with fixed or limited sides and the child aligned inside it. childProposal() decides
// what the child is offered, and side() then derives the frame's own length from the child's
// answer. A child that comes out larger than the frame is not cut; it overflows as the alignment
// directs.
struct FrameElement final : Element {
    View child;
    FrameSizing sizing;

    // A fixed side is proposed even when the parent proposed nothing. A side with limits but no
    // proposal stays open: the child gives its ideal length and side() applies the limits
    // afterwards.
    Proposal childProposal(const Proposal& p) const
    {
        Proposal q;
        if (sizing.width)
            q.width = sizing.width;
        else if (p.width)
            q.width = clampLen(*p.width, sizing.minWidth, sizing.maxWidth);
        if (sizing.height)
            q.height = sizing.height;
        else if (p.height)
            q.height = clampLen(*p.height, sizing.minHeight, sizing.maxHeight);
        return q;
    }
    // One side of the frame: a fixed length wins, and without limits the child's length is taken.
    // Take a child of 80 with an infinite maximum: offered 300 the frame fills 300, offered 50 it
    // stays at 80, because the child's length stands in for the missing minimum. With only a
    // minimum of 100 and 300 offered, a child of 80 gives 100 and a child of 120 gives 120.
    static double side(std::optional<double> fixed, std::optional<double> lo, std::optional<double> hi,
                       std::optional<double> proposed, double childLen)
    {
        if (fixed)
            return *fixed;
        if (!lo && !hi)
            return childLen;
        if (proposed) {
            // Between the limits the frame takes what it is offered; an unset limit is the child's.
            const double low = lo ? *lo : childLen;
            const double high = hi ? *hi : childLen;
            return std::max(low, std::min(high, *proposed));
        }
        // With nothing offered there is nothing to fill, so even an infinite maximum leaves the
        // frame at the child's length.
        return clampLen(childLen, lo, hi);
    }
    QSizeF measure(const Proposal& p, const Context& c) const override
    {
        const QSizeF s = child.get()->measure(childProposal(p), c);
        return QSizeF(side(sizing.width, sizing.minWidth, sizing.maxWidth, p.width, s.width()),
                      side(sizing.height, sizing.minHeight, sizing.maxHeight, p.height, s.height()));
    }
    void place(const QRectF& frame, const Context& c, Box& box) const override
    {
        box.frame = frame;
        box.element = this;
        box.children.resize(1);
        const QSizeF s = child.get()->measure(childProposal(Proposal{frame.width(), frame.height()}), c);
        const QPointF at(frame.left() + alignOffset(sizing.alignment.h, frame.width() - s.width()),
                         frame.top() + alignOffset(sizing.alignment.v, frame.height() - s.height()));
        child.get()->place(QRectF(at, s), c, box.children[0]);
    }
    // A fixed side does not stretch. With a maximum, only an infinite one makes the frame
    // flexible; a finite one makes a stack measure it in pass 1 at its ideal length, even around a
    // flexible child. Without a maximum the child decides.
    bool flexible(Axis a) const override
    {
        if (a == Axis::horizontal)
            return !sizing.width && (sizing.maxWidth ? std::isinf(*sizing.maxWidth) : child.get()->flexible(a));
        return !sizing.height && (sizing.maxHeight ? std::isinf(*sizing.maxHeight) : child.get()->flexible(a));
    }
    std::optional<double> firstBaseline(const QSizeF& size, const Context& c) const override
    {
        const QSizeF s = child.get()->measure(childProposal(Proposal{size.width(), size.height()}), c);
        // The same vertical offset that place() gives the child, so the reported baseline is where
        // the text is drawn.
        if (auto b = child.get()->firstBaseline(s, c))
            return *b + alignOffset(sizing.alignment.v, size.height() - s.height());
        return std::nullopt;
    }
};

// A child with a second view laid out in the child's frame, behind or in front of it.
struct LayeredElement final : Element {
    View child;
    View other;
    bool front = false;
    // The child alone decides the size, so adding a background or an overlay does not move
    // anything around it.
    QSizeF measure(const Proposal& p, const Context& c) const override { return child.get()->measure(p, c); }
    void place(const QRectF& frame, const Context& c, Box& box) const override
    {
        box.frame = frame;
        box.element = this;
        box.children.resize(2);
        // Box order is drawing order.
        Box& main = box.children[front ? 0 : 1];
        Box& second = box.children[front ? 1 : 0];
        child.get()->place(frame, c, main);
        // The second view is offered the child's frame but may answer with another size, and it is
        // centred either way: 10 points wide in a frame of 40, it starts at 15.
        const QSizeF s = other.get()->measure(Proposal{frame.width(), frame.height()}, c);
        other.get()->place(QRectF(frame.left() + (frame.width() - s.width()) / 2,
                                  frame.top() + (frame.height() - s.height()) / 2, s.width(), s.height()),
                           c, second);
    }
    bool flexible(Axis a) const override { return child.get()->flexible(a); }
    std::optional<double> firstBaseline(const QSizeF& size, const Context& c) const override
    {
        return child.get()->firstBaseline(size, c);
    }
};

struct ClipElement final : Element {
    View child;
    Shape shape;
    bool antialiased = true;
    QSizeF measure(const Proposal& p, const Context& c) const override { return child.get()->measure(p, c); }
    void place(const QRectF& frame, const Context& c, Box& box) const override
    {
        box.frame = frame;
        box.element = this;
        box.children.resize(1);
        child.get()->place(frame, c, box.children[0]);
    }
    void draw(QPainter& p, const Box& box, const Context& c) const override
    {
        if (!antialiased) {
            p.save();
            p.setClipPath(shape.path(box.frame), Qt::IntersectClip);
            drawChildren(p, box, c);
            p.restore();
            return;
        }
        // QPainter's clip paths are not antialiased: draw into a layer and cut it with the
        // antialiased outline instead.
        drawInLayer(p, box.frame, 0, [&](QPainter& lp) {
            drawChildren(lp, box, c);
            // Everything outside the outline is erased, its edge partly.
            QPainterPath outside;
            // The outline lies within the rectangle, so under odd-even filling its inside is
            // crossed twice and left out, and only the surroundings get painted. The 2-point
            // margin keeps the rectangle's own soft edge away from the frame.
            outside.setFillRule(Qt::OddEvenFill);
            outside.addRect(box.frame.adjusted(-2, -2, 2, 2));
            outside.addPath(shape.path(box.frame));
            // DestinationOut removes as much of the layer as the paint is opaque, so black serves
            // only as a full alpha. An edge pixel half covered by the surroundings keeps half of
            // its content.
            lp.setCompositionMode(QPainter::CompositionMode_DestinationOut);
            lp.setRenderHint(QPainter::Antialiasing);
            lp.fillPath(outside, Qt::black);
        });
    }
    bool flexible(Axis a) const override { return child.get()->flexible(a); }
};

// Changes nothing in the layout; it gives the child's frame a box with a name, for Box::find() and
// Box::findAll() to look up.
struct TagElement final : Element {
    View child;
    QString name;
    QSizeF measure(const Proposal& p, const Context& c) const override { return child.get()->measure(p, c); }
    void place(const QRectF& frame, const Context& c, Box& box) const override
    {
        box.frame = frame;
        box.element = this;
        box.children.resize(1);
        child.get()->place(frame, c, box.children[0]);
    }
    bool flexible(Axis a) const override { return child.get()->flexible(a); }
    std::optional<double> firstBaseline(const QSizeF& size, const Context& c) const override
    {
        return child.get()->firstBaseline(size, c);
    }
    QString tagName() const override { return name; }
    // Passed on so that a tagged spacer still counts as a spacer in a stack.
    std::optional<double> spacerLength() const override { return child.get()->spacerLength(); }
};

// Measures the child with an empty proposal whatever the parent offers, so that a text, for
// instance, keeps one line per paragraph instead of wrapping.
struct FixedSizeElement final : Element {
    View child;
    QSizeF measure(const Proposal&, const Context& c) const override { return child.get()->measure({}, c); }
    void place(const QRectF& frame, const Context& c, Box& box) const override
    {
        box.frame = frame;
        box.element = this;
        box.children.resize(1);
        // The ideal size again, from the frame's top-left corner: a smaller frame is overflowed
        // rather than obeyed.
        child.get()->place(QRectF(frame.topLeft(), child.get()->measure({}, c)), c, box.children[0]);
    }
    std::optional<double> firstBaseline(const QSizeF& size, const Context& c) const override
    {
        return child.get()->firstBaseline(size, c);
    }
};

// A view that scrolls vertically. The child is offered the width but no height, so it takes its
// ideal height, and place() moves it up by the current offset. The state is shared with the
// caller, so the position lasts across rebuilt trees when the same state is handed in again.
struct ScrollElement final : Element {
    View child;
    std::shared_ptr<ScrollState> state;
    QColor indicator;

    QSizeF measure(const Proposal& p, const Context& c) const override
    {
        const QSizeF s = child.get()->measure(Proposal{p.width, std::nullopt}, c);
        return QSizeF(p.width.value_or(s.width()), p.height.value_or(s.height()));
    }
    void place(const QRectF& frame, const Context& c, Box& box) const override
    {
        box.frame = frame;
        box.element = this;
        box.children.resize(1);
        const QSizeF s = child.get()->measure(Proposal{frame.width(), std::nullopt}, c);
        // Placing also updates the shared state: 500 points of content in a frame of 200 can
        // scroll by 300. The limit is computed first and the offset clamped to it before use, so
        // content that has become shorter is not left scrolled past its end.
        state->maxOffset = std::max(0.0, s.height() - frame.height());
        state->offset = std::clamp(state->offset, 0.0, state->maxOffset);
        child.get()->place(QRectF(frame.left(), frame.top() - state->offset, s.width(), s.height()), c, box.children[0]);
    }
    void draw(QPainter& p, const Box& box, const Context& c) const override
    {
        p.save();
        p.setClipRect(box.frame, Qt::IntersectClip);
        drawChildren(p, box, c);
        p.restore();
        // Content that fits needs no indicator, and the division by maxOffset below depends on
        // this return.
        if (state->maxOffset <= 0)
            return;
        // An overlay indicator along the trailing edge, as long as the visible share.
        const QRectF f = box.frame;
        // For a frame of 200 and a maxOffset of 300 the content is 500, so the indicator is 200 ×
        // 200 / 500 = 80 long and has 120 to travel; an offset of 150 puts it 60 below the top.
        // The minimum of 24 keeps it visible on very long content.
        const double content = f.height() + state->maxOffset;
        const double len = std::max(24.0, f.height() * f.height() / content);
        const double y = f.top() + (f.height() - len) * (state->offset / state->maxOffset);
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(indicator);
        // Three points wide and two from the right edge, with two trimmed off either end; the
        // radius is half the width, which makes the ends round.
        p.drawRoundedRect(QRectF(f.right() - 5, y + 2, 3, len - 4), 1.5, 1.5);
        p.restore();
    }
    // Any height will do, since the content scrolls within it; the width is up to the content.
    bool flexible(Axis a) const override { return a == Axis::vertical || child.get()->flexible(a); }
};

struct CustomElement final : Element {
    std::function<void(QPainter&, const QSizeF&)> painter;
    QSizeF measure(const Proposal& p, const Context&) const override { return orZero(p); }
    void draw(QPainter& p, const Box& box, const Context&) const override
    {
        p.save();
        // The callback draws from (0, 0) to the given size. Saving and restoring keeps its pen,
        // clip and transform from reaching the views drawn after it.
        p.translate(box.frame.topLeft());
        painter(p, box.frame.size());
        p.restore();
    }
    bool flexible(Axis) const override { return true; }
};

template <typename E>
std::shared_ptr<E> make()
{
    return std::make_shared<E>();
}

} // namespace

// --- Element defaults

void Element::place(const QRectF& frame, const Context&, Box& box) const
{
    // Enough for a leaf, which has no child boxes. An override has to set the element as well,
    // since drawChildren() calls through it without a test.
    box.frame = frame;
    box.element = this;
}

void Element::draw(QPainter& p, const Box& box, const Context& c) const
{
    drawChildren(p, box, c);
}

void Element::drawChildren(QPainter& p, const Box& box, const Context& c)
{
    for (const Box& child : box.children)
        child.element->draw(p, child, c);
}

// --- Leaves

QSizeF TextElement::measure(const Proposal& p, const Context& c) const
{
    // Without a proposed width the text gets an unlimited one. The proposed height is ignored: a
    // text too long for it comes out taller than offered and is not cut.
    return c.text->measure(string, style, p.width.value_or(infinity)).size;
}

void TextElement::draw(QPainter& p, const Box& box, const Context& c) const
{
    // The frame can be narrower than the width the text was wrapped at, because measure() returned
    // its widest line; the engine has to break the lines alike at both widths.
    c.text->draw(p, string, style, box.frame, color);
}

std::optional<double> TextElement::firstBaseline(const QSizeF& size, const Context& c) const
{
    return c.text->measure(string, style, size.width()).firstBaseline;
}

// Symbols sit on the text baseline like a capital letter, a little wider and taller.
QSizeF SymbolElement::measure(const Proposal&, const Context&) const
{
    // The proposal is ignored: a symbol of 20 points is 23 by 23 wherever it stands.
    return QSizeF(pointSize * 1.15, pointSize * 1.15);
}

void SymbolElement::draw(QPainter& p, const Box& box, const Context&) const
{
    Symbols::draw(p, name, box.frame, color);
}

std::optional<double> SymbolElement::firstBaseline(const QSizeF& size, const Context&) const
{
    // The rest hangs below the baseline: at a height of 23, the baseline is 18.63 from the top.
    return size.height() * 0.81;
}

QSizeF ShapeElement::measure(const Proposal& p, const Context&) const
{
    // A shape fills what it is offered; the 10 points serve only an axis without a proposal, as
    // when a stack asks for an ideal length.
    return QSizeF(p.width.value_or(10), p.height.value_or(10));
}

void ShapeElement::draw(QPainter& p, const Box& box, const Context&) const
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // One element paints one thing: a positive stroke width goes before a gradient, and a gradient
    // before the plain colour.
    if (strokeWidth > 0) {
        QPen pen(color, strokeWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        if (shape.insettable()) {
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            // Moved in by half its width, the stroke has its outer edge on the frame: a 2-point
            // line is centred 1 point inside and covers the outermost 2 points.
            p.drawPath(shape.inset(box.frame, strokeWidth / 2));
        } else {
            // A centred stroke twice as wide, with its outer half cut away.
            pen.setWidthF(strokeWidth * 2);
            p.setClipPath(shape.path(box.frame), Qt::IntersectClip);
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            p.drawPath(shape.path(box.frame));
        }
    } else if (gradient) {
        // Positions are mapped on a copy, because the element may be drawn again in another frame.
        // A stop at (0.5, 1) in a frame of 200 by 100 at the origin lands on (100, 100).
        QLinearGradient g = *gradient;
        const QRectF f = box.frame;
        g.setStart(f.left() + gradient->start().x() * f.width(), f.top() + gradient->start().y() * f.height());
        g.setFinalStop(f.left() + gradient->finalStop().x() * f.width(), f.top() + gradient->finalStop().y() * f.height());
        p.fillPath(shape.path(box.frame), g);
    } else if (color.alpha() > 0) {
        p.fillPath(shape.path(box.frame), color);
    }
    p.restore();
}

// --- Effects

QSizeF EffectElement::measure(const Proposal& p, const Context& c) const
{
    // Effects change only the drawing: the child is measured and placed as if the effect were not
    // there, so its neighbours stay put when it is scaled, shifted or blurred.
    return child.get()->measure(p, c);
}

void EffectElement::place(const QRectF& frame, const Context& c, Box& box) const
{
    box.frame = frame;
    box.element = this;
    box.children.resize(1);
    child.get()->place(frame, c, box.children[0]);
}

void EffectElement::draw(QPainter& p, const Box& box, const Context& c) const
{
    if (opacity <= 0)
        return;
    p.save();
    // Applied outside the scaling below, so the offset is not multiplied by it: a dx of 10 moves
    // the view by 10 at any scaleX.
    p.translate(dx, dy);
    if (scaleX != 1 || scaleY != 1) {
        // Moving the anchor to the origin, scaling and moving back keeps the anchor point still.
        // For a frame from 100 to 200 scaled by 2 about its middle, a is 150 and the edges land on
        // 50 and 250.
        const QPointF a(box.frame.left() + anchor.x * box.frame.width(), box.frame.top() + anchor.y * box.frame.height());
        p.translate(a);
        p.scale(scaleX, scaleY);
        p.translate(-a);
    }
    // Fading overlapping views one by one would let the lower show through the upper, so a child
    // box with several children of its own is drawn into a layer and faded as a whole. With one or
    // none, the painter's opacity does the job and the layer is spared. `overflow` enlarges the
    // layer for drawing that reaches past the frame.
    if (blur > 0 || (opacity < 1 && box.children[0].children.size() > 1)) {
        // Group opacity and blur need the children flattened first.
        drawInLayer(p, box.frame.adjusted(-overflow, -overflow, overflow, overflow), blur,
                    [&](QPainter& lp) { drawChildren(lp, box, c); }, opacity);
    } else {
        // Multiplied, not set, so that nested opacities combine: 0.5 inside 0.5 draws at 0.25.
        p.setOpacity(p.opacity() * opacity);
        drawChildren(p, box, c);
    }
    p.restore();
}

bool EffectElement::flexible(Axis a) const
{
    return child.get()->flexible(a);
}

std::optional<double> EffectElement::firstBaseline(const QSizeF& size, const Context& c) const
{
    return child.get()->firstBaseline(size, c);
}

// --- View modifiers

View View::padding(Edges e) const
{
    // A modifier leaves this view as it is and returns a new one around it, so the order of calls
    // matters: padding and then background puts the background behind the padding too, while the
    // reverse leaves the padding outside it.
    auto p = make<PaddingElement>();
    p->child = *this;
    p->edges = e;
    return View(p);
}

View View::frame(FrameSizing sizing) const
{
    auto f = make<FrameElement>();
    f->child = *this;
    f->sizing = sizing;
    return View(f);
}

View View::frame(double width, double height, Alignment a) const
{
    // Fixed sides make the frame keep this size whatever it is offered, and a stack treats it as
    // inflexible on both axes.
    FrameSizing s;
    s.width = width;
    s.height = height;
    s.alignment = a;
    return frame(s);
}

View View::background(View behind) const
{
    auto l = make<LayeredElement>();
    l->child = *this;
    l->other = std::move(behind);
    l->front = false;
    return View(l);
}

View View::overlay(View front) const
{
    auto l = make<LayeredElement>();
    l->child = *this;
    l->other = std::move(front);
    l->front = true;
    return View(l);
}

View View::clip(Shape shape, bool antialiased) const
{
    auto e = make<ClipElement>();
    e->child = *this;
    e->shape = std::move(shape);
    e->antialiased = antialiased;
    return View(e);
}

namespace {
// Chained effects nest, the last call outermost, and do not merge into one element. An offset of
// 10 followed by a scale of 2 therefore moves the view by 20, while in the other order it moves by
// 10.
std::shared_ptr<EffectElement> effect(const View& v)
{
    auto e = std::make_shared<EffectElement>();
    e->child = v;
    return e;
}
}

View View::opacity(double value) const
{
    auto e = effect(*this);
    e->opacity = value;
    return View(e);
}

View View::scale(double sx, double sy, UnitPoint anchor) const
{
    auto e = effect(*this);
    e->scaleX = sx;
    e->scaleY = sy;
    e->anchor = anchor;
    return View(e);
}

View View::blur(double radius) const
{
    auto e = effect(*this);
    e->blur = radius;
    return View(e);
}

View View::offset(double dx, double dy) const
{
    auto e = effect(*this);
    e->dx = dx;
    e->dy = dy;
    return View(e);
}

View View::fixedSize() const
{
    auto f = make<FixedSizeElement>();
    f->child = *this;
    return View(f);
}

View View::tag(QString name) const
{
    auto t = make<TagElement>();
    t->child = *this;
    t->name = std::move(name);
    return View(t);
}

// --- Building blocks

View vstack(HAlign alignment, double spacing, std::vector<View> children)
{
    auto s = make<StackElement>();
    s->axis = Axis::vertical;
    s->hAlign = alignment;
    s->spacing = spacing;
    s->children = std::move(children);
    return View(s);
}

View hstack(VAlign alignment, double spacing, std::vector<View> children)
{
    auto s = make<StackElement>();
    s->axis = Axis::horizontal;
    s->vAlign = alignment;
    s->spacing = spacing;
    s->children = std::move(children);
    return View(s);
}

View zstack(Alignment alignment, std::vector<View> children)
{
    auto z = make<ZStackElement>();
    z->alignment = alignment;
    z->children = std::move(children);
    return View(z);
}

View spacer(double minLength)
{
    auto s = make<SpacerElement>();
    s->minLength = minLength;
    return View(s);
}

View text(QString string, TextStyle style, QColor color)
{
    auto t = make<TextElement>();
    // Converted once here, because the system text engine lays out the string as given without
    // looking at upperCase; measuring and drawing then use the same text.
    t->string = style.upperCase ? string.toUpper() : std::move(string);
    t->style = style;
    t->color = color;
    return View(t);
}

View symbol(QString name, double pointSize, QColor color)
{
    auto s = make<SymbolElement>();
    s->name = std::move(name);
    s->pointSize = pointSize;
    s->color = color;
    return View(s);
}

View fill(Shape shape, QColor color)
{
    auto s = make<ShapeElement>();
    s->shape = std::move(shape);
    s->color = color;
    return View(s);
}

// The gradient's start and final stop are fractions of the shape's frame, from (0, 0) at the top
// left to (1, 1) at the bottom right, so one gradient suits any size.
View fill(Shape shape, QLinearGradient gradient)
{
    auto s = make<ShapeElement>();
    s->shape = std::move(shape);
    s->gradient = std::move(gradient);
    return View(s);
}

View color(QColor c)
{
    return fill(Shape::rect(), c);
}

View strokeBorder(Shape shape, QColor color, double lineWidth)
{
    auto s = make<ShapeElement>();
    s->shape = std::move(shape);
    s->color = color;
    // Has to be above zero, since ShapeElement::draw() tells a stroke from a fill by it.
    s->strokeWidth = lineWidth;
    return View(s);
}

View scroll(View content, std::shared_ptr<ScrollState> state, QColor indicator)
{
    auto s = make<ScrollElement>();
    s->child = std::move(content);
    // place() and draw() use the state without a test, so there has to be one. A state made here
    // starts afresh with every call; to keep the scroll position, the caller passes its own.
    s->state = state ? std::move(state) : std::make_shared<ScrollState>();
    s->indicator = indicator;
    return View(s);
}

View custom(std::function<void(QPainter&, const QSizeF&)> paint)
{
    auto e = make<CustomElement>();
    e->painter = std::move(paint);
    return View(e);
}

View empty()
{
    return View(make<EmptyElement>());
}

// --- Layout

const Box* Box::find(const QString& tag) const
{
    // A box is tested before its children and the children in order, so with a repeated tag the
    // outermost or earliest box is found. The result points into this tree and is valid only as
    // long as the tree is.
    if (element && element->tagName() == tag)
        return this;
    for (const Box& c : children) {
        if (const Box* b = c.find(tag))
            return b;
    }
    return nullptr;
}

std::vector<const Box*> Box::findAll(const QString& tag) const
{
    std::vector<const Box*> out;
    // A std::function, because the lambda has to call itself by name. It visits boxes in the same
    // order as find(), so the first entry is the box find() would return.
    std::function<void(const Box&)> walk = [&](const Box& b) {
        if (b.element && b.element->tagName() == tag)
            out.push_back(&b);
        for (const Box& c : b.children)
            walk(c);
    };
    walk(*this);
    return out;
}

Layout layout(const View& root, const QSizeF& size, const Context& context)
{
    Layout l;
    // The boxes hold bare pointers to elements, so the layout keeps the view that those elements
    // belong to.
    l.root = root;
    // The root may answer with another size than it was offered and is then centred: 80 wide in
    // 100 it starts at 10, and 120 wide in 100 it starts at -10 and overflows both sides equally.
    const QSizeF s = root.get()->measure(Proposal{size.width(), size.height()}, context);
    root.get()->place(QRectF((size.width() - s.width()) / 2, (size.height() - s.height()) / 2, s.width(), s.height()),
                      context, l.box);
    return l;
}

QSizeF measure(const View& root, Proposal proposal, const Context& context)
{
    return root.get()->measure(proposal, context);
}

void paint(QPainter& painter, const Layout& layout, const Context& context)
{
    // A layout whose root was not placed draws nothing. Frames are in the painter's coordinates,
    // so translating the painter beforehand moves the whole view.
    if (layout.box.element)
        layout.box.element->draw(painter, layout.box, context);
}

} // namespace view

#include "capture/AX.h"

#include "base/Graphemes.h"
#include "base/Log.h"

#include <QCoreApplication>
#include <charconv>
#include <deque>

namespace {

// Seconds one message may wait: the reader's own elements, and the wake-up request.
constexpr double readTimeout = 0.4;
constexpr double wakeTimeout = 0.3;
// Bounds of the walks and of the font probe.
constexpr int findLimit = 300;
constexpr int ancestorLimit = 40;
constexpr qint64 fontProbeLength = 200;
// A character's box is its line, about 1.2 font sizes tall: one under this share of the size
// reported says the size on screen is another (a PDF page shown at 57 %: 9 pixels for 16).
constexpr double maxBoxRatio = 0.6;
// Range extents cost the application a box per character: a selection longer than this is
// measured by a few boxes.
constexpr qint64 boundsLimit = 200;
// Bounds of what one read gathers beyond the focused element: a combo box's inner field, the
// objects behind embedded-object characters (web pages), neighbouring paragraphs (office).
constexpr int descendantLimit = 50;
constexpr int embeddedDepthLimit = 6;
constexpr int embeddedLimit = 400;
constexpr int paragraphLimit = 100;
// The character a text uses in place of each object embedded in it.
constexpr char16_t embeddedObject = 0xFFFC;

qint32 ownPid()
{
    return qint32(QCoreApplication::applicationPid());
}

}

AX::AX(AccessibilityApi& api, Screens& screens, Clock& clock, Log& log)
    : api_(api), screens_(screens), clock_(clock), log_(log)
{
}

// Gives a read that is not already under one a deadline of its own, for as long as it runs.
class AX::DeadlineScope {
public:
    explicit DeadlineScope(AX& ax) : ax_(ax), owner_(!ax.deadline_)
    {
        if (owner_)
            ax_.deadline_ = ax_.clock_.now() + readDeadline;
    }
    ~DeadlineScope()
    {
        if (owner_)
            ax_.deadline_.reset();
    }

private:
    AX& ax_;
    bool owner_;
};

bool AX::late() const
{
    return deadline_ && clock_.now() >= *deadline_;
}

bool AX::trusted()
{
    return api_.trusted();
}

void AX::askTrust()
{
    api_.askTrust();
}

AXElement AX::parent(const AXElement& element)
{
    return ask(element, &AccessibilityApi::parent);
}

QString AX::logName(const AXElement& element, AXRole role)
{
    const QString known = axRoleName(role);
    return known.isEmpty() && role != AXRole::none ? ask(element, &AccessibilityApi::roleName) : known;
}

AXElement AX::focused(qint32 pid)
{
    if (late() || pid == ownPid())
        return {};
    api_.setTimeout(readTimeout);
    return api_.focusedElement(pid);
}

std::optional<AXRole> AX::focusedRole(qint32 pid)
{
    if (pid == ownPid() || !trusted())
        return std::nullopt;
    const AXElement el = focused(pid);
    if (!el)
        return std::nullopt;
    return ask(el, &AccessibilityApi::role);
}

std::optional<AXRange> AX::focusedSelection(qint32 pid)
{
    return ask(focused(pid), &AccessibilityApi::selectedRange);
}

QCoro::Task<std::optional<Selection>> AX::read(qint32 pid)
{
    // Our own windows are on the bus too; a synchronous call about ourselves would wait for ourselves.
    if (pid == ownPid())
        co_return std::nullopt;
    // The caller's turn ends first: a press is answered from the loop, never inside it.
    co_await clock_.sleep(Clock::Ms(0));
    const Clock::TimePoint until = clock_.now() + readDeadline;
    api_.setTimeout(readTimeout);
    // Just after our hot key gave the keyboard back the provider may wait for the focus to return.
    const AXElement el = co_await api_.focusedElementSoon(pid, until);
    deadline_ = until; // another read may have run meanwhile
    refusal_ = Refusal::none;
    std::optional<Selection> result = readFocused(pid, el);
    // A text field that says for itself it has nothing selected: what PRIMARY or a copy would give
    // is older than that (the text a replace took away, a selection the user undid).
    if (!result && refusal_ == Refusal::none && el && !late() && nothingSelected(el)) {
        refusal_ = Refusal::nothingSelected;
        log_.write(QStringLiteral("refused=nothing-selected"));
    }
    deadline_.reset();
    co_return result;
}

std::optional<Selection> AX::readFocused(qint32 pid, const AXElement& el)
{
    const AXRole focusedRoleKind = ask(el, &AccessibilityApi::role);
    const QString focusedRoleName = logName(el, focusedRoleKind);
    log_.write(QStringLiteral("focused=") + (focusedRoleName.isEmpty() ? QStringLiteral("nil") : focusedRoleName));
    if (el) {
        // Nothing typed as a secret may leave the machine, not even through a fallback.
        if (holdsSecret(el)) {
            refusal_ = Refusal::secret;
            log_.write(QStringLiteral("refused=secret"));
            return std::nullopt;
        }
        if (auto s = read(el))
            return s;
        // Qt marks a combo box focused together with its line edit, and the search meets the box first.
        if (!ask(el, &AccessibilityApi::selectedRange))
            if (const AXElement inner = focusedTextDescendant(el)) {
                if (auto s = read(inner))
                    return s;
            }
    }
    if (late())
        return std::nullopt;
    const AXElement app = api_.application(pid);
    const AXElement window = ask(app, &AccessibilityApi::focusedWindow);
    if (!window)
        return std::nullopt;
    const AXElement web = find(AXRole::webArea, window);
    if (!web)
        return std::nullopt;
    return read(web);
}

AXElement AX::focusedTextDescendant(const AXElement& root)
{
    std::deque<AXElement> queue;
    const auto enqueueChildren = [&](const AXElement& of) {
        for (AXElement& c : ask(of, &AccessibilityApi::children))
            if (c)
                queue.push_back(std::move(c));
    };
    enqueueChildren(root);
    for (int examined = 0; !queue.empty() && examined < descendantLimit && !late(); ++examined) {
        AXElement el = std::move(queue.front());
        queue.pop_front();
        if (ask(el, &AccessibilityApi::hasFocus) && ask(el, &AccessibilityApi::selectedRange))
            return el;
        enqueueChildren(el);
    }
    return {};
}

bool AX::masked(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    for (const QChar c : t)
        if (c != u'\u2022' && c != u'\u25CF' && c != u'\u2217' && c != u'*' && !c.isSpace())
            return false;
    return true;
}

bool AX::secret(const AXElement& el)
{
    if (ask(el, &AccessibilityApi::role) == AXRole::secureTextField)
        return true;
    const std::optional<AXRange> range = ask(el, &AccessibilityApi::selectedRange);
    return range && range->length > 0 && masked(ask(el, &AccessibilityApi::selectedText).value_or(QString()));
}

bool AX::holdsSecret(const AXElement& focusedEl)
{
    if (secret(focusedEl))
        return true;
    // WebKitGTK reports the focus on a container while the password field inside holds it.
    if (ask(focusedEl, &AccessibilityApi::selectedRange))
        return false;
    std::deque<AXElement> queue{focusedEl};
    for (int examined = 0; !queue.empty() && examined < descendantLimit && !late(); ++examined) {
        const AXElement el = std::move(queue.front());
        queue.pop_front();
        if (examined > 0 && ask(el, &AccessibilityApi::hasFocus) && secret(el))
            return true;
        for (AXElement& c : ask(el, &AccessibilityApi::children))
            if (c)
                queue.push_back(std::move(c));
    }
    return false;
}

bool AX::nothingSelected(const AXElement& focusedEl)
{
    // Only a focus the application reports now, not one remembered from before our key's grab.
    if (!ask(focusedEl, &AccessibilityApi::hasFocus))
        return false;
    AXElement el = focusedEl;
    std::optional<AXRange> range = ask(el, &AccessibilityApi::selectedRange);
    if (!range) {
        el = focusedTextDescendant(focusedEl);
        range = ask(el, &AccessibilityApi::selectedRange);
    }
    if (!range || range->length > 0 || !editable(el, ask(el, &AccessibilityApi::role)))
        return false;
    // A container of paragraphs (a web page's editable section) may hold its selection in a child.
    for (const AXElement& c : ask(el, &AccessibilityApi::children))
        if (ask(c, &AccessibilityApi::selectedRange))
            return false;
    // An office paragraph holding the caret may sit just past a selection of its neighbours.
    if (ask(el, &AccessibilityApi::isParagraph))
        for (const AXElement& n : {ask(el, &AccessibilityApi::previousSibling), ask(el, &AccessibilityApi::nextSibling)})
            if (const std::optional<AXRange> r = ask(n, &AccessibilityApi::selectedRange); r && r->length > 0)
                return false;
    return true;
}

std::optional<QRectF> AX::boundsOf(const AXElement& el, const AXRange& range, std::optional<QRectF>* firstBox,
                                   std::optional<double>* pitch)
{
    const auto box = [&](qint64 at) { return ask(el, &AccessibilityApi::bounds, AXRange{at, 1}); };
    const std::optional<AXRange> line =
        pitch || range.length > boundsLimit ? ask(el, &AccessibilityApi::lineAt, range.location) : std::nullopt;
    std::optional<QRectF> first;
    std::optional<QRectF> secondLineStart; // asked once, for the pitch or the long selection's margin
    bool firstAsked = false;
    const auto firstOf = [&] {
        if (!firstAsked) {
            first = box(range.location);
            firstAsked = true;
            if (firstBox)
                *firstBox = first;
        }
        return first;
    };
    // The text's own line pitch, from the selection's first character to the first one of the
    // next line, where the selection reaches it: the card's text then keeps it.
    if (pitch && line && line->length > 0) {
        const qint64 next = line->location + line->length;
        if (next > range.location && next < range.location + range.length) {
            const std::optional<QRectF> top = firstOf();
            secondLineStart = box(next);
            if (top && secondLineStart && top->height() > 0) {
                const double p = secondLineStart->top() - top->top();
                // A wrapped line's box may be the view's, not the next line's: a plausible pitch only.
                if (p >= top->height() * 0.8 && p <= top->height() * 3)
                    *pitch = p;
            }
        }
    }
    if (range.length <= boundsLimit)
        return ask(el, &AccessibilityApi::bounds, range);
    // A range's box costs the application a box per character. A few boxes make the whole
    // selection's: its first line's top and start, its last line's bottom, and, across more than
    // one line, the start of the second (the paragraph's margin) and the text object's edge
    // (where its lines wrap, which the widest line reaches).
    const qint64 lastAt = range.location + range.length - 1;
    firstOf();
    const std::optional<QRectF> last = box(lastAt);
    if (!first || !last)
        return first ? first : last;
    QRectF r = first->united(*last);
    if (last->top() < first->bottom() - 1)
        return r; // one line
    std::optional<QRectF> secondStart;
    if (line)
        if (const qint64 second = line->location + line->length; second > range.location && second < lastAt)
            secondStart = secondLineStart ? secondLineStart : box(second);
    // A frame that does not hold the selection's ends is not where the text is (GTK 4's can be off).
    std::optional<QRectF> f = ask(el, &AccessibilityApi::frame);
    if (f && !f->adjusted(-2, -2, 2, 2).contains(r))
        f.reset();
    if (secondStart)
        r.setLeft(std::min(r.left(), secondStart->left()));
    else if (f && f->left() < r.right())
        r.setLeft(std::min(r.left(), f->left()));
    if (f && f->right() > r.left())
        r.setRight(std::max(r.right(), f->right()));
    return r;
}

std::optional<double> AX::fontOf(const AXElement& el, const AXRange& range, std::optional<QRectF> firstBox)
{
    const AXRange probe{range.location, std::min(range.length, fontProbeLength)};
    const std::optional<double> reported = ask(el, &AccessibilityApi::fontSize, probe);
    if (!reported || !(*reported > 0))
        return reported;
    // A PDF reader reports the document's size while it shows the page zoomed: its character
    // boxes, the size on screen, disagree.
    const std::optional<QRectF> box = firstBox ? firstBox : ask(el, &AccessibilityApi::bounds, AXRange{range.location, 1});
    if (!box || box->height() <= 2)
        return reported;
    // Only boxes far smaller than the size: a line taller than its font is common (spacing, a
    // window on a screen of another pixel ratio than the application's scale).
    if (box->height() < maxBoxRatio * *reported)
        return box->height();
    return reported;
}

namespace {

std::optional<QRectF> unite(const std::optional<QRectF>& a, const std::optional<QRectF>& b)
{
    if (!a)
        return b;
    if (!b)
        return a;
    return a->united(*b);
}

// Bounds that say nothing: the document of a web page answers (0, 0, 0, 0).
std::optional<QRectF> usable(const std::optional<QRectF>& r)
{
    if (r && r->width() > 0 && r->height() > 0)
        return r;
    return std::nullopt;
}

bool isInline(AXRole role)
{
    return role == AXRole::link || role == AXRole::image;
}

}

AX::Part AX::selectedPart(const AXElement& el, int depth, int& budget, bool measure)
{
    Part part;
    const std::optional<AXRange> range = ask(el, &AccessibilityApi::selectedRange);
    if (!range || range->length <= 0)
        return part;
    const std::optional<QString> text = ask(el, &AccessibilityApi::selectedText);
    if (!text)
        return part;
    if (measure)
        part.bounds = usable(boundsOf(el, *range));
    if (text->contains(QChar(embeddedObject))) {
        Part inner = expandEmbedded(el, *text, *range, depth, budget, measure);
        part.text = inner.text;
        part.whole = inner.whole;
        part.bounds = part.bounds ? part.bounds : inner.bounds;
        part.font = inner.font;
    } else {
        part.text = *text;
    }
    if (!part.font)
        part.font = fontOf(el, *range);
    return part;
}

AX::Part AX::expandEmbedded(const AXElement& el, const QString& text, const AXRange& range, int depth, int& budget,
                            bool measure)
{
    // Each embedded-object character stands for one object, in order: a paragraph of a page, a
    // link inside a paragraph. Block objects go on lines of their own.
    Part out;
    const std::optional<std::vector<AXElement>> objects = ask(el, &AccessibilityApi::embeddedObjects, range);
    const qsizetype objectCount = text.count(QChar(embeddedObject));
    size_t next = 0;
    bool breakBefore = false;
    for (const QChar c : text) {
        if (c != QChar(embeddedObject)) {
            if (breakBefore && !c.isSpace())
                out.text += u'\n';
            breakBefore = breakBefore && c.isSpace();
            if (!(c == u'\n' && out.text.endsWith(u'\n')))
                out.text += c;
            continue;
        }
        const AXElement child = objects && next < objects->size() ? (*objects)[next] : AXElement();
        ++next;
        if (!child || depth >= embeddedDepthLimit || --budget < 0 || late()) {
            out.whole = false;
            continue;
        }
        // The objects holding the selection's first characters and its last one place the card;
        // measuring those between would cost a box per object.
        const bool last = qsizetype(next) == objectCount;
        Part inner = selectedPart(child, depth + 1, budget, measure && (out.text.size() < boundsLimit || last));
        out.whole = out.whole && inner.whole;
        if (inner.text.isEmpty())
            continue;
        const bool block = !isInline(ask(child, &AccessibilityApi::role));
        if ((block || breakBefore) && !out.text.isEmpty() && !out.text.endsWith(u'\n'))
            out.text += u'\n';
        out.text += inner.text;
        breakBefore = block;
        out.bounds = unite(out.bounds, inner.bounds);
        if (!out.font)
            out.font = inner.font;
    }
    return out;
}

AX::Part AX::paragraphRun(const AXElement& el, const AXRange& range, Part own)
{
    // An office document exposes each paragraph as an object of its own, each reporting only its
    // own part of a selection that spans several: gather the neighbours that hold the rest.
    const auto count = [this](const AXElement& p) { return ask(p, &AccessibilityApi::characterCount); };
    struct Piece {
        QString text;
        std::optional<QRectF> bounds;
    };
    const auto selection = [this](const AXElement& p) -> std::optional<std::pair<AXRange, Piece>> {
        const std::optional<AXRange> r = ask(p, &AccessibilityApi::selectedRange);
        if (!r)
            return std::nullopt;
        Piece piece;
        if (r->length > 0) {
            piece.text = ask(p, &AccessibilityApi::selectedText).value_or(QString());
            piece.bounds = usable(boundsOf(p, *r));
        }
        return std::pair{*r, piece};
    };
    const std::optional<qint64> ownCount = count(el);
    QStringList before, after;
    std::optional<QRectF> bounds = own.bounds;
    bool whole = own.whole;
    int budget = paragraphLimit;

    // Backwards while the run so far starts at the start of its first paragraph.
    bool touches = range.location == 0;
    AXElement current = el;
    while (touches) {
        const AXElement prev = ask(current, &AccessibilityApi::previousSibling);
        const auto sel = prev && --budget >= 0 ? selection(prev) : std::nullopt;
        const std::optional<qint64> n = sel ? count(prev) : std::nullopt;
        if (!sel || !n) {
            whole = false; // the selection may go on where we cannot see
            break;
        }
        // It holds part of this selection only if its selection reaches its end (an empty one is passed over).
        const bool reachesEnd = sel->first.location + sel->first.length == *n && (sel->first.length > 0 || *n == 0);
        if (!reachesEnd)
            break;
        before.prepend(sel->second.text);
        bounds = unite(bounds, sel->second.bounds);
        touches = sel->first.location == 0;
        current = prev;
    }
    // Forwards while the run so far ends at the end of its last paragraph.
    touches = ownCount && range.location + range.length == *ownCount;
    current = el;
    while (touches) {
        const AXElement next = ask(current, &AccessibilityApi::nextSibling);
        const auto sel = next && --budget >= 0 ? selection(next) : std::nullopt;
        const std::optional<qint64> n = sel ? count(next) : std::nullopt;
        if (!sel || !n) {
            whole = false;
            break;
        }
        const bool fromStart = sel->first.location == 0 && (sel->first.length > 0 || *n == 0);
        if (!fromStart)
            break;
        after.append(sel->second.text);
        bounds = unite(bounds, sel->second.bounds);
        touches = sel->first.location + sel->first.length == *n;
        current = next;
    }
    // Empty paragraphs at the ends of the run were not part of the selection.
    while (!before.isEmpty() && before.first().isEmpty())
        before.removeFirst();
    while (!after.isEmpty() && after.last().isEmpty())
        after.removeLast();
    QStringList lines = before;
    lines << own.text << after;
    while (!lines.isEmpty() && lines.first().isEmpty())
        lines.removeFirst();
    own.text = lines.join(u'\n');
    own.bounds = bounds;
    own.whole = whole;
    return own;
}

std::optional<Selection> AX::read(const AXElement& el)
{
    if (!el)
        return std::nullopt;
    DeadlineScope scope(*this);
    api_.setTimeout(readTimeout);
    const AXRole role = ask(el, &AccessibilityApi::role);
    if (role == AXRole::secureTextField)
        return std::nullopt;

    std::optional<QString> text = ask(el, &AccessibilityApi::selectedText);
    std::optional<QRectF> bounds;
    std::optional<double> font;
    std::optional<double> pitch;

    const std::optional<AXRange> range = ask(el, &AccessibilityApi::selectedRange);
    if (range && range->length > 0) {
        std::optional<QRectF> firstBox;
        // A line break that ends the selection has its box at the start of the next line.
        AXRange measured = *range;
        for (qsizetype i = text ? text->size() : 0; i > 0 && measured.length > 1 && (text->at(i - 1) == u'\n' || text->at(i - 1) == u'\r'); --i)
            --measured.length;
        bounds = boundsOf(el, measured, &firstBox, &pitch);
        font = fontOf(el, *range, firstBox);
    }

    if (!text)
        return std::nullopt;
    bool whole = true;
    if (range && text->contains(QChar(embeddedObject))) {
        // A page's text holds one embedded-object character per paragraph: the text is theirs.
        int budget = embeddedLimit;
        const Part part = expandEmbedded(el, *text, *range, 0, budget, true);
        pitch.reset(); // the lines are the objects', not this text's
        text = part.text;
        whole = part.whole;
        // The objects' own boxes: a document's box for the range may reach into the next paragraph.
        if (part.bounds || !usable(bounds))
            bounds = part.bounds;
        if (part.font)
            font = part.font;
    }
    if (range && ask(el, &AccessibilityApi::isParagraph)) {
        const Part run = paragraphRun(el, *range, Part{*text, bounds, font, whole});
        text = run.text;
        bounds = run.bounds;
        whole = run.whole;
    }
    // What still stands for an object is no text of anyone's.
    text->remove(QChar(embeddedObject));
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;

    const bool isEditable = editable(el, role);
    log_.write(QStringLiteral("read role=%1 editable=%2 rect=%3 font=%4 chars=%5")
                   .arg(logName(el, role), isEditable ? QStringLiteral("true") : QStringLiteral("false"),
                        bounds ? QStringLiteral("true") : QStringLiteral("false"), formatDouble(font.value_or(0.0)))
                   .arg(Graphemes::count(trimmed)));

    Selection selection;
    selection.text = trimmed;
    selection.rect = bounds ? onScreen(*bounds) : std::nullopt;
    selection.editable = isEditable;
    selection.fontSize = font;
    selection.linePitch = selection.rect ? pitch : std::nullopt;
    // Past the deadline something may have gone unasked.
    selection.wholeSelection = whole && !late();
    return selection;
}

bool AX::editable(const AXElement& el, AXRole role)
{
    if (isEditable(role))
        return true;
    if (role != AXRole::webArea && ask(el, &AccessibilityApi::editable))
        return true;
    return bool(ask(el, &AccessibilityApi::editableAncestor, ancestorLimit));
}

AXElement AX::find(AXRole wanted, const AXElement& root)
{
    std::deque<AXElement> queue{root};
    int examined = 0;
    while (!queue.empty() && examined < findLimit) {
        AXElement el = std::move(queue.front());
        queue.pop_front();
        if (ask(el, &AccessibilityApi::role) == wanted)
            return el;
        ++examined;
        for (AXElement& c : ask(el, &AccessibilityApi::children))
            if (c)
                queue.push_back(std::move(c));
    }
    return {};
}

std::optional<QRectF> AX::onScreen(const QRectF& rect)
{
    if (rect.width() <= 2 || rect.height() <= 2)
        return std::nullopt;
    for (const Screen& screen : screens_.screens())
        if (screen.frame.intersects(rect))
            return rect;
    return std::nullopt;
}

void AX::wakeWebAccessibility(const RunningApp& app)
{
    // The set first: the trust query is a bus round trip, and this runs before every read.
    if (app.pid == ownPid() || askedPids_.contains(app.pid))
        return;
    if (!trusted())
        return;
    askedPids_.insert(app.pid);
    const AXElement el = api_.application(app.pid);
    if (!el)
        return;
    api_.setTimeout(wakeTimeout);
    api_.wakeUp(el);
}

bool AX::isEditable(AXRole role)
{
    return role == AXRole::textField || role == AXRole::textArea || role == AXRole::comboBox || role == AXRole::searchField;
}

QString AX::formatDouble(double value)
{
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    QString s = QString::fromLatin1(buffer, ec == std::errc() ? end - buffer : 0);
    if (!s.contains(u'.') && !s.contains(u'e') && !s.contains(u'n') && !s.contains(u'i'))
        s += QStringLiteral(".0");
    return s;
}

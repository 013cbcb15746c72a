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
// Range extents cost the application a box per character. A selection longer than this is
// placed by the start of its first line: at most this many of that line's characters.
constexpr qint64 boundsLimit = 200;
constexpr qint64 lineLimit = 100;
// Our hot key's grab takes the focus from the application for an instant: a read this soon after
// the keyboard came back asks again, in small steps, for a short while.
constexpr Clock::Ms focusReturnWindow{250};
constexpr Clock::Ms focusReturnWait{40};
constexpr Clock::Ms focusRetryStep{4}; // or sooner, when the provider sees the focus move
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

std::optional<QString> asString(const std::optional<AXValue>& value)
{
    if (const QString* s = value ? value->get<QString>() : nullptr)
        return *s;
    return std::nullopt;
}

}

AX::AX(AccessibilityApi& api, Screens& screens, Clock& clock, Log& log) : api(api), screens(screens), clock(clock), log(log) {}

// Gives a read that is not already under one a deadline of its own, for as long as it runs.
class AX::DeadlineScope {
public:
    explicit DeadlineScope(AX& ax) : ax(ax), owner(!ax.deadline)
    {
        if (owner)
            ax.deadline = ax.clock.now() + readDeadline;
    }
    ~DeadlineScope()
    {
        if (owner)
            ax.deadline.reset();
    }

private:
    AX& ax;
    bool owner;
};

bool AX::late() const
{
    return deadline && clock.now() >= *deadline;
}

bool AX::trusted()
{
    return api.trusted();
}

void AX::askTrust()
{
    api.askTrust();
}

std::optional<AXValue> AX::attr(const AXElement& element, const QString& name)
{
    if (!element || late())
        return std::nullopt;
    return api.attr(element, name);
}

std::optional<AXValue> AX::param(const AXElement& element, const QString& name, const AXValue& parameter)
{
    if (!element || late())
        return std::nullopt;
    return api.param(element, name, parameter);
}

AXElement AX::element(const std::optional<AXValue>& value)
{
    if (!value)
        return {};
    if (const AXElement* el = value->get<AXElement>())
        return *el;
    return {};
}

bool AX::settable(const AXElement& element, const QString& name)
{
    return element && !late() && api.settable(element, name);
}

QString AX::role(const AXElement& element)
{
    return asString(attr(element, QStringLiteral("AXRole"))).value_or(QString());
}

AXElement AX::focused(qint32 pid)
{
    if (late())
        return {};
    const AXElement app = api.application(pid);
    appOnBus = bool(app);
    if (app) {
        api.setTimeout(app, readTimeout);
        if (AXElement el = element(attr(app, QStringLiteral("AXFocusedUIElement"))))
            return el;
    }
    const AXElement wide = late() ? AXElement() : api.systemWide();
    if (!wide)
        return {};
    api.setTimeout(wide, readTimeout);
    return element(attr(wide, QStringLiteral("AXFocusedUIElement")));
}

std::optional<QString> AX::focusedRole(qint32 pid)
{
    if (pid == ownPid() || !trusted())
        return std::nullopt;
    const AXElement el = focused(pid);
    if (!el)
        return std::nullopt;
    return role(el);
}

// Suspends until the focus moves or `step` passes, whichever comes first; resumes on a turn of
// the loop of its own, never inside the provider's event callback.
struct AX::FocusWait {
    AX& ax;
    Clock::Ms step;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h)
    {
        auto done = std::make_shared<bool>(false);
        auto timer = std::make_shared<Clock::TimerId>(0);
        Clock& clock = ax.clock;
        AX* reader = &ax;
        const auto resume = [h, done, timer, &clock, reader](bool early) {
            if (*done)
                return;
            *done = true;
            reader->focusWaiter = nullptr;
            if (early)
                clock.cancel(*timer);
            h.resume();
        };
        *timer = clock.schedule(step, [resume] { resume(false); });
        ax.focusWaiter = [resume, &clock] { clock.schedule(Clock::Ms(0), [resume] { resume(true); }); };
    }
    void await_resume() const noexcept {}
};

void AX::focusMoved()
{
    if (const std::function<void()> wake = std::exchange(focusWaiter, nullptr))
        wake();
}

QCoro::Task<std::optional<Selection>> AX::read(qint32 pid)
{
    // Our own windows are on the bus too; a synchronous call about ourselves would wait for ourselves.
    if (pid == ownPid())
        co_return std::nullopt;
    // The caller's turn ends first: a press is answered from the loop, never inside it.
    co_await clock.sleep(Clock::Ms(0));
    const Clock::TimePoint until = clock.now() + readDeadline;
    deadline = until;
    AXElement el = focused(pid);
    // An application without an accessibility tree gets none by waiting: PRIMARY is next at once.
    if (!el && appOnBus && keyboardBack && clock.now() - *keyboardBack < focusReturnWindow) {
        const Clock::TimePoint stop = std::min(clock.now() + focusReturnWait, until);
        while (!el && clock.now() < stop) {
            co_await FocusWait{*this, focusRetryStep};
            deadline = until; // another read may have run meanwhile
            el = focused(pid);
        }
    }
    deadline = until;
    std::optional<Selection> result = readFocused(pid, el);
    deadline.reset();
    co_return result;
}

std::optional<Selection> AX::readFocused(qint32 pid, const AXElement& el)
{
    const QString focusedRoleName = el ? role(el) : QString();
    log.write(QStringLiteral("focused=") + (focusedRoleName.isEmpty() ? QStringLiteral("nil") : focusedRoleName));
    if (el) {
        // Nothing typed as a secret may leave the machine, not even through the web-area fallback.
        if (focusedRoleName == secureRole)
            return std::nullopt;
        if (auto s = read(el))
            return s;
        // Qt marks a combo box focused together with its line edit, and the search meets the box first.
        if (!attr(el, QStringLiteral("AXSelectedTextRange")))
            if (const AXElement inner = focusedTextDescendant(el)) {
                if (role(inner) == secureRole)
                    return std::nullopt;
                if (auto s = read(inner))
                    return s;
            }
    }
    if (late())
        return std::nullopt;
    const AXElement app = api.application(pid);
    if (!app)
        return std::nullopt;
    api.setTimeout(app, readTimeout);
    const AXElement window = element(attr(app, QStringLiteral("AXFocusedWindow")));
    if (!window)
        return std::nullopt;
    const AXElement web = find(QStringLiteral("AXWebArea"), window);
    if (!web)
        return std::nullopt;
    return read(web);
}

AXElement AX::focusedTextDescendant(const AXElement& root)
{
    std::deque<AXElement> queue;
    const auto enqueueChildren = [&](const AXElement& of) {
        const auto children = attr(of, QStringLiteral("AXChildren"));
        if (const AXArray* array = children ? children->get<AXArray>() : nullptr)
            for (const AXValue& child : *array)
                if (const AXElement* c = child.get<AXElement>(); c && *c)
                    queue.push_back(*c);
    };
    enqueueChildren(root);
    for (int examined = 0; !queue.empty() && examined < descendantLimit && !late(); ++examined) {
        AXElement el = std::move(queue.front());
        queue.pop_front();
        const auto focusedValue = attr(el, QStringLiteral("AXFocused"));
        const bool* isFocused = focusedValue ? focusedValue->get<bool>() : nullptr;
        if (isFocused && *isFocused && attr(el, QStringLiteral("AXSelectedTextRange")))
            return el;
        enqueueChildren(el);
    }
    return {};
}

std::optional<QRectF> AX::boundsOf(const AXElement& el, const AXRange& range)
{
    if (range.length <= boundsLimit)
        return cgRect(param(el, QStringLiteral("AXBoundsForRange"), AXValue(range)));
    // The card sits where the selection starts: its first line is all the placement needs.
    qint64 end = range.location + lineLimit;
    const auto line = param(el, QStringLiteral("AXLineRangeForIndex"), AXValue(AXRange{range.location, 1}));
    if (const AXRange* l = line ? line->get<AXRange>() : nullptr)
        end = std::min(end, l->location + l->length);
    else
        end = range.location + 1; // the first character's box at least
    // Both ends of that stretch of one line: a toolkit may pay for each box by the line's length.
    const auto box = [&](qint64 at) { return cgRect(param(el, QStringLiteral("AXBoundsForRange"), AXValue(AXRange{at, 1}))); };
    const std::optional<QRectF> first = box(range.location);
    const std::optional<QRectF> last = end - 1 > range.location ? box(end - 1) : std::nullopt;
    return first && last ? first->united(*last) : first ? first : last;
}

std::optional<double> AX::fontOf(const AXElement& el, const AXRange& range)
{
    const AXRange probe{range.location, std::min(range.length, fontProbeLength)};
    const auto attributed = param(el, QStringLiteral("AXAttributedStringForRange"), AXValue(probe));
    if (attributed)
        if (const auto* as = attributed->get<AXAttributedString>())
            return fontSize(*as);
    return std::nullopt;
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

const QSet<QString>& inlineRoles()
{
    static const QSet<QString> roles{QStringLiteral("AXLink"), QStringLiteral("AXImage")};
    return roles;
}

}

AX::Part AX::selectedPart(const AXElement& el, int depth, int& budget, bool measure)
{
    Part part;
    const auto rangeValue = attr(el, QStringLiteral("AXSelectedTextRange"));
    const AXRange* range = rangeValue ? rangeValue->get<AXRange>() : nullptr;
    if (!range || range->length <= 0)
        return part;
    const std::optional<QString> text = asString(attr(el, QStringLiteral("AXSelectedText")));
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
    const auto objects = param(el, QStringLiteral("AXEmbeddedElementsForRange"), AXValue(range));
    const AXArray* array = objects ? objects->get<AXArray>() : nullptr;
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
        const AXElement child = array && next < array->size() ? element((*array)[next]) : AXElement();
        ++next;
        if (!child || depth >= embeddedDepthLimit || --budget < 0 || late()) {
            out.whole = false;
            continue;
        }
        // An object that starts past the first characters is no part of where the card goes.
        Part inner = selectedPart(child, depth + 1, budget, measure && out.text.size() < boundsLimit);
        out.whole = out.whole && inner.whole;
        if (inner.text.isEmpty())
            continue;
        const bool block = !inlineRoles().contains(role(child));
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
    const auto count = [this](const AXElement& p) -> std::optional<qint64> {
        const auto n = attr(p, QStringLiteral("AXNumberOfCharacters"));
        if (const double* d = n ? n->get<double>() : nullptr)
            return qint64(*d);
        return std::nullopt;
    };
    struct Piece {
        QString text;
        std::optional<QRectF> bounds;
    };
    const auto selection = [this](const AXElement& p) -> std::optional<std::pair<AXRange, Piece>> {
        const auto rangeValue = attr(p, QStringLiteral("AXSelectedTextRange"));
        const AXRange* r = rangeValue ? rangeValue->get<AXRange>() : nullptr;
        if (!r)
            return std::nullopt;
        Piece piece;
        if (r->length > 0) {
            piece.text = asString(attr(p, QStringLiteral("AXSelectedText"))).value_or(QString());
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
        const AXElement prev = element(attr(current, QStringLiteral("AXPreviousSibling")));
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
        const AXElement next = element(attr(current, QStringLiteral("AXNextSibling")));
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
    api.setTimeout(el, readTimeout);
    const QString roleName = role(el);
    if (roleName == secureRole)
        return std::nullopt;

    std::optional<QString> text = asString(attr(el, QStringLiteral("AXSelectedText")));
    std::optional<QRectF> bounds;
    std::optional<double> font;

    bool needMarkers = true;
    const auto rangeValue = attr(el, QStringLiteral("AXSelectedTextRange"));
    const AXRange* range = rangeValue ? rangeValue->get<AXRange>() : nullptr;
    if (range && range->length > 0) {
        bounds = boundsOf(el, *range);
        font = fontOf(el, *range);
        if (bounds && text && !text->isEmpty())
            needMarkers = false;
    }

    if (needMarkers) {
        const auto markers = attr(el, QStringLiteral("AXSelectedTextMarkerRange"));
        if (markers && !markers->is<std::monostate>()) {
            if (!text || text->isEmpty())
                if (auto s = asString(param(el, QStringLiteral("AXStringForTextMarkerRange"), *markers)))
                    text = std::move(s);
            if (!bounds)
                bounds = cgRect(param(el, QStringLiteral("AXBoundsForTextMarkerRange"), *markers));
            if (!font) {
                const auto attributed = param(el, QStringLiteral("AXAttributedStringForTextMarkerRange"), *markers);
                if (attributed)
                    if (const auto* as = attributed->get<AXAttributedString>())
                        font = fontSize(*as);
            }
        }
    }

    if (!text)
        return std::nullopt;
    bool whole = true;
    if (range && text->contains(QChar(embeddedObject))) {
        // A page's text holds one embedded-object character per paragraph: the text is theirs.
        int budget = embeddedLimit;
        const Part part = expandEmbedded(el, *text, *range, 0, budget, true);
        text = part.text;
        whole = part.whole;
        // The objects' own boxes: a document's box for the range may reach into the next paragraph.
        if (part.bounds || !usable(bounds))
            bounds = part.bounds;
        if (part.font)
            font = part.font;
    }
    if (range && asString(attr(el, QStringLiteral("AXSubrole"))) == QStringLiteral("AXParagraph")) {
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

    const bool isEditable = editable(el, roleName);
    log.write(QStringLiteral("read role=%1 editable=%2 rect=%3 font=%4 chars=%5")
                   .arg(roleName, isEditable ? QStringLiteral("true") : QStringLiteral("false"),
                        bounds ? QStringLiteral("true") : QStringLiteral("false"), formatDouble(font.value_or(0.0)))
                   .arg(Graphemes::count(trimmed)));

    Selection selection;
    selection.text = trimmed;
    selection.rect = bounds ? onScreen(*bounds) : std::nullopt;
    selection.editable = isEditable;
    selection.fontSize = font;
    // Past the deadline something may have gone unasked.
    selection.wholeSelection = whole && !late();
    return selection;
}

bool AX::editable(const AXElement& el, const QString& roleName)
{
    if (editableRoles().contains(roleName))
        return true;
    if (roleName != QStringLiteral("AXWebArea") && settable(el, QStringLiteral("AXValue")))
        return true;
    // One walk answers rules 3 and 5 where the provider can; the order of the rules is unchanged.
    const std::optional<AXLineage> lineage =
        late() ? std::nullopt : api.lineage(el, roleName, QStringLiteral("AXWebArea"), ancestorLimit);
    if (lineage ? bool(lineage->editableAncestor) : bool(element(attr(el, QStringLiteral("AXEditableAncestor")))))
        return true;
    const auto own = attr(el, QStringLiteral("AXSelectedTextMarkerRange"));
    if (own && !own->is<std::monostate>() && editableAt(own, el))
        return true;
    if (const AXElement web = lineage ? lineage->withRole : ancestor(el, QStringLiteral("AXWebArea"))) {
        const auto markers = attr(web, QStringLiteral("AXSelectedTextMarkerRange"));
        if (markers && !markers->is<std::monostate>() && editableAt(markers, web))
            return true;
    }
    return false;
}

bool AX::editableAt(const std::optional<AXValue>& range, const AXElement& el)
{
    if (!range || !range->is<AXTextMarkerRange>())
        return false;
    const auto start = api.startMarker(*range);
    if (!start)
        return false;
    const AXElement m = element(param(el, QStringLiteral("AXUIElementForTextMarker"), AXValue(*start)));
    if (!m)
        return false;
    if (element(attr(m, QStringLiteral("AXEditableAncestor"))))
        return true;
    return editableRoles().contains(role(m));
}

AXElement AX::find(const QString& wanted, const AXElement& root)
{
    std::deque<AXElement> queue{root};
    int examined = 0;
    while (!queue.empty() && examined < findLimit) {
        AXElement el = std::move(queue.front());
        queue.pop_front();
        if (role(el) == wanted)
            return el;
        ++examined;
        const auto children = attr(el, QStringLiteral("AXChildren"));
        if (const AXArray* array = children ? children->get<AXArray>() : nullptr)
            for (const AXValue& child : *array)
                if (const AXElement* c = child.get<AXElement>(); c && *c)
                    queue.push_back(*c);
    }
    return {};
}

AXElement AX::ancestor(const AXElement& start, const QString& wanted)
{
    AXElement el = start;
    for (int i = 0; i < ancestorLimit && el; ++i) {
        if (role(el) == wanted)
            return el;
        el = element(attr(el, QStringLiteral("AXParent")));
    }
    return {};
}

std::optional<QRectF> AX::cgRect(const std::optional<AXValue>& value)
{
    if (!value)
        return std::nullopt;
    if (const QRectF* r = value->get<QRectF>())
        return *r;
    return std::nullopt;
}

std::optional<double> AX::fontSize(const AXAttributedString& string)
{
    const qint64 length = string.length();
    if (length == 0)
        return std::nullopt;
    const qint64 index = std::min(length / 2, length - 1);
    const QVariant font = string.attributesAt(index).value(QStringLiteral("AXFont"));
    if (font.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariant size = font.toMap().value(QStringLiteral("AXFontSize"));
    switch (size.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return size.toDouble();
    default:
        return std::nullopt;
    }
}

std::optional<QRectF> AX::onScreen(const QRectF& rect)
{
    if (rect.width() <= 2 || rect.height() <= 2)
        return std::nullopt;
    for (const Screen& screen : screens.screens())
        if (screen.frame.intersects(rect))
            return rect;
    return std::nullopt;
}

void AX::wakeWebAccessibility(const RunningApp& app)
{
    // The set first: the trust query is a bus round trip, and this runs before every read.
    if (app.pid == ownPid() || askedPids.contains(app.pid))
        return;
    if (!trusted())
        return;
    askedPids.insert(app.pid);
    const AXElement el = api.application(app.pid);
    if (!el)
        return;
    api.setTimeout(el, wakeTimeout);
    api.set(el, QStringLiteral("AXManualAccessibility"), AXValue(true));
}

const QSet<QString>& AX::editableRoles()
{
    static const QSet<QString> roles{QStringLiteral("AXTextField"), QStringLiteral("AXTextArea"),
                                     QStringLiteral("AXComboBox"), QStringLiteral("AXSearchField")};
    return roles;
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

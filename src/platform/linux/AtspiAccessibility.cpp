// libatspi first: its GLib headers use the name "signals", which Qt defines as a macro.
#include <atspi/atspi.h>

#include "platform/linux/AtspiAccessibility.h"
#include "platform/MainThread.h"
#include "platform/linux/Diagnostics.h"
#include "platform/linux/DevicePixels.h"
#include "platform/linux/X11Connection.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QScreen>
#include <QRegularExpression>
#include <algorithm>
#include <chrono>
#include <deque>

QUILLBAY_LOGGING_CATEGORY(lcAtspi, "quillbay.atspi")

namespace {

// The accessibility bus is asked with this bound before libatspi connects: libdbus would wait
// 25 s on a bus that is present but does not answer.
constexpr int probeTimeoutMs = 500;
// The focused-object walk for toolkits without Collection (Qt).
constexpr int walkNodeLimit = 5000;
constexpr int walkDepthLimit = 40;
// How far the walk goes on past a focused object that is not editable, looking for one that is.
constexpr int walkOnLimit = 600;
constexpr int ancestorLimit = 40;
// Children looked at under one object.
constexpr int childLimit = 2000;
// The focused-object walk ends after this long, wherever it is: a large tree of a slow toolkit.
constexpr auto walkTimeLimit = std::chrono::milliseconds(300);
// Attribute runs asked for one range: an application may answer the same run for every offset.
constexpr int runLimit = 64;
// Embedded objects resolved for one range.
constexpr int embeddedLimit = 400;

struct Handle {
    AtspiAccessible* object = nullptr;
    ~Handle()
    {
        if (object)
            g_object_unref(object);
    }
};

AXElement wrap(AtspiAccessible* object) // takes the reference
{
    if (!object)
        return {};
    auto h = std::make_shared<Handle>();
    h->object = object;
    return h;
}

Handle* handle(const AXElement& el)
{
    return static_cast<Handle*>(el.get());
}

// Empty for an object whose application has left the bus:
// libatspi then drops the object's application but still answers its cached role and states.
AtspiAccessible* objectOf(const AXElement& el)
{
    Handle* h = handle(el);
    return h && h->object && h->object->parent.app ? h->object : nullptr;
}

// A GError out-parameter of one libatspi call, said in the log when set, then freed.
struct ErrorSink {
    explicit ErrorSink(const char* question) : question(question) {}
    ErrorSink(const ErrorSink&) = delete;
    ErrorSink& operator=(const ErrorSink&) = delete;
    const char* question;
    GError* error = nullptr;
    ~ErrorSink()
    {
        if (error) {
            qCDebug(lcAtspi, "%s failed: %s (%s %d)", question, error->message, g_quark_to_string(error->domain), error->code);
            g_error_free(error);
        }
    }
    GError** operator&() { return &error; }
    explicit operator bool() const { return error != nullptr; }
};

template <typename T>
struct Unref {
    T* p;
    ~Unref()
    {
        if (p)
            g_object_unref(p);
    }
};

qint32 ownPid()
{
    return qint32(QCoreApplication::applicationPid());
}

// One question to this provider may take several messages. Once it has used up the time of one
// message that waited out its time-out, the rest of it is not asked; and an application that let
// a whole question wait that long is left alone for a moment: a stopped process costs one wait.
struct Stall {
    using Time = std::chrono::steady_clock::time_point;
    Time questionEnd = Time::max();
    int depth = 0;
    QHash<QByteArray, Time> until; // by bus name
};
Stall stall;
constexpr auto stallPause = std::chrono::milliseconds(1500);

bool overBudget()
{
    return std::chrono::steady_clock::now() > stall.questionEnd;
}

QByteArray busOf(AtspiAccessible* object)
{
    const AtspiApplication* app = object ? object->parent.app : nullptr;
    return app && app->bus_name ? QByteArray(app->bus_name) : QByteArray();
}

class Question {
public:
    // `messageMs`: the longest one message may wait.
    Question(AtspiAccessible* object, int messageMs) : bus(busOf(object)), start(std::chrono::steady_clock::now())
    {
        if (stall.depth++ == 0)
            stall.questionEnd = start + std::chrono::milliseconds(std::max(messageMs, 1));
        outer = stall.depth == 1;
    }
    ~Question()
    {
        const auto now = std::chrono::steady_clock::now();
        if (outer && !bus.isEmpty() && now > stall.questionEnd) {
            qCWarning(lcAtspi, "%s let a question wait out its time-out (%lld ms): left alone for %lld ms", bus.constData(),
                      qint64(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count()),
                      qint64(stallPause.count()));
            stall.until.insert(bus, now + stallPause);
        }
        if (--stall.depth == 0)
            stall.questionEnd = Stall::Time::max();
    }
    // The application let an earlier question wait out its time-out, a moment ago.
    bool paused() const
    {
        const auto it = stall.until.constFind(bus);
        return it != stall.until.constEnd() && std::chrono::steady_clock::now() < *it;
    }

private:
    QByteArray bus;
    Stall::Time start;
    bool outer = false;
};

struct States {
    bool editable = false, singleLine = false, multiLine = false, focused = false, showing = false, visible = false,
         active = false;
};

States statesOf(AtspiAccessible* object)
{
    States s;
    if (overBudget())
        return s;
    AtspiStateSet* set = atspi_accessible_get_state_set(object);
    if (!set)
        return s;
    s.editable = atspi_state_set_contains(set, ATSPI_STATE_EDITABLE);
    s.singleLine = atspi_state_set_contains(set, ATSPI_STATE_SINGLE_LINE);
    s.multiLine = atspi_state_set_contains(set, ATSPI_STATE_MULTI_LINE);
    s.focused = atspi_state_set_contains(set, ATSPI_STATE_FOCUSED);
    s.showing = atspi_state_set_contains(set, ATSPI_STATE_SHOWING);
    s.visible = atspi_state_set_contains(set, ATSPI_STATE_VISIBLE);
    s.active = atspi_state_set_contains(set, ATSPI_STATE_ACTIVE);
    g_object_unref(set);
    return s;
}

// One read asks the same object its states and its selection several times over
// (each a round trip): what it answered is kept for about as long as one read takes. Whether an
// object holds the focus is always asked afresh: it changes while our hot key holds the keyboard.
struct Memo {
    std::chrono::steady_clock::time_point at;
    std::optional<States> states;
    std::optional<AXRange> selection;
    std::optional<QString> name;
    std::optional<std::pair<AXRange, QString>> text; // the text fetched last, and its range
};
constexpr auto memoLife = std::chrono::milliseconds(50);
QHash<AtspiAccessible*, Memo> memos; // each key holds a reference while it is kept

Memo& memo(AtspiAccessible* object)
{
    const auto now = std::chrono::steady_clock::now();
    for (auto it = memos.begin(); it != memos.end();) {
        if (now - it->at > memoLife) {
            g_object_unref(it.key());
            it = memos.erase(it);
        } else {
            ++it;
        }
    }
    auto it = memos.find(object);
    if (it == memos.end()) {
        g_object_ref(object);
        it = memos.insert(object, Memo{now, {}, {}, {}, {}});
    }
    return *it;
}

// What an object is and where it sits in its tree outlast one read: a role does not change, and
// a parent only when the application moves a widget. Kept longer, so that the next press on the
// same page or field asks its application only what may have changed.
struct Lasting {
    std::chrono::steady_clock::time_point at;
    std::optional<AtspiRole> role;
    std::optional<AtspiAccessible*> parent; // referenced while kept; nullptr: the root
};
constexpr auto lastingLife = std::chrono::seconds(30);
constexpr int lastingLimit = 1024;
QHash<AtspiAccessible*, Lasting> lastings; // each key (and parent) holds a reference while kept

void forget(QHash<AtspiAccessible*, Lasting>::iterator it)
{
    if (it->parent && *it->parent)
        g_object_unref(*it->parent);
    g_object_unref(it.key());
}

Lasting& lasting(AtspiAccessible* object)
{
    const auto now = std::chrono::steady_clock::now();
    static auto swept = now;
    if (now - swept > lastingLife) {
        swept = now;
        for (auto old = lastings.begin(); old != lastings.end();) {
            if (now - old->at > lastingLife) {
                forget(old);
                old = lastings.erase(old);
            } else {
                ++old;
            }
        }
    }
    auto it = lastings.find(object);
    if (it != lastings.end() && now - it->at > lastingLife) {
        forget(it);
        lastings.erase(it);
        it = lastings.end();
    }
    if (it == lastings.end()) {
        if (lastings.size() >= lastingLimit) {
            for (auto old = lastings.begin(); old != lastings.end(); ++old)
                forget(old);
            lastings.clear();
        }
        g_object_ref(object);
        it = lastings.insert(object, Lasting{now, {}, {}});
    }
    return *it;
}

States freshStates(AtspiAccessible* object)
{
    const States s = statesOf(object);
    if (!overBudget())
        memo(object).states = s;
    return s;
}

States states(AtspiAccessible* object)
{
    Memo& m = memo(object);
    if (m.states)
        return *m.states;
    return freshStates(object);
}

QString name(AtspiAccessible* object)
{
    if (overBudget())
        return {};
    Memo& m = memo(object);
    if (m.name)
        return *m.name;
    ErrorSink e("accessible_get_name");
    gchar* n = atspi_accessible_get_name(object, &e);
    const QString s = QString::fromUtf8(n);
    g_free(n);
    if (!e)
        m.name = s;
    return s;
}

AtspiRole role(AtspiAccessible* object)
{
    if (overBudget())
        return ATSPI_ROLE_INVALID;
    Lasting& l = lasting(object);
    if (l.role)
        return *l.role;
    ErrorSink e("accessible_get_role");
    const AtspiRole r = atspi_accessible_get_role(object, &e);
    if (e)
        return ATSPI_ROLE_INVALID;
    l.role = r;
    return r;
}

QString atspiRoleName(AtspiAccessible* object)
{
    if (overBudget())
        return {};
    // The name of a known role is libatspi's own, without a round trip.
    const AtspiRole r = role(object);
    if (r != ATSPI_ROLE_INVALID && r != ATSPI_ROLE_EXTENDED && r < ATSPI_ROLE_COUNT) {
        gchar* known = atspi_role_get_name(r);
        const QString s = QString::fromUtf8(known);
        g_free(known);
        if (!s.isEmpty())
            return s;
    }
    ErrorSink e("accessible_get_role_name");
    gchar* name = atspi_accessible_get_role_name(object, &e);
    const QString s = e ? QString() : QString::fromUtf8(name);
    g_free(name);
    return s;
}



AtspiAccessible* child(AtspiAccessible* object, int index)
{
    if (overBudget())
        return nullptr;
    ErrorSink e("accessible_get_child_at_index");
    return atspi_accessible_get_child_at_index(object, index, &e);
}

int childCount(AtspiAccessible* object)
{
    if (overBudget())
        return 0;
    ErrorSink e("accessible_get_child_count");
    const int n = atspi_accessible_get_child_count(object, &e);
    // A spreadsheet answers a million cells; nothing here looks at more than the first few.
    return e ? 0 : std::clamp(n, 0, childLimit);
}

AtspiAccessible* parent(AtspiAccessible* object)
{
    if (overBudget())
        return nullptr;
    Lasting& l = lasting(object);
    if (!l.parent) {
        ErrorSink e("accessible_get_parent");
        AtspiAccessible* p = atspi_accessible_get_parent(object, &e);
        if (e) {
            if (p)
                g_object_unref(p);
            return nullptr; // not kept: the next read asks again
        }
        l.parent = p; // the reference returned is the one kept
    }
    return *l.parent ? static_cast<AtspiAccessible*>(g_object_ref(*l.parent)) : nullptr;
}

AtspiAccessible* focusedByCollection(AtspiAccessible* app, bool* supported)
{
    AtspiCollection* collection = atspi_accessible_get_collection_iface(app);
    *supported = collection != nullptr;
    if (!collection)
        return nullptr;
    AtspiStateSet* wanted = atspi_state_set_new(nullptr);
    atspi_state_set_add(wanted, ATSPI_STATE_FOCUSED);
    AtspiMatchRule* rule = atspi_match_rule_new(wanted, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL,
                                                nullptr, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, FALSE);
    ErrorSink e("collection_get_matches");
    GArray* matches = overBudget() ? nullptr
                                   : atspi_collection_get_matches(collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, &e);
    AtspiAccessible* found = nullptr;
    if (matches) {
        if (matches->len > 0)
            found = static_cast<AtspiAccessible*>(g_object_ref(g_array_index(matches, AtspiAccessible*, 0)));
        for (guint i = 0; i < matches->len; ++i)
            g_object_unref(g_array_index(matches, AtspiAccessible*, i));
        g_array_free(matches, TRUE);
    }
    g_object_unref(rule);
    g_object_unref(wanted);
    g_object_unref(collection);
    // An error that took the whole time is an application that did not answer, not a missing interface.
    if (e && !overBudget())
        *supported = false;
    return found;
}

AtspiAccessible* focusedByWalk(AtspiAccessible* app)
{
    // Qt sets SHOWING on what is on screen; GTK 4 sets it on the window only and VISIBLE on the
    // rest: a node with neither hides its children. The active window first: the focus is there.
    int budget = walkNodeLimit;
    const auto until = std::chrono::steady_clock::now() + walkTimeLimit;
    Unref<AtspiAccessible> candidate{nullptr}; // the first focused object, not editable
    std::function<AtspiAccessible*(AtspiAccessible*, int)> walk = [&](AtspiAccessible* node, int depth) -> AtspiAccessible* {
        if (--budget < 0 || depth > walkDepthLimit)
            return nullptr;
        if (budget % 32 == 0 && std::chrono::steady_clock::now() > until) {
            budget = -1;
            return nullptr;
        }
        const States s = freshStates(node);
        // Qt marks the current item of every item view focused too (Kate: a document list's cell
        // before its editor): an editable object focused further on is where the keyboard is.
        if (s.focused && node != app) {
            if (s.editable)
                return static_cast<AtspiAccessible*>(g_object_ref(node));
            if (!candidate.p) {
                candidate.p = static_cast<AtspiAccessible*>(g_object_ref(node));
                budget = std::min(budget, walkOnLimit);
            }
        }
        if (node != app && !s.showing && !s.visible)
            return nullptr;
        const int n = childCount(node);
        for (int i = 0; i < n && budget >= 0; ++i) {
            Unref<AtspiAccessible> c{child(node, i)};
            if (!c.p)
                continue;
            if (AtspiAccessible* f = walk(c.p, depth + 1))
                return f;
        }
        return nullptr;
    };
    const int windows = childCount(app);
    int active = -1;
    for (int i = 0; i < windows && active < 0; ++i) {
        Unref<AtspiAccessible> w{child(app, i)};
        if (w.p && freshStates(w.p).active) {
            active = i;
            if (AtspiAccessible* f = walk(w.p, 1))
                return f;
        }
    }
    for (int i = 0; i < windows && budget >= 0 && !candidate.p; ++i) {
        if (i == active)
            continue;
        Unref<AtspiAccessible> w{child(app, i)};
        if (!w.p)
            continue;
        if (AtspiAccessible* f = walk(w.p, 1))
            return f;
    }
    return std::exchange(candidate.p, nullptr);
}

AtspiText* textOf(AtspiAccessible* object)
{
    if (role(object) == ATSPI_ROLE_PASSWORD_TEXT)
        return nullptr;
    return atspi_accessible_get_text_iface(object);
}

std::optional<AXRange> selectedRange(AtspiText* text)
{
    if (overBudget())
        return std::nullopt;
    {
        // A read almost always meets a selection: its first range alone answers, in one round
        // trip instead of two. Nothing, or an empty range, is asked about below.
        ErrorSink e("text_get_selection");
        AtspiRange* r = atspi_text_get_selection(text, 0, &e);
        const bool found = !e && r && r->start_offset >= 0 && r->end_offset >= 0 && r->start_offset != r->end_offset;
        const AXRange range = found ? AXRange{std::min(r->start_offset, r->end_offset), std::abs(r->end_offset - r->start_offset)}
                                    : AXRange{};
        g_free(r);
        if (found)
            return range;
        if (overBudget())
            return std::nullopt;
    }
    ErrorSink e("text_get_n_selections");
    const int n = atspi_text_get_n_selections(text, &e);
    if (e)
        return std::nullopt;
    if (n <= 0) {
        ErrorSink e2("text_get_caret_offset");
        const int caret = atspi_text_get_caret_offset(text, &e2);
        if (e2)
            return std::nullopt;
        return AXRange{caret, 0};
    }
    ErrorSink e3("text_get_selection");
    AtspiRange* r = atspi_text_get_selection(text, 0, &e3);
    if (!r)
        return std::nullopt;
    const AXRange range{std::min(r->start_offset, r->end_offset), std::abs(r->end_offset - r->start_offset)};
    g_free(r);
    return range;
}

// The object's selection, asked once while its memo lasts.
std::optional<AXRange> selectionOf(AtspiAccessible* object, AtspiText* text)
{
    Memo& m = memo(object);
    if (!m.selection)
        m.selection = selectedRange(text);
    return m.selection;
}

std::optional<QString> textIn(AtspiText* text, qint64 start, qint64 end)
{
    if (overBudget())
        return std::nullopt;
    // The selection's text, asked again for its font, is cut from what was fetched a moment ago.
    Memo& m = memo(ATSPI_ACCESSIBLE(text));
    if (m.text && start >= m.text->first.location && end <= m.text->first.location + m.text->first.length && start <= end) {
        const QString& held = m.text->second;
        const auto units = [&held](qsizetype from, qint64 codePoints) {
            qsizetype at = from;
            for (qint64 i = 0; i < codePoints && at < held.size(); ++i)
                at += held.at(at).isHighSurrogate() && at + 1 < held.size() ? 2 : 1;
            return at;
        };
        const qsizetype from = units(0, start - m.text->first.location);
        return held.mid(from, units(from, end - start) - from);
    }
    ErrorSink e("text_get_text");
    gchar* s = atspi_text_get_text(text, gint(start), gint(end), &e);
    if (e || !s) {
        g_free(s);
        return std::nullopt;
    }
    const QString result = QString::fromUtf8(s);
    g_free(s);
    m.text = std::pair{AXRange{start, end - start}, result};
    return result;
}

// AT-SPI offsets count characters (code points); the reader's strings are UTF-16.
qint64 utf16Length(const QString& s, qint64 codePoints)
{
    qint64 units = 0;
    for (qint64 i = 0; i < codePoints && units < s.size(); ++i)
        units += s.at(units).isHighSurrogate() && units + 1 < s.size() ? 2 : 1;
    return units;
}

}

std::optional<double> AtspiAccessibility::fontPixels(const QString& value, double dpi, double ratio)
{
    static const QRegularExpression pattern(QStringLiteral("^\\s*([0-9]*\\.?[0-9]+)\\s*(pt|px)?\\s*$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = pattern.match(value);
    if (!m.hasMatch())
        return std::nullopt;
    const double size = m.captured(1).toDouble();
    if (!(size > 0))
        return std::nullopt;
    if (m.captured(2).compare(QLatin1String("px"), Qt::CaseInsensitive) == 0)
        return size / ratio;
    return size * dpi / 72.0;
}

namespace {

// The font size of the range's middle character (AccessibilityApi::middleOf), from the text's
// attribute runs up to that character.
std::optional<double> middleFontSize(AtspiText* text, AXRange range, qint64 pid)
{
    const auto s = textIn(text, range.location, range.location + range.length);
    if (!s)
        return std::nullopt;
    const qsizetype middle = AccessibilityApi::middleOf(s->size());
    if (middle < 0)
        return std::nullopt;
    const qint64 end = range.location + range.length;
    // Each run must hold the offset it was asked for and end past it: GTK 3 answers one run of a
    // wrong length for every offset of a non-ASCII text, which would be asked for again forever.
    qint64 offset = range.location;
    for (int i = 0; offset < end && i < runLimit && !overBudget(); ++i) {
        gint runStart = 0, runEnd = 0;
        ErrorSink e("text_get_attribute_run");
        GHashTable* attributes = atspi_text_get_attribute_run(text, gint(offset), TRUE, &runStart, &runEnd, &e);
        if (e || !attributes) {
            if (attributes)
                g_hash_table_unref(attributes);
            break;
        }
        std::optional<double> size;
        if (const auto* value = static_cast<const gchar*>(g_hash_table_lookup(attributes, "size"))) {
            // Read at ratio 1 (pixels at the desktop's font resolution), back to points, then
            // scaled as this application draws them.
            const double dpi = DevicePixels::desktopDpi();
            if (const auto pixels = AtspiAccessibility::fontPixels(QString::fromUtf8(value), dpi, 1.0))
                size = DevicePixels::pointsToPixels(*pixels * 72.0 / dpi, pid);
        }
        g_hash_table_unref(attributes);
        if (runStart > offset || runEnd <= offset)
            break;
        const qint64 from = offset - range.location;
        const qint64 to = std::min<qint64>(runEnd, end) - range.location;
        const qint64 startUnits = utf16Length(*s, from);
        const qint64 lengthUnits = utf16Length(s->mid(startUnits), to - from);
        if (middle >= startUnits && middle < startUnits + lengthUnits)
            return size;
        offset = range.location + to;
    }
    return std::nullopt;
}

std::optional<QRect> usableRect(AtspiRect* r)
{
    if (!r)
        return std::nullopt;
    const QRect rect(r->x, r->y, r->width, r->height);
    g_free(r);
    if (rect.width() <= 0 || rect.height() <= 0)
        return std::nullopt;
    return rect;
}

std::optional<QRect> rangeExtents(AtspiText* text, AXRange range, AtspiCoordType type)
{
    if (overBudget())
        return std::nullopt;
    ErrorSink e("text_get_range_extents");
    AtspiRect* r = atspi_text_get_range_extents(text, gint(range.location), gint(range.location + range.length), type, &e);
    const auto rect = usableRect(r);
    return e ? std::nullopt : rect;
}

std::optional<QRect> characterExtents(AtspiText* text, qint64 offset, AtspiCoordType type)
{
    if (overBudget())
        return std::nullopt;
    ErrorSink e("text_get_character_extents");
    AtspiRect* r = atspi_text_get_character_extents(text, gint(offset), type, &e);
    const auto rect = usableRect(r);
    return e ? std::nullopt : rect;
}

// Where the application's front window is on the X screen: window coordinates are relative to it.
std::optional<QPoint> windowOrigin(qint32 pid)
{
    xcb_connection_t* c = X11Connection::connection();
    if (!c || pid <= 0)
        return std::nullopt;
    const auto active = X11Connection::windowProperty(X11Connection::root(), X11Connection::atom("_NET_ACTIVE_WINDOW"));
    if (!active || !*active)
        return std::nullopt;
    const auto windowPid = X11Connection::cardinalProperty(*active, X11Connection::atom("_NET_WM_PID"));
    if (!windowPid || qint32(*windowPid) != pid)
        return std::nullopt;
    const X11Connection::Reply<xcb_translate_coordinates_reply_t> r(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, *active, X11Connection::root(), 0, 0), nullptr));
    if (!r)
        return std::nullopt;
    return QPoint(r->dst_x, r->dst_y);
}

// A range's box in device pixels on the X screen.
std::optional<QRect> rangeBounds(qint32 pid, AtspiText* text, AXRange range)
{
    // A caret has no box, and GTK complains to its own log when asked for one.
    if (range.length <= 0)
        return std::nullopt;
    if (auto r = rangeExtents(text, range, ATSPI_COORD_TYPE_SCREEN))
        return r;
    // GTK 4 refuses screen coordinates ("Unsupported coordinate space"), and a web page's document
    // answers (0, 0, 0, 0) in them: window coordinates, plus where the window is.
    const auto origin = windowOrigin(pid);
    if (!origin)
        return std::nullopt;
    std::optional<QRect> r = rangeExtents(text, range, ATSPI_COORD_TYPE_WINDOW);
    if (!r && range.length > 0) {
        // GTK 4 answers no range at all, but each character.
        const auto first = characterExtents(text, range.location, ATSPI_COORD_TYPE_WINDOW);
        const auto last = range.length > 1 ? characterExtents(text, range.location + range.length - 1, ATSPI_COORD_TYPE_WINDOW)
                                           : std::nullopt;
        r = first && last ? first->united(*last) : first ? first : last;
    }
    if (!r)
        return std::nullopt;
    return r->translated(*origin);
}

// The objects behind the embedded-object characters of a range, in order; an empty element
// where one cannot be had.
std::optional<std::vector<AXElement>> embedded(AtspiAccessible* object, AtspiText* text, AXRange range)
{
    Unref<AtspiHypertext> hyper{atspi_accessible_get_hypertext_iface(object)};
    if (!hyper.p)
        return std::nullopt;
    const auto s = textIn(text, range.location, range.location + range.length);
    if (!s)
        return std::nullopt;
    std::vector<AXElement> objects;
    qint64 offset = range.location; // in characters, as AT-SPI counts
    for (qsizetype i = 0; i < s->size() && objects.size() < size_t(embeddedLimit) && !overBudget(); ++i) {
        const QChar c = s->at(i);
        if (c.isLowSurrogate())
            continue;
        if (c == QChar(0xFFFC)) {
            AXElement found;
            ErrorSink e("hypertext_get_link_index");
            const int index = atspi_hypertext_get_link_index(hyper.p, gint(offset), &e);
            if (!e && index >= 0) {
                ErrorSink e2("hypertext_get_link");
                Unref<AtspiHyperlink> link{atspi_hypertext_get_link(hyper.p, index, &e2)};
                if (link.p) {
                    ErrorSink e3("hyperlink_get_object");
                    found = wrap(atspi_hyperlink_get_object(link.p, 0, &e3));
                }
            }
            objects.push_back(found);
        }
        ++offset;
    }
    return objects;
}

bool isTextRole(const QString& atspiRole)
{
    return atspiRole == u"text" || atspiRole == u"entry" || atspiRole == u"paragraph" || atspiRole == u"document text";
}

QDBusMessage statusCall(const QString& method, const QVariantList& arguments)
{
    QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                    QStringLiteral("org.freedesktop.DBus.Properties"), method);
    m.setArguments(arguments);
    QDBusMessage reply = QDBusConnection::sessionBus().call(m, QDBus::Block, probeTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        qCDebug(lcAtspi) << "org.a11y.Status" << method << "failed:" << reply.errorName() << reply.errorMessage();
    return reply;
}

}

class AtspiAccessibility::StatusWatch final : public QObject {
    Q_OBJECT
public:
    explicit StatusWatch(AtspiAccessibility& owner)
        : owner_(owner)
        , names_(QStringLiteral("org.a11y.Bus"), QDBusConnection::sessionBus(), QDBusServiceWatcher::WatchForOwnerChange)
    {
        connect(&names_, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] { owner_.forgetStatus(); });
        subscribed = QDBusConnection::sessionBus().connect(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                           QStringLiteral("org.freedesktop.DBus.Properties"),
                                                           QStringLiteral("PropertiesChanged"), this, SLOT(changed(QDBusMessage)));
    }
    bool subscribed = false;

public Q_SLOTS:
    void changed(const QDBusMessage& message) { owner_.statusChanged(message); }

private:
    AtspiAccessibility& owner_;
    QDBusServiceWatcher names_;
};

AtspiAccessibility::AtspiAccessibility() : ownClock_(std::make_unique<QtClock>()), focusReturn_(*ownClock_) {}

AtspiAccessibility::AtspiAccessibility(Clock& clock) : focusReturn_(clock) {}

AtspiAccessibility::~AtspiAccessibility()
{
    if (focusListener_) {
        atspi_event_listener_deregister(focusListener_, "object:state-changed:focused", nullptr);
        g_object_unref(focusListener_);
    }
    if (lastFocused_)
        g_object_unref(lastFocused_);
}

void AtspiAccessibility::forgetStatus()
{
    enabled_.reset();
}

void AtspiAccessibility::statusChanged(const QDBusMessage& message)
{
    const QVariantList arguments = message.arguments();
    if (arguments.value(0).toString() != u"org.a11y.Status")
        return;
    const QVariantMap changed = qdbus_cast<QVariantMap>(arguments.value(1));
    if (const auto it = changed.constFind(QStringLiteral("IsEnabled")); it != changed.constEnd())
        enabled_ = it->toBool();
    else if (qdbus_cast<QStringList>(arguments.value(2)).contains(QStringLiteral("IsEnabled")))
        enabled_.reset();
}

bool AtspiAccessibility::ready()
{
    if (initialised_)
        return true;
    if (!busAnswers_) {
        const QString explicitAddress = qEnvironmentVariable("AT_SPI_BUS_ADDRESS");
        if (!explicitAddress.isEmpty()) {
            QDBusConnection bus = QDBusConnection::connectToBus(explicitAddress, QStringLiteral("quillbay-a11y-probe"));
            busAnswers_ = bus.isConnected();
            if (!*busAnswers_)
                qCWarning(lcAtspi) << "the accessibility bus at AT_SPI_BUS_ADDRESS cannot be reached:" << bus.lastError().name()
                                   << bus.lastError().message();
            QDBusConnection::disconnectFromBus(QStringLiteral("quillbay-a11y-probe"));
        } else {
            QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                            QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
            const QDBusMessage reply = QDBusConnection::sessionBus().call(m, QDBus::Block, probeTimeoutMs);
            busAnswers_ = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().value(0).toString().isEmpty();
            if (!*busAnswers_)
                qCWarning(lcAtspi) << "org.a11y.Bus.GetAddress gave no bus within" << probeTimeoutMs << "ms:" << reply.errorName()
                                   << reply.errorMessage();
        }
    }
    if (!*busAnswers_)
        return false;
    atspi_init();
    initialised_ = true;
    setTimeout(0.4);
    focusListener_ = atspi_event_listener_new(&AtspiAccessibility::focusChanged, this, nullptr);
    ErrorSink e("event_listener_register");
    if (!atspi_event_listener_register(focusListener_, "object:state-changed:focused", &e.error)) {
        qCWarning(lcAtspi) << "no focus events: a read just after the hot key cannot wait for the focus to return";
        g_object_unref(focusListener_);
        focusListener_ = nullptr;
    }
    return true;
}

void AtspiAccessibility::noteFocus(AtspiAccessible* object, qint32 pid)
{
    if (object == lastFocused_)
        return;
    if (lastFocused_)
        g_object_unref(lastFocused_);
    lastFocused_ = static_cast<AtspiAccessible*>(g_object_ref(object));
    lastFocusedPid_ = pid;
}

void AtspiAccessibility::focusChanged(AtspiEvent* event, void* self)
{
    auto* me = static_cast<AtspiAccessibility*>(self);
    if (event->source) {
        const qint32 pid = me->pidOf(event->source);
        if (pid > 0 && pid != ownPid()) {
            me->noteFocus(event->source, pid);
            if (event->detail1)
                me->focusReturn_.focusGained();
        }
    }
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}

qint32 AtspiAccessibility::pidOf(AtspiAccessible* object)
{
    // Focus moves all day in every application: each application's process is asked once. A bus
    // name is never given to another connection, so what it answered stays true.
    const AtspiApplication* app = object->parent.app;
    const QByteArray bus = app && app->bus_name ? QByteArray(app->bus_name) : QByteArray();
    if (!bus.isEmpty())
        if (const auto it = pidByBus_.constFind(bus); it != pidByBus_.constEnd())
            return *it;
    ErrorSink e("accessible_get_process_id");
    const qint32 pid = qint32(atspi_accessible_get_process_id(object, &e.error));
    if (e.error)
        return 0;
    if (!bus.isEmpty())
        pidByBus_.insert(bus, pid);
    return pid;
}

bool AtspiAccessibility::trusted()
{
    assertMainThread();
    // Asked before every read: a bus round trip each time would delay every card.
    if (!watch_)
        watch_ = std::make_unique<StatusWatch>(*this); // subscribed before the first Get is sent
    // Only a "yes" is kept: the bus launcher can answer "no" for a moment while it starts and
    // send no change signal when it turns to "yes", and asking again costs nothing while off.
    if (!enabled_ || !*enabled_ || !watch_->subscribed) {
        const QDBusMessage reply = statusCall(QStringLiteral("Get"), {QStringLiteral("org.a11y.Status"), QStringLiteral("IsEnabled")});
        if (reply.type() != QDBusMessage::ReplyMessage)
            return false;
        enabled_ = reply.arguments().value(0).value<QDBusVariant>().variant().toBool();
    }
    return *enabled_ && ready();
}

void AtspiAccessibility::askTrust()
{
    assertMainThread();
    // The change signal arrives later than the caller's next question.
    forgetStatus();
    statusCall(QStringLiteral("Set"), {QStringLiteral("org.a11y.Status"), QStringLiteral("IsEnabled"),
                                       QVariant::fromValue(QDBusVariant(true))});
}

AXElement AtspiAccessibility::application(qint32 pid)
{
    assertMainThread();
    if (pid == ownPid() || !ready())
        return {};
    if (const auto it = applications_.constFind(pid); it != applications_.constEnd()) {
        ErrorSink e("accessible_get_process_id");
        // One question to the bus daemon, instead of one to every application on the desktop.
        if (objectOf(*it) && qint32(atspi_accessible_get_process_id(objectOf(*it), &e)) == pid && !e)
            return *it;
        applications_.erase(it);
    }
    Unref<AtspiAccessible> desktop{atspi_get_desktop(0)};
    if (!desktop.p)
        return {};
    const int n = childCount(desktop.p);
    for (int i = 0; i < n; ++i) {
        AtspiAccessible* app = child(desktop.p, i);
        if (!app)
            continue;
        ErrorSink e("accessible_get_process_id");
        if (qint32(atspi_accessible_get_process_id(app, &e)) == pid && !e) {
            AXElement found = wrap(app);
            applications_.insert(pid, found);
            // How the process scales what it reports, read now (from /proc) rather than at its
            // first read: this runs when the application comes to the front.
            DevicePixels::applicationScale(pid);
            return found;
        }
        g_object_unref(app);
    }
    return {};
}

void AtspiAccessibility::setTimeout(double seconds)
{
    assertMainThread();
    // One call can take up to twice the time-out (the elapsed time is checked only after each read).
    const int ms = int(seconds * 1000 / 2);
    if (!initialised_ || ms == timeoutMs_)
        return;
    timeoutMs_ = ms;
    // -1: no "application starting" grace, which would let a hung application block for 15 s.
    atspi_set_timeout(ms, -1);
}

// The question's guard: the object, while its application is on the bus and has not let an
// earlier question wait out its time-out a moment ago.
#define ATSPI_ASK(element, failure)                                                                    \
    assertMainThread();                                                                                \
    AtspiAccessible* object = ready() ? objectOf(element) : nullptr;                                   \
    if (!object)                                                                                       \
        return failure;                                                                                \
    const Question question(object, 2 * timeoutMs_);                                                   \
    if (question.paused())                                                                             \
        return failure

AXElement AtspiAccessibility::focusedElement(qint32 pid)
{
    assertMainThread();
    const AXElement app = application(pid);
    applicationSeen_ = bool(app);
    if (AtspiAccessible* object = app && ready() ? objectOf(app) : nullptr) {
        const Question question(object, 2 * timeoutMs_);
        if (!question.paused()) {
            // The object focused last in this application still holding the focus is the answer:
            // one question instead of a search of the application's tree.
            // (Only an editable one: Qt marks an item view's current item focused too.)
            if (lastFocused_ && lastFocusedPid_ == pid) {
                const States s = freshStates(lastFocused_);
                if (s.focused && s.editable)
                    return wrap(static_cast<AtspiAccessible*>(g_object_ref(lastFocused_)));
            }
            bool supported = false;
            AtspiAccessible* found = focusedByCollection(object, &supported);
            if (!supported && !found)
                found = focusedByWalk(object);
            // The application's own bus name answers for it: no round trip to the bus daemon.
            if (found && pidOf(found) == ownPid()) {
                g_object_unref(found);
                found = nullptr;
            }
            if (found) {
                noteFocus(found, pid);
                return wrap(found);
            }
        }
    }
    // Given up while another client holds the keyboard: the object of this process focused last
    // anywhere, unless another process's object took the focus since.
    if (!ready() || pid == ownPid() || !lastFocused_ || !lastFocused_->parent.app || lastFocusedPid_ != pid)
        return {};
    return wrap(static_cast<AtspiAccessible*>(g_object_ref(lastFocused_)));
}

QCoro::Task<AXElement> AtspiAccessibility::focusedElementSoon(qint32 pid, Clock::TimePoint deadline)
{
    assertMainThread();
    AXElement first = focusedElement(pid);
    // An application without a tree on the bus (its bridge off) gets none by waiting.
    if (first || !applicationSeen_)
        co_return first;
    if (focusReturn_.returning())
        qCDebug(lcAtspi) << "no focus in process" << pid << "just after the keyboard came back: waiting for it";
    co_return co_await focusReturn_.again(std::move(first), [this, pid] { return focusedElement(pid); }, deadline);
}

void AtspiAccessibility::keyboardReturned(Clock::TimePoint at)
{
    assertMainThread();
    focusReturn_.keyboardReturned(at);
}

AXElement AtspiAccessibility::focusedWindow(const AXElement& app)
{
    ATSPI_ASK(app, {});
    const int n = childCount(object);
    for (int i = 0; i < n; ++i) {
        AtspiAccessible* window = child(object, i);
        if (!window)
            continue;
        if (freshStates(window).active)
            return wrap(window);
        g_object_unref(window);
    }
    return {};
}

std::vector<AXElement> AtspiAccessibility::children(const AXElement& element)
{
    ATSPI_ASK(element, {});
    std::vector<AXElement> out;
    const int n = childCount(object);
    for (int i = 0; i < n; ++i)
        if (AtspiAccessible* c = child(object, i))
            out.push_back(wrap(c));
    return out;
}

AXElement AtspiAccessibility::parent(const AXElement& element)
{
    ATSPI_ASK(element, {});
    return wrap(::parent(object));
}

AXElement AtspiAccessibility::sibling(const AXElement& element, int step)
{
    ATSPI_ASK(element, {});
    ErrorSink e("accessible_get_index_in_parent");
    const int index = atspi_accessible_get_index_in_parent(object, &e);
    if (e || index < 0)
        return {};
    const int wanted = index + step;
    if (wanted < 0)
        return {};
    Unref<AtspiAccessible> up{::parent(object)};
    if (!up.p || wanted >= childCount(up.p))
        return {};
    return wrap(child(up.p, wanted));
}

AXElement AtspiAccessibility::previousSibling(const AXElement& element)
{
    return sibling(element, -1);
}

AXElement AtspiAccessibility::nextSibling(const AXElement& element)
{
    return sibling(element, +1);
}

bool AtspiAccessibility::same(const AXElement& a, const AXElement& b)
{
    // libatspi hands out one object per remote object while it is referenced.
    const Handle* x = handle(a);
    const Handle* y = handle(b);
    if (!x || !y)
        return !x && !y;
    return x->object == y->object;
}

QString AtspiAccessibility::roleName(const AXElement& element)
{
    ATSPI_ASK(element, {});
    // The states and the name matter for text roles only; every walk of the tree asks for roles.
    const QString atspiRole = atspiRoleName(object);
    if (atspiRole.isEmpty())
        return {};
    if (!isTextRole(atspiRole))
        return roleName(atspiRole, false, false, false, QString());
    const States s = states(object);
    const bool nameMatters = s.editable && !(s.multiLine && !s.singleLine);
    return roleName(atspiRole, s.editable, s.singleLine, s.multiLine, nameMatters ? name(object) : QString());
}

AXRole AtspiAccessibility::role(const AXElement& element)
{
    return axRoleNamed(roleName(element));
}

bool AtspiAccessibility::hasFocus(const AXElement& element)
{
    ATSPI_ASK(element, false);
    return freshStates(object).focused;
}

bool AtspiAccessibility::editable(const AXElement& element)
{
    ATSPI_ASK(element, false);
    return states(object).editable;
}

bool AtspiAccessibility::isParagraph(const AXElement& element)
{
    ATSPI_ASK(element, false);
    // An office document's paragraphs are objects of their own, each with its share of a selection.
    return ::role(object) == ATSPI_ROLE_PARAGRAPH && states(object).editable;
}

std::optional<AXRange> AtspiAccessibility::selectedRange(const AXElement& element)
{
    ATSPI_ASK(element, std::nullopt);
    Unref<AtspiText> text{textOf(object)};
    if (!text.p)
        return std::nullopt;
    return selectionOf(object, text.p);
}

std::optional<QString> AtspiAccessibility::selectedText(const AXElement& element)
{
    ATSPI_ASK(element, std::nullopt);
    Unref<AtspiText> text{textOf(object)};
    if (!text.p)
        return std::nullopt;
    const auto range = selectionOf(object, text.p);
    if (!range)
        return std::nullopt;
    return textIn(text.p, range->location, range->location + range->length);
}

std::optional<qint64> AtspiAccessibility::characterCount(const AXElement& element)
{
    ATSPI_ASK(element, std::nullopt);
    Unref<AtspiText> text{textOf(object)};
    if (!text.p)
        return std::nullopt;
    ErrorSink e("text_get_character_count");
    const int n = atspi_text_get_character_count(text.p, &e);
    if (e || n < 0)
        return std::nullopt;
    return n;
}

std::optional<QRectF> AtspiAccessibility::bounds(const AXElement& element, AXRange range)
{
    ATSPI_ASK(element, std::nullopt);
    Unref<AtspiText> text{textOf(object)};
    if (!text.p)
        return std::nullopt;
    const auto rect = rangeBounds(pidOf(object), text.p, range);
    if (!rect)
        return std::nullopt;
    return DevicePixels::fromApplication(*rect, pidOf(object));
}

std::optional<QRectF> AtspiAccessibility::frame(const AXElement& element)
{
    ATSPI_ASK(element, std::nullopt);
    Unref<AtspiComponent> component{atspi_accessible_get_component_iface(object)};
    if (!component.p || overBudget())
        return std::nullopt;
    const auto extents = [&](AtspiCoordType type) -> std::optional<QRect> {
        ErrorSink e("component_get_extents");
        AtspiRect* r = atspi_component_get_extents(component.p, type, &e);
        const auto rect = usableRect(r);
        return e ? std::nullopt : rect;
    };
    const qint32 pid = pidOf(object);
    std::optional<QRect> r = extents(ATSPI_COORD_TYPE_SCREEN);
    if (!r) {
        // GTK 4 answers in window coordinates only.
        const auto origin = windowOrigin(pid);
        r = origin ? extents(ATSPI_COORD_TYPE_WINDOW) : std::nullopt;
        if (r)
            r->translate(*origin);
    }
    if (!r)
        return std::nullopt;
    return DevicePixels::fromApplication(*r, pid);
}

std::optional<AXRange> AtspiAccessibility::lineAt(const AXElement& element, qint64 offset)
{
    ATSPI_ASK(element, std::nullopt);
    Unref<AtspiText> text{textOf(object)};
    if (!text.p || overBudget())
        return std::nullopt;
    ErrorSink e("text_get_string_at_offset");
    AtspiTextRange* line = atspi_text_get_string_at_offset(text.p, gint(offset), ATSPI_TEXT_GRANULARITY_LINE, &e);
    if (!line)
        return std::nullopt;
    const AXRange r{line->start_offset, qint64(line->end_offset) - line->start_offset};
    g_free(line->content);
    g_free(line);
    if (e || r.location < 0 || r.length <= 0 || r.location > offset || r.location + r.length <= offset)
        return std::nullopt;
    return r;
}

std::optional<double> AtspiAccessibility::fontSize(const AXElement& element, AXRange range)
{
    ATSPI_ASK(element, std::nullopt);
    Unref<AtspiText> text{textOf(object)};
    if (!text.p || range.location < 0 || range.length <= 0)
        return std::nullopt;
    return middleFontSize(text.p, range, pidOf(object));
}

std::optional<std::vector<AXElement>> AtspiAccessibility::embeddedObjects(const AXElement& element, AXRange range)
{
    ATSPI_ASK(element, std::nullopt);
    Unref<AtspiText> text{textOf(object)};
    if (!text.p)
        return std::nullopt;
    return embedded(object, text.p, range);
}

AXElement AtspiAccessibility::editableAncestor(const AXElement& element, int limit)
{
    // Every question is a round trip to the application: each ancestor is asked its parent and
    // its states once. Nothing above the application's root is the application's.
    ATSPI_ASK(element, {});
    AXElement current = wrap(::parent(object));
    for (int depth = 1; current && depth <= limit; ++depth) {
        AtspiAccessible* node = objectOf(current);
        const char* path = node ? ATSPI_OBJECT(node)->path : nullptr;
        if (!node || (path && qstrcmp(path, ATSPI_DBUS_PATH_ROOT) == 0))
            break;
        if (states(node).editable)
            return current;
        current = wrap(::parent(node));
    }
    return {};
}

bool AtspiAccessibility::wakeUp(const AXElement& app)
{
    assertMainThread();
    AtspiAccessible* object = ready() ? objectOf(app) : nullptr;
    if (!object)
        return false;
    // Touching the root once makes toolkits that build their tree lazily build it.
    ErrorSink e("accessible_get_child_count");
    atspi_accessible_get_child_count(object, &e);
    return !e;
}

#undef ATSPI_ASK

QString AtspiAccessibility::roleName(const QString& atspiRole, bool editable, bool singleLine, bool multiLine,
                                     const QString& accessibleName)
{
    if (atspiRole == u"password text")
        return QStringLiteral("AXSecureTextField");
    if (isTextRole(atspiRole)) {
        // A read-only text view is text the user cannot type over.
        if (!editable)
            return QStringLiteral("AXStaticText");
        if (multiLine && !singleLine)
            return QStringLiteral("AXTextArea");
        if (accessibleName.contains(QStringLiteral("search"), Qt::CaseInsensitive))
            return QStringLiteral("AXSearchField");
        return atspiRole == u"paragraph" || atspiRole == u"document text" ? QStringLiteral("AXTextArea")
                                                                           : QStringLiteral("AXTextField");
    }
    if (atspiRole == u"combo box")
        return QStringLiteral("AXComboBox");
    if (atspiRole == u"document web")
        return QStringLiteral("AXWebArea");
    if (atspiRole == u"terminal")
        return QStringLiteral("AXTerminal");
    QString result = QStringLiteral("AX");
    for (const QString& word : atspiRole.split(u' ', Qt::SkipEmptyParts))
        result += word.left(1).toUpper() + word.mid(1);
    return result;
}

#include "AtspiAccessibility.moc"

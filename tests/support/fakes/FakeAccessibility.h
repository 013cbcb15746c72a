#pragma once

#include "platform/AccessibilityApi.h"
#include "platform/ParentWalk.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>

// An in-memory accessibility tree standing in for other applications, answering as the AT-SPI
// provider does (tests/contracts/accessibility holds the two to one contract). Elements are nodes
// with attribute values, parameterised attributes (answered by a function of the parameter) and
// a set of settable attribute names; a settable "AXValue" is the editable state, as on AT-SPI.
// What the provider derives from the tree is derived here too, unless a node sets it itself:
// "AXFocused" (false), "AXChildren" (empty), the siblings, "AXEditableAncestor", lineage(). Every
// question is recorded in `asked` ("attr AXRole", "param AXBoundsForRange", "lineage", ...) so
// tests can see what the reader did and did not ask.
class FakeAccessibility final : public AccessibilityApi {
public:
    struct Node {
        QMap<QString, AXValue> attributes;
        QMap<QString, std::function<std::optional<AXValue>(const AXValue&)>> parameterised;
        QSet<QString> settableNames;
        std::optional<double> timeout;
        QMap<QString, AXValue> written;
        bool gone = false; // its application went away: nothing answers any more
    };
    using NodePtr = std::shared_ptr<Node>;
    // The fake's text markers: a range knows its start marker, a marker its element.
    struct MarkerRange {
        AXTextMarker start;
    };

    static NodePtr node(const QString& role = {})
    {
        auto n = std::make_shared<Node>();
        if (!role.isEmpty())
            n->attributes.insert(QStringLiteral("AXRole"), AXValue(role));
        return n;
    }
    static AXValue ref(const NodePtr& n) { return AXValue(AXElement(std::static_pointer_cast<void>(n))); }
    static NodePtr of(const AXElement& el) { return std::static_pointer_cast<Node>(el); }
    // Appends child to parent's "AXChildren" and sets the child's "AXParent".
    static void adopt(const NodePtr& parent, const NodePtr& child)
    {
        AXArray children;
        const AXValue existing = parent->attributes.value(QStringLiteral("AXChildren"));
        if (const auto* array = existing.get<AXArray>())
            children = *array;
        children.push_back(ref(child));
        parent->attributes.insert(QStringLiteral("AXChildren"), AXValue(children));
        child->attributes.insert(QStringLiteral("AXParent"), ref(parent));
    }
    static AXValue markerRange(const NodePtr& startElement)
    {
        auto range = std::make_shared<MarkerRange>();
        range->start = AXTextMarker{std::static_pointer_cast<void>(startElement)};
        return AXValue(AXTextMarkerRange{range});
    }

    // What a GTK 3 program built from a tree description shows (the description's format is in
    // tests/contracts/accessibility/tree.json): its application element, registered under `pid`.
    // Text lies in a grid of 8 × 18-pixel characters, each widget below the one before.
    static constexpr double charWidth = 8, lineHeight = 18;
    NodePtr addApplication(qint32 pid, const QJsonObject& tree, double logicalDpi = 96)
    {
        NodePtr app = node(QStringLiteral("AXApplication"));
        apps[pid] = app;
        double y = 40;
        for (const QJsonValue& w : tree.value(QStringLiteral("windows")).toArray()) {
            const QJsonObject window = w.toObject();
            NodePtr frame = node(QStringLiteral("AXFrame"));
            adopt(app, frame);
            named[window.value(QStringLiteral("id")).toString()] = frame;
            if (window.value(QStringLiteral("active")).toBool())
                app->attributes.insert(QStringLiteral("AXFocusedWindow"), ref(frame));
            for (const QJsonValue& c : window.value(QStringLiteral("children")).toArray())
                build(app, frame, c.toObject(), y, logicalDpi);
        }
        return app;
    }
    // The element built for a description's id; empty for an unknown one.
    NodePtr byId(const QString& id) const
    {
        const auto it = named.find(id);
        return it == named.end() ? NodePtr() : it->second;
    }
    // The widget of a description's id takes the keyboard focus of its application.
    void moveFocus(const QString& id)
    {
        const NodePtr n = byId(id);
        const NodePtr app = appOf(n);
        if (!app)
            return;
        const AXValue before = app->attributes.value(QStringLiteral("AXFocusedUIElement"));
        if (const auto* old = before.get<AXElement>(); old && *old)
            of(*old)->attributes.insert(QStringLiteral("AXFocused"), AXValue(false));
        n->attributes.insert(QStringLiteral("AXFocused"), AXValue(true));
        app->attributes.insert(QStringLiteral("AXFocusedUIElement"), ref(n));
    }
    // Where the widget of a description's id lays out its selection, as the program measures it.
    std::optional<QRectF> selectionBox(const QString& id) const
    {
        const auto it = boxes.find(id);
        return it == boxes.end() ? std::nullopt : it->second;
    }
    // The font size the widget of a description's id is drawn in, in logical pixels.
    std::optional<double> fontPixels(const QString& id) const
    {
        const auto it = fonts.find(id);
        return it == fonts.end() ? std::nullopt : std::optional<double>(it->second);
    }
    // The application of `pid` ends: its elements stop answering and it is no longer found.
    void end(qint32 pid)
    {
        const auto it = apps.find(pid);
        if (it == apps.end())
            return;
        std::function<void(const NodePtr&)> bury = [&](const NodePtr& n) {
            n->gone = true;
            const AXValue list = n->attributes.value(QStringLiteral("AXChildren"));
            if (const auto* children = list.get<AXArray>())
                for (const AXValue& c : *children)
                    if (const auto* el = c.get<AXElement>(); el && *el && !of(*el)->gone)
                        bury(of(*el));
        };
        bury(it->second);
        apps.erase(it);
    }

    bool trusted() override
    {
        ++trustQueries;
        return isTrusted;
    }
    void askTrust() override
    {
        ++trustAsked;
        isTrusted = isTrusted || grantOnAsk;
    }
    AXElement application(qint32 pid) override
    {
        asked << QStringLiteral("application %1").arg(pid);
        answering();
        askedPid = pid;
        // A synchronous question to ourselves would wait for ourselves: never answered.
        if (pid == qint32(QCoreApplication::applicationPid()))
            return {};
        const auto it = apps.find(pid);
        return it == apps.end() ? AXElement() : AXElement(it->second);
    }
    AXElement systemWide() override { return wide ? AXElement(wide) : AXElement(); }
    void setTimeout(const AXElement& element, double seconds) override
    {
        if (element)
            of(element)->timeout = seconds;
    }

    std::optional<AXValue> attr(const AXElement& element, const QString& name) override
    {
        asked << QStringLiteral("attr ") + name;
        answering();
        if (!element || of(element)->gone)
            return std::nullopt;
        const NodePtr n = of(element);
        if (n == wide)
            return wideFocus(name);
        const auto& attributes = n->attributes;
        if (const auto it = attributes.find(name); it != attributes.end()) {
            if (name == u"AXFocusedUIElement" && n == appOf(n))
                if (const auto* el = it->get<AXElement>(); el && *el && appOf(of(*el)) == n)
                    lastFocused = of(*el);
            return *it;
        }
        return derived(n, name);
    }
    std::optional<AXValue> param(const AXElement& element, const QString& name, const AXValue& parameter) override
    {
        asked << QStringLiteral("param ") + name;
        answering();
        parameters[name] = parameter;
        if (!element || of(element)->gone)
            return std::nullopt;
        const auto& functions = of(element)->parameterised;
        const auto it = functions.find(name);
        if (it == functions.end())
            return std::nullopt;
        return (*it)(parameter);
    }
    bool settable(const AXElement& element, const QString& name) override
    {
        asked << QStringLiteral("settable ") + name;
        return element && !of(element)->gone && of(element)->settableNames.contains(name);
    }
    // Only the wake-up request is taken, as on AT-SPI.
    bool set(const AXElement& element, const QString& name, const AXValue& value) override
    {
        asked << QStringLiteral("set ") + name;
        if (!element || of(element)->gone || name != u"AXManualAccessibility")
            return false;
        of(element)->written.insert(name, value);
        return true;
    }
    std::optional<AXTextMarker> startMarker(const AXValue& range) override
    {
        const auto* r = range.get<AXTextMarkerRange>();
        if (!r || !r->ref)
            return std::nullopt;
        return std::static_pointer_cast<MarkerRange>(r->ref)->start;
    }
    std::optional<AXLineage> lineage(const AXElement& element, const QString& elementRole, const QString& role,
                                     int limit) override
    {
        asked << QStringLiteral("lineage");
        answering();
        if (!element || !answersLineage)
            return std::nullopt;
        struct Tree {
            FakeAccessibility& fake;
            const QString& role;
            NodePtr parent(const NodePtr& n) { return fake.parentOf(n); }
            bool editable(const NodePtr& n) { return n->settableNames.contains(QStringLiteral("AXValue")); }
            bool wanted(const NodePtr& n)
            {
                const AXValue value = n->attributes.value(QStringLiteral("AXRole"));
                const auto* r = value.get<QString>();
                return r && *r == role;
            }
            bool root(const NodePtr& n) { return fake.isApplication(n); }
        };
        Tree tree{*this, role};
        const NodePtr start = of(element);
        const auto found = walkParents<NodePtr>(start, !start->gone && elementRole == role, limit, tree);
        return AXLineage{found.editableAncestor, found.withRole};
    }

    // Runs as each question is answered: a slow application moves a fake clock here.
    std::function<void()> onQuestion;
    void answering()
    {
        if (onQuestion)
            onQuestion();
    }

    // Off: a provider without lineage(), whose reader walks the chain itself.
    bool answersLineage = true;
    bool isTrusted = true;
    int trustQueries = 0;
    bool grantOnAsk = true;
    int trustAsked = 0;
    std::map<qint32, NodePtr> apps;
    // The desktop-wide element: it answers with its own "AXFocusedUIElement" when a test gives it
    // one, else with the element an application answered last; either only while that element's
    // application is the one asked for last.
    NodePtr wide = node(QStringLiteral("AXSystemWide"));
    QStringList asked;
    std::map<QString, AXValue> parameters; // the last parameter of each parameterised attribute

private:
    static constexpr int ancestorLimit = 40;

    NodePtr parentOf(const NodePtr& n) const
    {
        if (!n || n->gone)
            return {};
        const AXValue value = n->attributes.value(QStringLiteral("AXParent"));
        const auto* p = value.get<AXElement>();
        return p && *p && !of(*p)->gone ? of(*p) : NodePtr();
    }
    bool isApplication(const NodePtr& n) const
    {
        for (const auto& [pid, app] : apps)
            if (app == n)
                return true;
        return false;
    }
    // The application element above `n` (or `n` itself); empty when it belongs to none.
    NodePtr appOf(NodePtr n) const
    {
        for (int i = 0; n && i < 1000; ++i, n = parentOf(n))
            if (isApplication(n))
                return n;
        return {};
    }
    std::optional<AXValue> wideFocus(const QString& name)
    {
        if (name != u"AXFocusedUIElement")
            return std::nullopt;
        NodePtr focused = lastFocused;
        const AXValue own = wide->attributes.value(name);
        if (const auto* el = own.get<AXElement>(); el && *el)
            focused = of(*el);
        const auto it = apps.find(askedPid);
        if (!focused || focused->gone || it == apps.end() || appOf(focused) != it->second)
            return std::nullopt;
        return ref(focused);
    }
    std::optional<AXValue> derived(const NodePtr& n, const QString& name)
    {
        if (name == u"AXFocused")
            return AXValue(false);
        if (name == u"AXChildren")
            return AXValue(AXArray());
        if (name == u"AXPreviousSibling" || name == u"AXNextSibling") {
            const NodePtr p = parentOf(n);
            const AXValue list = p ? p->attributes.value(QStringLiteral("AXChildren")) : AXValue();
            const auto* children = list.get<AXArray>();
            if (!children)
                return std::nullopt;
            for (size_t i = 0; i < children->size(); ++i)
                if (const auto* el = (*children)[i].get<AXElement>(); el && of(*el) == n) {
                    const size_t wanted = name == u"AXPreviousSibling" ? i - 1 : i + 1;
                    if (wanted >= children->size()) // i - 1 wraps for the first
                        return std::nullopt;
                    return (*children)[wanted];
                }
            return std::nullopt;
        }
        if (name == u"AXEditableAncestor") {
            NodePtr up = parentOf(n);
            for (int i = 0; up && i < ancestorLimit; ++i, up = parentOf(up))
                if (up->settableNames.contains(QStringLiteral("AXValue")))
                    return ref(up);
            return std::nullopt;
        }
        return std::nullopt;
    }

    // One widget of the description and what it holds, placed at `y`.
    void build(const NodePtr& app, const NodePtr& parent, const QJsonObject& w, double& y, double dpi)
    {
        const QString kind = w.value(QStringLiteral("kind")).toString();
        static const QMap<QString, QString> roles{
            {QStringLiteral("box"), QStringLiteral("AXFiller")},         {QStringLiteral("entry"), QStringLiteral("AXTextField")},
            {QStringLiteral("password"), QStringLiteral("AXSecureTextField")}, {QStringLiteral("textview"), QStringLiteral("AXTextArea")},
            {QStringLiteral("readonly"), QStringLiteral("AXStaticText")}, {QStringLiteral("label"), QStringLiteral("AXLabel")},
            {QStringLiteral("button"), QStringLiteral("AXPushButton")},
        };
        NodePtr n = node(roles.value(kind, QStringLiteral("AXUnknown")));
        adopt(parent, n);
        named[w.value(QStringLiteral("id")).toString()] = n;
        const bool text = kind == u"entry" || kind == u"textview" || kind == u"readonly" || kind == u"label";
        if (kind == u"entry" || kind == u"textview" || kind == u"password")
            n->settableNames.insert(QStringLiteral("AXValue"));
        if (w.value(QStringLiteral("focused")).toBool()) {
            n->attributes.insert(QStringLiteral("AXFocused"), AXValue(true));
            app->attributes.insert(QStringLiteral("AXFocusedUIElement"), ref(n));
        }
        if (text) {
            // Offsets count characters (code points), as AT-SPI does, not UTF-16 units.
            const QList<uint> content = w.value(QStringLiteral("text")).toString().toUcs4();
            const QJsonArray select = w.value(QStringLiteral("select")).toArray();
            const AXRange range = select.size() == 2
                                      ? AXRange{select[0].toInteger(), select[1].toInteger() - select[0].toInteger()}
                                      : AXRange{w.value(QStringLiteral("caret")).toInteger(0), 0};
            n->attributes.insert(QStringLiteral("AXSelectedTextRange"), AXValue(range));
            n->attributes.insert(QStringLiteral("AXSelectedText"), AXValue(slice(content, range)));
            // A widget anchored in a text view takes a character its text leaves out, as in GTK.
            const qsizetype anchored = w.value(QStringLiteral("children")).toArray().size();
            n->attributes.insert(QStringLiteral("AXNumberOfCharacters"), AXValue(double(content.size() + anchored)));
            const QPointF origin(120, y);
            if (range.length > 0)
                boxes[w.value(QStringLiteral("id")).toString()] = boxOf(content, origin, range);
            y += lineHeight * (content.count(u'\n') + 1) + 10;
            n->parameterised.insert(QStringLiteral("AXBoundsForRange"), [content, origin](const AXValue& p) -> std::optional<AXValue> {
                const AXRange* r = p.get<AXRange>();
                if (!r)
                    return std::nullopt;
                const auto box = boxOf(content, origin, *r);
                return box ? std::optional<AXValue>(AXValue(*box)) : std::nullopt;
            });
            const double pixels = w.value(QStringLiteral("fontSize")).toDouble(10) * dpi / 72;
            if (w.contains(QStringLiteral("fontSize")))
                fonts[w.value(QStringLiteral("id")).toString()] = pixels;
            n->parameterised.insert(QStringLiteral("AXAttributedStringForRange"), [content, pixels](const AXValue& p) -> std::optional<AXValue> {
                const AXRange* r = p.get<AXRange>();
                if (!r || r->location < 0 || r->length < 0)
                    return std::nullopt;
                AXAttributedString s;
                s.text = slice(content, *r);
                const QVariantMap font{{QStringLiteral("AXFont"), QVariantMap{{QStringLiteral("AXFontSize"), pixels}}}};
                if (!s.text.isEmpty())
                    s.runs.push_back({0, s.text.size(), font});
                return AXValue(s);
            });
        } else {
            y += 30;
        }
        for (const QJsonValue& c : w.value(QStringLiteral("children")).toArray())
            build(app, n, c.toObject(), y, dpi);
    }

public:
    // The characters of a range; the box of a range of `content` laid out from `origin` in the fake's grid; absent when empty.
    static QString slice(const QList<uint>& content, AXRange r)
    {
        const qint64 from = std::clamp<qint64>(r.location, 0, content.size());
        const QList<uint> part = content.mid(from, std::clamp<qint64>(r.length, 0, content.size() - from));
        return QString::fromUcs4(reinterpret_cast<const char32_t*>(part.constData()), part.size());
    }
    static std::optional<QRectF> boxOf(const QList<uint>& content, QPointF origin, AXRange r)
    {
        std::optional<QRectF> box;
        int line = 0, column = 0;
        for (qint64 i = 0; i < content.size() && i < r.location + r.length; ++i) {
            if (i >= r.location) {
                const QRectF c(origin.x() + column * charWidth, origin.y() + line * lineHeight, charWidth, lineHeight);
                box = box ? box->united(c) : c;
            }
            if (content[i] == '\n')
                ++line, column = 0;
            else
                ++column;
        }
        return box;
    }

private:
    std::map<QString, NodePtr> named;
    std::map<QString, std::optional<QRectF>> boxes;
    std::map<QString, double> fonts;
    NodePtr lastFocused;
    qint32 askedPid = 0;
};

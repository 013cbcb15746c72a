#pragma once

#include "platform/AccessibilityApi.h"
#include "platform/FocusReturn.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>

// An in-memory accessibility tree standing in for other applications, answering as the AT-SPI
// provider does (tests/contracts/accessibility holds the two to one contract). A node holds the
// answers to the typed questions; the siblings come from the parent's children unless a node sets
// them. Every question is recorded in `asked` by its name ("role", "bounds", "application 4242")
// so tests can see what the reader did and did not ask.
class FakeAccessibility final : public AccessibilityApi {
public:
    struct Node;
    using NodePtr = std::shared_ptr<Node>;
    struct Node {
        QString role; // in the log's words: "AXTextArea"
        bool focused = false, editable = false, paragraph = false;
        std::optional<AXRange> selection;
        std::optional<QString> selectedText;
        std::optional<qint64> characters;
        std::function<std::optional<QRectF>(AXRange)> bounds;
        std::function<std::optional<AXRange>(qint64)> line;
        std::optional<QRectF> frame;
        std::function<std::optional<double>(AXRange)> font;
        std::optional<std::vector<NodePtr>> embedded; // an empty node where one cannot be had
        std::vector<NodePtr> children;
        NodePtr parent, previous, next;
        NodePtr focus, window; // of an application: its focused element and its active window
        bool woken = false;
        bool gone = false; // its application went away: nothing answers any more
    };

    static NodePtr node(const QString& role = {})
    {
        auto n = std::make_shared<Node>();
        n->role = role;
        return n;
    }
    static NodePtr of(const AXElement& el) { return std::static_pointer_cast<Node>(el); }
    static void adopt(const NodePtr& parent, const NodePtr& child)
    {
        parent->children.push_back(child);
        child->parent = parent;
    }
    // A text of `content` with `range` selected, its characters in a grid of 8 × 18 pixels from
    // `origin` and drawn at `pixels`, as the GTK program of the contract shows one.
    static void giveText(const NodePtr& n, const QString& content, AXRange range, QPointF origin, std::optional<double> pixels)
    {
        const QList<uint> chars = content.toUcs4();
        n->selection = range;
        n->selectedText = slice(chars, range);
        n->characters = chars.size();
        n->bounds = [chars, origin](AXRange r) { return r.length > 0 ? boxOf(chars, origin, r) : std::nullopt; };
        // The widget's box: its text's, and a margin.
        if (const auto all = boxOf(chars, origin, AXRange{0, chars.size()}))
            n->frame = all->adjusted(-2, -2, 2, 2);
        n->font = [chars, pixels](AXRange r) { return r.length > 0 && r.location < chars.size() ? pixels : std::nullopt; };
        // A line ends after its line break.
        n->line = [chars](qint64 at) -> std::optional<AXRange> {
            if (at < 0 || at >= chars.size())
                return std::nullopt;
            qint64 from = at, to = at;
            while (from > 0 && chars[from - 1] != '\n')
                --from;
            while (to < chars.size() && chars[to] != '\n')
                ++to;
            return AXRange{from, std::min<qint64>(to + 1, chars.size()) - from};
        };
    }

    // What a GTK 3 program built from a tree description shows (the description's format is in
    // tests/contracts/accessibility/tree.json): its application element, registered under `pid`.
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
            named_[window.value(QStringLiteral("id")).toString()] = frame;
            if (window.value(QStringLiteral("active")).toBool())
                app->window = frame;
            for (const QJsonValue& c : window.value(QStringLiteral("children")).toArray())
                build(app, frame, c.toObject(), y, logicalDpi);
        }
        return app;
    }
    NodePtr byId(const QString& id) const { return named_.contains(id) ? named_.at(id) : NodePtr(); }
    void moveFocus(const QString& id)
    {
        const NodePtr n = byId(id);
        if (const NodePtr app = appOf(n)) {
            if (app->focus)
                app->focus->focused = false;
            n->focused = true;
            app->focus = n;
        }
    }
    std::optional<QRectF> selectionBox(const QString& id) const { return boxes_.contains(id) ? boxes_.at(id) : std::nullopt; }
    std::optional<double> fontPixels(const QString& id) const
    {
        return fonts_.contains(id) ? std::optional<double>(fonts_.at(id)) : std::nullopt;
    }
    // The application of `pid` ends: its elements stop answering and it is no longer found.
    void end(qint32 pid)
    {
        std::function<void(const NodePtr&)> bury = [&](const NodePtr& n) {
            n->gone = true;
            for (const NodePtr& c : n->children)
                bury(c);
        };
        if (apps.contains(pid))
            bury(apps.at(pid));
        apps.erase(pid);
    }

    bool trusted() override { return ++trustQueries, isTrusted; }
    void askTrust() override { ++trustAsked, isTrusted = isTrusted || grantOnAsk; }
    void setTimeout(double seconds) override { timeout = seconds; }
    AXElement application(qint32 pid) override
    {
        question(QStringLiteral("application %1").arg(pid));
        // A synchronous question to ourselves would wait for ourselves: never answered.
        if (pid == qint32(QCoreApplication::applicationPid()) || !apps.contains(pid))
            return {};
        return apps.at(pid);
    }
    bool wakeUp(const AXElement& app) override { return live(app, "wakeUp") && (of(app)->woken = true); }
    AXElement focusedElement(qint32 pid) override
    {
        const NodePtr app = of(application(pid));
        if (!live(app, "focusedElement"))
            return {};
        if (app->focus && !app->focus->gone)
            return lastFocused = app->focus;
        // The object focused last anywhere, while it is this application's.
        return lastFocused && !lastFocused->gone && appOf(lastFocused) == app ? lastFocused : NodePtr();
    }
    // As the AT-SPI provider, once given a clock: a focus question just after keyboardReturned()
    // waits for focusGained().
    void waitOn(Clock& clock) { focusReturn_ = std::make_unique<FocusReturn<AXElement>>(clock); }
    void keyboardReturned(Clock::TimePoint at) { focusReturn_->keyboardReturned(at); }
    void focusGained() { focusReturn_->focusGained(); }
    QCoro::Task<AXElement> focusedElementSoon(qint32 pid, Clock::TimePoint deadline) override
    {
        AXElement first = focusedElement(pid);
        if (first || !focusReturn_ || !apps.contains(pid))
            co_return first;
        co_return co_await focusReturn_->again(first, [this, pid] { return focusedElement(pid); }, deadline);
    }
    AXElement focusedWindow(const AXElement& app) override { return live(app, "focusedWindow") ? of(app)->window : nullptr; }
    std::vector<AXElement> children(const AXElement& el) override
    {
        return live(el, "children") ? std::vector<AXElement>(of(el)->children.begin(), of(el)->children.end())
                                    : std::vector<AXElement>();
    }
    AXElement parent(const AXElement& el) override { return live(el, "parent") ? of(el)->parent : nullptr; }
    AXElement previousSibling(const AXElement& el) override { return sibling(el, -1, &Node::previous); }
    AXElement nextSibling(const AXElement& el) override { return sibling(el, +1, &Node::next); }
    AXRole role(const AXElement& el) override { return live(el, "role") ? axRoleNamed(of(el)->role) : AXRole::none; }
    QString roleName(const AXElement& el) override { return live(el, "roleName") ? of(el)->role : QString(); }
    bool hasFocus(const AXElement& el) override { return live(el, "hasFocus") && of(el)->focused; }
    bool editable(const AXElement& el) override { return live(el, "editable") && of(el)->editable; }
    bool isParagraph(const AXElement& el) override { return live(el, "isParagraph") && of(el)->paragraph; }
    std::optional<AXRange> selectedRange(const AXElement& el) override
    {
        return live(el, "selectedRange") ? of(el)->selection : std::nullopt;
    }
    std::optional<QString> selectedText(const AXElement& el) override
    {
        return live(el, "selectedText") ? of(el)->selectedText : std::nullopt;
    }
    std::optional<qint64> characterCount(const AXElement& el) override
    {
        return live(el, "characterCount") ? of(el)->characters : std::nullopt;
    }
    std::optional<QRectF> bounds(const AXElement& el, AXRange r) override
    {
        return live(el, "bounds") && of(el)->bounds ? of(el)->bounds(r) : std::nullopt;
    }
    std::optional<QRectF> frame(const AXElement& el) override
    {
        return live(el, "frame") ? of(el)->frame : std::nullopt;
    }
    std::optional<AXRange> lineAt(const AXElement& el, qint64 offset) override
    {
        return live(el, "lineAt") && of(el)->line ? of(el)->line(offset) : std::nullopt;
    }
    std::optional<double> fontSize(const AXElement& el, AXRange r) override
    {
        lastFontRange = r;
        return live(el, "fontSize") && of(el)->font ? of(el)->font(r) : std::nullopt;
    }
    std::optional<std::vector<AXElement>> embeddedObjects(const AXElement& el, AXRange) override
    {
        if (!live(el, "embeddedObjects") || !of(el)->embedded)
            return std::nullopt;
        return std::vector<AXElement>(of(el)->embedded->begin(), of(el)->embedded->end());
    }
    AXElement editableAncestor(const AXElement& el, int limit) override
    {
        if (!live(el, "editableAncestor"))
            return {};
        NodePtr up = of(el)->parent;
        for (int depth = 1; up && !up->gone && depth <= limit && !isApplication(up); ++depth, up = up->parent)
            if (up->editable)
                return up;
        return {};
    }

    // Runs as each question is answered: a slow application moves a fake clock here.
    std::function<void()> onQuestion;

    bool isTrusted = true, grantOnAsk = true;
    int trustQueries = 0, trustAsked = 0;
    double timeout = 0;
    std::map<qint32, NodePtr> apps;
    NodePtr lastFocused; // the object focused last anywhere
    QStringList asked;
    std::optional<AXRange> lastFontRange;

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
    void question(const QString& name)
    {
        asked << name;
        if (onQuestion)
            onQuestion();
    }
    bool live(const AXElement& el, const char* name)
    {
        question(QString::fromLatin1(name));
        return el && !of(el)->gone;
    }
    AXElement sibling(const AXElement& el, int step, NodePtr Node::*set)
    {
        if (!live(el, step < 0 ? "previousSibling" : "nextSibling"))
            return {};
        const NodePtr n = of(el);
        if (n.get()->*set)
            return n.get()->*set;
        if (!n->parent)
            return {};
        const auto& all = n->parent->children;
        const auto at = std::find(all.begin(), all.end(), n) - all.begin() + step;
        return at >= 0 && at < qsizetype(all.size()) ? all[at] : nullptr;
    }
    bool isApplication(const NodePtr& n) const
    {
        return std::any_of(apps.begin(), apps.end(), [&](const auto& a) { return a.second == n; });
    }
    NodePtr appOf(NodePtr n) const
    {
        for (int i = 0; n && i < 1000; ++i, n = n->parent)
            if (isApplication(n))
                return n;
        return {};
    }

    // One widget of the description and what it holds, placed at `y`.
    void build(const NodePtr& app, const NodePtr& parent, const QJsonObject& w, double& y, double dpi)
    {
        const QString kind = w.value(QStringLiteral("kind")).toString();
        const QString id = w.value(QStringLiteral("id")).toString();
        static const std::map<QString, QString> roles{
            {"box", "AXFiller"},         {"entry", "AXTextField"}, {"password", "AXSecureTextField"}, {"textview", "AXTextArea"},
            {"readonly", "AXStaticText"}, {"label", "AXLabel"},     {"button", "AXPushButton"},
        };
        NodePtr n = node(roles.contains(kind) ? roles.at(kind) : QStringLiteral("AXUnknown"));
        adopt(parent, n);
        named_[id] = n;
        n->editable = kind == u"entry" || kind == u"textview" || kind == u"password";
        if (w.value(QStringLiteral("focused")).toBool()) {
            n->focused = true;
            app->focus = n;
        }
        const QJsonArray children = w.value(QStringLiteral("children")).toArray();
        if (kind == u"entry" || kind == u"textview" || kind == u"readonly" || kind == u"label") {
            const QString content = w.value(QStringLiteral("text")).toString();
            const QJsonArray select = w.value(QStringLiteral("select")).toArray();
            const AXRange range = select.size() == 2 ? AXRange{select[0].toInteger(), select[1].toInteger() - select[0].toInteger()}
                                                     : AXRange{w.value(QStringLiteral("caret")).toInteger(0), 0};
            const double pixels = w.value(QStringLiteral("fontSize")).toDouble(10) * dpi / 72;
            if (w.contains(QStringLiteral("fontSize")))
                fonts_[id] = pixels;
            const QPointF origin(120, y);
            giveText(n, content, range, origin, pixels);
            // A widget anchored in a text view takes a character its text leaves out, as in GTK.
            *n->characters += children.size();
            if (range.length > 0)
                boxes_[id] = boxOf(content.toUcs4(), origin, range);
            y += lineHeight * (content.count(u'\n') + 1) + 10;
        } else {
            y += 30;
        }
        for (const QJsonValue& c : children)
            build(app, n, c.toObject(), y, dpi);
    }

    std::map<QString, NodePtr> named_;
    std::map<QString, std::optional<QRectF>> boxes_;
    std::map<QString, double> fonts_;
    std::unique_ptr<FocusReturn<AXElement>> focusReturn_;
};

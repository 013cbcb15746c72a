#pragma once

#include "platform/AccessibilityApi.h"

#include <QMap>
#include <QSet>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>

// An in-memory accessibility tree standing in for other applications. Elements are nodes with
// attribute values, parameterised attributes (answered by a function of the parameter) and a set
// of settable attribute names. Every question is recorded in `asked` ("attr AXRole", "param
// AXBoundsForRange", ...) so tests can see what the reader did and did not ask.
class FakeAccessibility final : public AccessibilityApi {
public:
    struct Node {
        QMap<QString, AXValue> attributes;
        QMap<QString, std::function<std::optional<AXValue>(const AXValue&)>> parameterised;
        QSet<QString> settableNames;
        std::optional<double> timeout;
        QMap<QString, AXValue> written;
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
        const auto it = apps.find(pid);
        return it == apps.end() ? AXElement() : AXElement(it->second);
    }
    AXElement systemWide() override { return wide ? AXElement(wide) : AXElement(); }
    void setTimeout(const AXElement& element, double seconds) override { of(element)->timeout = seconds; }

    std::optional<AXValue> attr(const AXElement& element, const QString& name) override
    {
        asked << QStringLiteral("attr ") + name;
        answering();
        const auto& attributes = of(element)->attributes;
        const auto it = attributes.find(name);
        if (it == attributes.end())
            return std::nullopt;
        return *it;
    }
    std::optional<AXValue> param(const AXElement& element, const QString& name, const AXValue& parameter) override
    {
        asked << QStringLiteral("param ") + name;
        answering();
        parameters[name] = parameter;
        const auto& functions = of(element)->parameterised;
        const auto it = functions.find(name);
        if (it == functions.end())
            return std::nullopt;
        return (*it)(parameter);
    }
    bool settable(const AXElement& element, const QString& name) override
    {
        asked << QStringLiteral("settable ") + name;
        return of(element)->settableNames.contains(name);
    }
    bool set(const AXElement& element, const QString& name, const AXValue& value) override
    {
        asked << QStringLiteral("set ") + name;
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

    // Runs as each question is answered: a slow application moves a fake clock here.
    std::function<void()> onQuestion;
    void answering()
    {
        if (onQuestion)
            onQuestion();
    }

    bool isTrusted = true;
    int trustQueries = 0;
    bool grantOnAsk = true;
    int trustAsked = 0;
    std::map<qint32, NodePtr> apps;
    NodePtr wide;
    QStringList asked;
    std::map<QString, AXValue> parameters; // the last parameter of each parameterised attribute
};

#include "capture/AX.h"

#include "base/Log.h"

#include <QCoreApplication>
#include <QTextBoundaryFinder>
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

qsizetype graphemes(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

}

AX::AX(AccessibilityApi& api, Screens& screens) : api(api), screens(screens) {}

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
    if (!element)
        return std::nullopt;
    return api.attr(element, name);
}

std::optional<AXValue> AX::param(const AXElement& element, const QString& name, const AXValue& parameter)
{
    if (!element)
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
    return element && api.settable(element, name);
}

QString AX::role(const AXElement& element)
{
    return asString(attr(element, QStringLiteral("AXRole"))).value_or(QString());
}

AXElement AX::focused(qint32 pid)
{
    const AXElement app = api.application(pid);
    if (app) {
        api.setTimeout(app, readTimeout);
        if (AXElement el = element(attr(app, QStringLiteral("AXFocusedUIElement"))))
            return el;
    }
    const AXElement wide = api.systemWide();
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

std::optional<Selection> AX::read(qint32 pid)
{
    // Our own windows are on the bus too; a synchronous call about ourselves would wait for ourselves.
    if (pid == ownPid())
        return std::nullopt;
    const AXElement el = focused(pid);
    const QString focusedRoleName = el ? role(el) : QString();
    Log::write(QStringLiteral("focused=") + (focusedRoleName.isEmpty() ? QStringLiteral("nil") : focusedRoleName));
    if (el) {
        // Nothing typed as a secret may leave the machine, not even through the web-area fallback.
        if (focusedRoleName == secureRole)
            return std::nullopt;
        if (auto s = read(el))
            return s;
    }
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

std::optional<Selection> AX::read(const AXElement& el)
{
    if (!el)
        return std::nullopt;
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
        bounds = cgRect(param(el, QStringLiteral("AXBoundsForRange"), *rangeValue));
        const AXRange probe{range->location, std::min(range->length, fontProbeLength)};
        const auto attributed = param(el, QStringLiteral("AXAttributedStringForRange"), AXValue(probe));
        if (attributed)
            if (const auto* as = attributed->get<AXAttributedString>())
                font = fontSize(*as);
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
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;

    const bool isEditable = editable(el, roleName);
    Log::write(QStringLiteral("read role=%1 editable=%2 rect=%3 font=%4 chars=%5")
                   .arg(roleName, isEditable ? QStringLiteral("true") : QStringLiteral("false"),
                        bounds ? QStringLiteral("true") : QStringLiteral("false"), formatDouble(font.value_or(0.0)))
                   .arg(graphemes(trimmed)));

    Selection selection;
    selection.text = trimmed;
    selection.rect = bounds ? toCocoa(*bounds) : std::nullopt;
    selection.editable = isEditable;
    selection.fontSize = font;
    return selection;
}

bool AX::editable(const AXElement& el, const QString& roleName)
{
    if (editableRoles().contains(roleName))
        return true;
    if (roleName != QStringLiteral("AXWebArea") && settable(el, QStringLiteral("AXValue")))
        return true;
    // One walk answers rules 3 and 5 where the provider can; the order of the rules is unchanged.
    const std::optional<AXLineage> lineage = api.lineage(el, roleName, QStringLiteral("AXWebArea"), ancestorLimit);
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

std::optional<QRectF> AX::toCocoa(const QRectF& rect)
{
    if (rect.width() <= 2 || rect.height() <= 2)
        return std::nullopt;
    const QList<Screen> all = screens.screens();
    if (all.isEmpty())
        return std::nullopt;
    const double h = all.first().frame.height();
    const QRectF converted(rect.x(), h - (rect.y() + rect.height()), rect.width(), rect.height());
    for (const Screen& screen : all)
        if (screen.frame.intersects(converted))
            return converted;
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

/*
 * Checks an accessibility provider against a JSON description of one application's widgets. SetUp
 * flattens the description into widgets, looked up by id, and order, which lists parents before
 * their children; it then starts the application through the driver and waits for the root handle
 * that later lookups begin from. Tests reach an element by following its recorded path through
 * AXChildren, so a provider that lists children in another order fails far beyond the test of the
 * tree itself. What the description cannot tell, such as boxes and font sizes, the application
 * measures through the driver. TearDown then reads the application's complaints.
 */
#pragma once

#include "platform/AccessibilityApi.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <vector>

#ifndef QUILLBAY_AX_TREE
#error "QUILLBAY_AX_TREE must name the tree description"
#endif

// What every AccessibilityApi must answer about one application, described once in tree.json:
// run over FakeAccessibility and over the AT-SPI provider reading a GTK 3 program built from the
// same description. A Driver owns the provider and the application:
//   bool start(const QJsonObject& tree);   the application is up and on the bus
//   AccessibilityApi& api();
//   qint32 pid();
//   std::optional<QRectF> selectionBox(const QString& id);  measured by the application itself:
//                                          top-left global coordinates, the core's logical pixels
//   std::optional<double> fontPixels(const QString& id);  the widget's font size as the
//                                          application draws it, in the core's logical pixels
//   bool moveFocus(const QString& id);     the widget takes the keyboard focus
//   QStringList complaints();              what the application logged about our questions
//   void end();                            the application goes away
//   bool waitFor(std::function<bool()>);   until the condition holds, or a deadline
template <class Driver>
class AccessibilityContract : public ::testing::Test {
protected:
    // A described widget together with what its nesting implies. The second child of the first
    // window has the path {0, 1} and that window's id as its parent.
    struct Widget {
        QJsonObject desc;
        QString kind;
        QString parent; // empty for a window
        std::vector<int> path; // child indices from the application
    };

    // A failed ASSERT in here makes GoogleTest skip the test body, so tests can rely on app being
    // set. TearDown still runs, so a driver must be able to answer complaints() even when start()
    // failed or was not reached.
    void SetUp() override
    {
        QFile file(QStringLiteral(QUILLBAY_AX_TREE));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Malformed JSON gives an empty object here and not an error, which would leave widgets
        // and order empty.
        tree = QJsonDocument::fromJson(file.readAll()).object();
        const QJsonArray windows = tree.value(QStringLiteral("windows")).toArray();
        for (int i = 0; i < windows.size(); ++i)
            index(windows[i].toObject(), QStringLiteral("window"), {}, {i});
        ASSERT_TRUE(driver.start(tree));
        // The assignment inside the condition keeps the handle from the attempt that succeeded,
        // since the application may appear some time after start() returns.
        ASSERT_TRUE(driver.waitFor([&] { return bool(app = api().application(driver.pid())); })) << "the application is not on the bus";
    }

    // No question of ours may make the application complain.
    void TearDown() override { EXPECT_EQ(driver.complaints(), QStringList()); }

    // Records a widget and then its children, depth first. The kind is passed in because windows
    // get theirs from SetUp while children name their own. Ids must be unique over the whole
    // description: a repeated one would overwrite the entry in widgets yet stand twice in order.
    void index(const QJsonObject& desc, const QString& kind, const QString& parent, std::vector<int> path)
    {
        const QString id = desc.value(QStringLiteral("id")).toString();
        widgets[id] = Widget{desc, kind, parent, path};
        order.push_back(id);
        const QJsonArray children = desc.value(QStringLiteral("children")).toArray();
        for (int i = 0; i < children.size(); ++i) {
            // Each child extends its own copy of the parent's path. Under {0} the children get {0,
            // 0}, {0, 1} and so on; a shared vector would grow from sibling to sibling.
            std::vector<int> p = path;
            p.push_back(i);
            const QJsonObject c = children[i].toObject();
            index(c, c.value(QStringLiteral("kind")).toString(), id, p);
        }
    }

    AccessibilityApi& api() { return driver.api(); }

    // An absent value and a value of another kind both become the empty handle, so callers need a
    // single check for "no element".
    static AXElement elementOf(const std::optional<AXValue>& v)
    {
        const AXElement* el = v ? v->template get<AXElement>() : nullptr;
        return el ? *el : AXElement();
    }
    std::vector<AXElement> children(const AXElement& el)
    {
        std::vector<AXElement> out;
        const auto v = api().attr(el, QStringLiteral("AXChildren"));
        // An entry that is not an element stays in the list as an empty handle. Dropping it would
        // shift the later children and make the paths point at the wrong ones.
        if (const AXArray* array = v ? v->template get<AXArray>() : nullptr)
            for (const AXValue& c : *array)
                out.push_back(elementOf(c));
        return out;
    }
    // The element of a description's id, found by its place in the tree.
    AXElement element(const QString& id)
    {
        AXElement el = app;
        // Every call walks down from app and asks the provider anew, so two calls for one id give
        // two separately obtained handles. An id that is not in the description makes at() throw.
        for (const int i : widgets.at(id).path) {
            const auto list = children(el);
            // A tree shorter than described ends in an empty handle, which the caller's checks can
            // report, and not in a read past the list.
            if (i >= int(list.size()))
                return {};
            el = list[i];
        }
        return el;
    }
    // No answer gives nullopt, which is not equal to an empty string. A caret's selected text must
    // therefore be answered, and answered as empty.
    std::optional<QString> text(const AXElement& el, const QString& name)
    {
        const auto v = api().attr(el, name);
        const QString* s = v ? v->template get<QString>() : nullptr;
        return s ? std::optional<QString>(*s) : std::nullopt;
    }
    std::optional<AXRange> range(const AXElement& el)
    {
        const auto v = api().attr(el, QStringLiteral("AXSelectedTextRange"));
        const AXRange* r = v ? v->template get<AXRange>() : nullptr;
        return r ? std::optional<AXRange>(*r) : std::nullopt;
    }
    // The selection the description gives a text widget: its range, or the caret's.
    AXRange described(const QString& id)
    {
        const QJsonObject& d = widgets.at(id).desc;
        const QJsonArray s = d.value(QStringLiteral("select")).toArray();
        // The description gives start and end, with the end excluded, while AXRange wants start
        // and length: [6, 10] becomes location 6, length 4. Without such a pair the result is a
        // range of length 0 at the caret, or at 0 if no caret is given.
        if (s.size() == 2)
            return AXRange{s[0].toInteger(), s[1].toInteger() - s[0].toInteger()};
        return AXRange{d.value(QStringLiteral("caret")).toInteger(0), 0};
    }
    // Characters as AT-SPI counts them: code points, not UTF-16 units.
    static QString slice(const QString& text, AXRange r)
    {
        // If the second of three characters lies outside the 16-bit range, the QString has 4 units
        // but this list has 3 entries, and the range {1, 2} yields the last two characters whole.
        // mid() clips a range that runs past the end.
        const QList<uint> all = text.toUcs4();
        const QList<uint> part = all.mid(r.location, r.length);
        return QString::fromUcs4(reinterpret_cast<const char32_t*>(part.constData()), part.size());
    }
    // This is not the set of editable kinds: labels and read-only views have readable text but
    // cannot be edited, and a password field can be edited but must not give its text away.
    bool isText(const QString& kind) const
    {
        return kind == u"entry" || kind == u"textview" || kind == u"readonly" || kind == u"label";
    }

    // GoogleTest builds a new fixture for each test, so moving the focus or ending the application
    // in one test does not reach the next. The driver is declared before app and therefore
    // outlives that handle.
    Driver driver;
    QJsonObject tree;
    std::map<QString, Widget> widgets;
    // Ids in the order of the description; the map alone would give them sorted by name.
    std::vector<QString> order;
    AXElement app;
};

TYPED_TEST_SUITE_P(AccessibilityContract);

TYPED_TEST_P(AccessibilityContract, RolesChildrenAndParentsFollowTheDescription)
{
    auto& api = this->api();
    // Each kind used in the description needs an entry, as the lookup below throws for a missing
    // one.
    const std::map<QString, QString> roles{
        {QStringLiteral("window"), QStringLiteral("AXFrame")},          {QStringLiteral("box"), QStringLiteral("AXFiller")},
        {QStringLiteral("entry"), QStringLiteral("AXTextField")},       {QStringLiteral("textview"), QStringLiteral("AXTextArea")},
        {QStringLiteral("readonly"), QStringLiteral("AXStaticText")},   {QStringLiteral("password"), QStringLiteral("AXSecureTextField")},
        {QStringLiteral("label"), QStringLiteral("AXLabel")},           {QStringLiteral("button"), QStringLiteral("AXPushButton")},
    };
    EXPECT_EQ(this->text(this->app, QStringLiteral("AXRole")), QStringLiteral("AXApplication"));
    EXPECT_EQ(this->children(this->app).size(), size_t(this->tree.value(QStringLiteral("windows")).toArray().size()));
    for (const QString& id : this->order) {
        const auto& w = this->widgets.at(id);
        const AXElement el = this->element(id);
        ASSERT_TRUE(el) << qPrintable(id);
        EXPECT_EQ(this->text(el, QStringLiteral("AXRole")), roles.at(w.kind)) << qPrintable(id);
        EXPECT_EQ(this->children(el).size(), size_t(w.desc.value(QStringLiteral("children")).toArray().size())) << qPrintable(id);
        const AXElement parent = this->elementOf(api.attr(el, QStringLiteral("AXParent")));
        // A window has no parent id in the description, and its parent must then be the
        // application itself.
        EXPECT_TRUE(api.same(parent, w.parent.isEmpty() ? this->app : this->element(w.parent))) << qPrintable(id);
        EXPECT_TRUE(api.same(el, this->element(id))) << qPrintable(id) << ": two handles of one element";
        EXPECT_FALSE(api.same(el, parent)) << qPrintable(id);
    }
    // Siblings by their place under one parent; none before the first or after the last.
    const std::vector<QString> column{"field", "area", "notes", "empty", "symbols", "secret", "rich", "caption"};
    for (size_t i = 0; i < column.size(); ++i) {
        const AXElement el = this->element(column[i]);
        const AXElement prev = this->elementOf(api.attr(el, QStringLiteral("AXPreviousSibling")));
        const AXElement next = this->elementOf(api.attr(el, QStringLiteral("AXNextSibling")));
        // The test for i == 0 has to come first: i is unsigned, so column[i - 1] would otherwise
        // index far past the end. The check for the last sibling below is guarded in the same way.
        EXPECT_TRUE(i == 0 ? !prev : api.same(prev, this->element(column[i - 1]))) << qPrintable(column[i]);
        EXPECT_TRUE(i + 1 == column.size() ? !next : api.same(next, this->element(column[i + 1]))) << qPrintable(column[i]);
    }
}

TYPED_TEST_P(AccessibilityContract, TheFocusedElementOfTheApplicationAndOfTheDesktop)
{
    auto& api = this->api();
    const AXElement area = this->element(QStringLiteral("area"));
    // The description must start the application with the focus in "area", inside the window
    // "main".
    EXPECT_TRUE(api.same(this->elementOf(api.attr(this->app, QStringLiteral("AXFocusedUIElement"))), area));
    EXPECT_TRUE(api.same(this->elementOf(api.attr(this->app, QStringLiteral("AXFocusedWindow"))), this->element(QStringLiteral("main"))));
    for (const QString& id : this->order) {
        const auto focused = api.attr(this->element(id), QStringLiteral("AXFocused"));
        // A missing answer fails here on its own, so that it is not mistaken for "not focused".
        ASSERT_TRUE(focused && focused->template is<bool>()) << qPrintable(id) << ": every element answers whether it has the focus";
        EXPECT_EQ(*focused->template get<bool>(), id == u"area") << qPrintable(id);
    }
    // The desktop answers with what its application answered, while that application is the one asked.
    const AXElement wide = api.systemWide();
    ASSERT_TRUE(wide);
    EXPECT_TRUE(api.same(this->elementOf(api.attr(wide, QStringLiteral("AXFocusedUIElement"))), area));
    EXPECT_FALSE(api.attr(wide, QStringLiteral("AXRole"))) << "the desktop answers nothing else";
    // The order matters from here on. These lookups change which application the desktop handle
    // speaks for, so the check that it reports "area" has to come before them, and the same handle
    // must then answer nothing.
    EXPECT_FALSE(api.application(0x7ffffff0)) << "no such process";
    EXPECT_FALSE(api.attr(wide, QStringLiteral("AXFocusedUIElement"))) << "another application was asked meanwhile";
    EXPECT_FALSE(api.application(qint32(QCoreApplication::applicationPid()))) << "our own process is never asked";
    EXPECT_FALSE(api.attr(wide, QStringLiteral("AXFocusedUIElement")));
}

TYPED_TEST_P(AccessibilityContract, TheFocusMovesToAnotherWidget)
{
    auto& api = this->api();
    const AXElement area = this->element(QStringLiteral("area"));
    const AXElement notes = this->element(QStringLiteral("notes"));
    // Makes sure the focus is not on "notes" already, or the wait below would succeed without any
    // move.
    ASSERT_TRUE(api.same(this->elementOf(api.attr(this->app, QStringLiteral("AXFocusedUIElement"))), area));
    ASSERT_TRUE(this->driver.moveFocus(QStringLiteral("notes")));
    // The move is polled for because the provider may learn of it later than the widget does.
    EXPECT_TRUE(this->driver.waitFor([&] {
        return api.same(this->elementOf(api.attr(this->app, QStringLiteral("AXFocusedUIElement"))), notes);
    }));
    // A missing answer counts as not focused here. That every element does answer is checked by
    // the test of the focused element.
    const auto focused = [&](const AXElement& el) {
        const auto v = api.attr(el, QStringLiteral("AXFocused"));
        return v && v->template is<bool>() && *v->template get<bool>();
    };
    EXPECT_TRUE(focused(notes));
    EXPECT_FALSE(focused(area));
    EXPECT_TRUE(api.same(this->elementOf(api.attr(api.systemWide(), QStringLiteral("AXFocusedUIElement"))), notes));
    EXPECT_EQ(this->text(notes, QStringLiteral("AXSelectedText")), QStringLiteral("only")) << "focus leaves a selection as it was";
}

TYPED_TEST_P(AccessibilityContract, SelectedTextRangeAndLengthOfEachTextWidget)
{
    auto& api = this->api();
    for (const QString& id : this->order) {
        const auto& w = this->widgets.at(id);
        const AXElement el = this->element(id);
        const QString content = w.desc.value(QStringLiteral("text")).toString();
        const auto count = api.attr(el, QStringLiteral("AXNumberOfCharacters"));
        if (!this->isText(w.kind)) {
            // A password field's text stays inside it; the other widgets have none.
            EXPECT_FALSE(this->range(el)) << qPrintable(id);
            EXPECT_FALSE(api.attr(el, QStringLiteral("AXSelectedText"))) << qPrintable(id);
            EXPECT_FALSE(count) << qPrintable(id);
            EXPECT_FALSE(api.param(el, QStringLiteral("AXAttributedStringForRange"), AXValue(AXRange{0, 3}))) << qPrintable(id);
            EXPECT_FALSE(api.param(el, QStringLiteral("AXBoundsForRange"), AXValue(AXRange{0, 3}))) << qPrintable(id);
            continue;
        }
        // For a widget without a selection this is its caret, so a range of length 0 is expected
        // as an answer, not the absence of one.
        const AXRange r = this->described(id);
        EXPECT_EQ(this->range(el), r) << qPrintable(id);
        EXPECT_EQ(this->text(el, QStringLiteral("AXSelectedText")), this->slice(content, r)) << qPrintable(id);
        // Each widget anchored in a text view takes one character of it, though its text leaves it out.
        const qsizetype anchored = w.desc.value(QStringLiteral("children")).toArray().size();
        // The count arrives as a double, and an integer of another kind would not do.
        ASSERT_TRUE(count && count->template is<double>()) << qPrintable(id);
        // Both parts count code points or single places: a text view with 10 characters and one
        // child anchored in it must report 11.
        EXPECT_EQ(*count->template get<double>(), double(content.toUcs4().size() + anchored)) << qPrintable(id);
    }
}

TYPED_TEST_P(AccessibilityContract, BoundsAndFontSizeOfASelection)
{
    auto& api = this->api();
    // Counts the widgets that were really checked. Without the minimum after the loop, a
    // description with no selections would pass by skipping everything.
    int measured = 0;
    for (const QString& id : this->order) {
        const auto& w = this->widgets.at(id);
        if (!w.desc.contains(QStringLiteral("select")))
            continue;
        ++measured;
        const AXElement el = this->element(id);
        const AXRange r = this->described(id);
        const auto expected = this->driver.selectionBox(id);
        ASSERT_TRUE(expected) << qPrintable(id);
        const auto bounds = api.param(el, QStringLiteral("AXBoundsForRange"), AXValue(r));
        const QRectF* box = bounds ? bounds->template get<QRectF>() : nullptr;
        ASSERT_TRUE(box) << qPrintable(id);
        // Position and size are compared one by one, each with 2 logical pixels of tolerance,
        // against the box the application measured for the same selection.
        EXPECT_NEAR(box->x(), expected->x(), 2) << qPrintable(id);
        EXPECT_NEAR(box->y(), expected->y(), 2) << qPrintable(id);
        EXPECT_NEAR(box->width(), expected->width(), 2) << qPrintable(id);
        EXPECT_NEAR(box->height(), expected->height(), 2) << qPrintable(id);

        const auto attributed = api.param(el, QStringLiteral("AXAttributedStringForRange"), AXValue(r));
        const AXAttributedString* s = attributed ? attributed->template get<AXAttributedString>() : nullptr;
        ASSERT_TRUE(s) << qPrintable(id);
        EXPECT_EQ(s->text, this->slice(w.desc.value(QStringLiteral("text")).toString(), r)) << qPrintable(id);
        // The font is read in the middle of the selection, away from its edges: a length of 4
        // gives index 2 and a length of 1 gives index 0, which lies inside any string that is not
        // empty.
        const QVariantMap font = s->attributesAt(s->length() / 2).value(QStringLiteral("AXFont")).toMap();
        ASSERT_TRUE(font.contains(QStringLiteral("AXFontSize"))) << qPrintable(id);
        const auto drawn = this->driver.fontPixels(id);
        ASSERT_TRUE(drawn) << qPrintable(id);
        EXPECT_NEAR(font.value(QStringLiteral("AXFontSize")).toDouble(), *drawn, 0.01) << qPrintable(id);
    }
    EXPECT_GE(measured, 3);
    // A caret has no box (and asking GTK for one makes it complain).
    EXPECT_FALSE(api.param(this->element(QStringLiteral("empty")), QStringLiteral("AXBoundsForRange"), AXValue(AXRange{3, 0})));
}

TYPED_TEST_P(AccessibilityContract, EditableStateAncestorAndLineage)
{
    auto& api = this->api();
    for (const QString& id : this->order) {
        const QString& kind = this->widgets.at(id).kind;
        // Password fields count as editable although the text tests expect no text from them.
        const bool editable = kind == u"entry" || kind == u"textview" || kind == u"password";
        EXPECT_EQ(api.settable(this->element(id), QStringLiteral("AXValue")), editable) << qPrintable(id);
        // Not even an editable widget offers its selection for writing.
        EXPECT_FALSE(api.settable(this->element(id), QStringLiteral("AXSelectedText"))) << qPrintable(id);
    }
    const AXElement rich = this->element(QStringLiteral("rich"));
    const AXElement inner = this->element(QStringLiteral("inner"));
    const AXElement area = this->element(QStringLiteral("area"));
    const AXElement field = this->element(QStringLiteral("field"));
    const AXElement main = this->element(QStringLiteral("main"));
    EXPECT_TRUE(api.same(this->elementOf(api.attr(inner, QStringLiteral("AXEditableAncestor"))), rich));
    EXPECT_FALSE(api.attr(area, QStringLiteral("AXEditableAncestor"))) << "only a strict ancestor counts";
    EXPECT_FALSE(api.attr(main, QStringLiteral("AXEditableAncestor")));

    // One question to lineage() and its two expected answers. An empty handle stands for "none
    // must be found", which works because same() holds for two empty handles.
    struct Case {
        const char* name;
        AXElement element;
        QString elementRole, role;
        int limit;
        AXElement editableAncestor, withRole;
    };
    // The two searches treat the starting element differently: "area" matches the wanted role
    // itself, yet is not its own editable ancestor. The limit includes the start, so 2 covers
    // "field" and its parent and stops before "main", which 40 reaches. In the last row a role
    // that is not found must not cost the editable ancestor that was.
    const Case cases[] = {
        {"a label inside a text view", inner, "AXLabel", "AXTextArea", 40, rich, rich},
        {"the element itself has the role", area, "AXTextArea", "AXTextArea", 40, {}, area},
        {"an ancestor has the role", field, "AXTextField", "AXFrame", 40, {}, main},
        {"the limit counts the element", field, "AXTextField", "AXFrame", 2, {}, {}},
        {"the application is no ancestor of its own", field, "AXTextField", "AXApplication", 40, {}, {}},
        {"no role that far up", inner, "AXLabel", "AXWebArea", 40, rich, {}},
    };
    for (const Case& c : cases) {
        const auto lineage = api.lineage(c.element, c.elementRole, c.role, c.limit);
        // Finding neither ancestor is still an answer, so a result must be present even where both
        // handles in it are empty.
        ASSERT_TRUE(lineage) << c.name;
        EXPECT_TRUE(api.same(lineage->editableAncestor, c.editableAncestor)) << c.name;
        EXPECT_TRUE(api.same(lineage->withRole, c.withRole)) << c.name;
    }
}

TYPED_TEST_P(AccessibilityContract, MissingAnswersAreAbsentAndOnlyTheWakeUpIsTaken)
{
    auto& api = this->api();
    const AXElement field = this->element(QStringLiteral("field"));
    const AXElement tool = this->element(QStringLiteral("tool"));
    EXPECT_FALSE(api.attr(field, QStringLiteral("AXNoSuchAttribute")));
    EXPECT_FALSE(api.attr(field, QStringLiteral("AXSubrole")));
    EXPECT_FALSE(api.attr(field, QStringLiteral("AXSelectedTextMarkerRange")));
    // Which element has the focus is a question for the application or the desktop, and a widget
    // leaves it unanswered.
    EXPECT_FALSE(api.attr(tool, QStringLiteral("AXFocusedUIElement")));
    EXPECT_FALSE(api.param(field, QStringLiteral("AXNoSuchParameterised"), AXValue(AXRange{0, 3})));
    EXPECT_FALSE(api.param(field, QStringLiteral("AXBoundsForRange"), AXValue(QStringLiteral("0-3")))) << "a parameter of the wrong kind";
    EXPECT_FALSE(api.startMarker(AXValue(AXRange{0, 3})));
    // A range past the end of the text: no box, and no text in it.
    EXPECT_FALSE(api.param(field, QStringLiteral("AXBoundsForRange"), AXValue(AXRange{100, 5})));
    const auto past = api.param(field, QStringLiteral("AXAttributedStringForRange"), AXValue(AXRange{100, 5}));
    const AXAttributedString* pastText = past ? past->template get<AXAttributedString>() : nullptr;
    // Providers may either give no answer or give an attributed string with empty text. A value of
    // any other kind fails, because pastText is then null.
    EXPECT_TRUE(!past || (pastText && pastText->text.isEmpty()));
    // An empty handle is no element.
    const AXElement none;
    EXPECT_FALSE(api.attr(none, QStringLiteral("AXRole")));
    EXPECT_FALSE(api.param(none, QStringLiteral("AXBoundsForRange"), AXValue(AXRange{0, 3})));
    EXPECT_FALSE(api.settable(none, QStringLiteral("AXValue")));
    EXPECT_FALSE(api.set(none, QStringLiteral("AXManualAccessibility"), AXValue(true)));
    EXPECT_FALSE(api.lineage(none, QStringLiteral("AXTextField"), QStringLiteral("AXWebArea"), 40));
    // Returns nothing to compare, so the call only shows that an empty handle is accepted here.
    api.setTimeout(none, 0.4);
    // The lineage cases depend on this when they expect no ancestor.
    EXPECT_TRUE(api.same(none, AXElement()));
    EXPECT_FALSE(api.same(none, field));

    EXPECT_FALSE(api.set(field, QStringLiteral("AXValue"), AXValue(QStringLiteral("typed over")))) << "settable is a state, not a door";
    // Replacing the text would have lost this selection, so finding it intact shows that the
    // refused write had no effect.
    EXPECT_EQ(this->text(field, QStringLiteral("AXSelectedText")), QStringLiteral("beta"));
    // The one write in this test that must be accepted, and it goes to the application; the same
    // write to an empty handle is refused above.
    EXPECT_TRUE(api.set(this->app, QStringLiteral("AXManualAccessibility"), AXValue(true)));
}

TYPED_TEST_P(AccessibilityContract, AnElementOfAnApplicationThatWentAwayAnswersNothing)
{
    auto& api = this->api();
    // The handles have to be fetched while the application runs, since element() walks the live
    // tree and would come back empty afterwards.
    const AXElement field = this->element(QStringLiteral("field"));
    const AXElement inner = this->element(QStringLiteral("inner"));
    const AXElement app = this->app;
    // Shows that the handle did answer before, so the silence below comes from the application's
    // end.
    ASSERT_TRUE(this->text(field, QStringLiteral("AXRole")));
    // Read before end(), after which the driver may have no process left to name.
    const qint32 pid = this->driver.pid();
    this->driver.end();
    // The end may take a while to reach the provider, and the checks below hold only once it has.
    EXPECT_TRUE(this->driver.waitFor([&] { return !api.application(pid); }));
    EXPECT_FALSE(api.attr(field, QStringLiteral("AXRole")));
    EXPECT_FALSE(api.attr(field, QStringLiteral("AXSelectedText")));
    EXPECT_FALSE(api.attr(field, QStringLiteral("AXSelectedTextRange")));
    EXPECT_FALSE(api.attr(field, QStringLiteral("AXParent")));
    EXPECT_FALSE(api.attr(app, QStringLiteral("AXFocusedUIElement")));
    EXPECT_FALSE(api.param(field, QStringLiteral("AXBoundsForRange"), AXValue(AXRange{6, 4})));
    EXPECT_FALSE(api.settable(field, QStringLiteral("AXValue")));
    const auto lineage = api.lineage(inner, QStringLiteral("AXLabel"), QStringLiteral("AXTextArea"), 40);
    // Either form of "nothing" will do: no result at all, or a result with both handles empty.
    EXPECT_TRUE(!lineage || (!lineage->editableAncestor && !lineage->withRole));
    // A handle stays equal to itself even when there is no application left to ask.
    EXPECT_TRUE(api.same(field, field));
}

// A new TYPED_TEST_P must be added to this list as well. GoogleTest compares the two and stops the
// program when a test is missing from it.
REGISTER_TYPED_TEST_SUITE_P(AccessibilityContract, RolesChildrenAndParentsFollowTheDescription,
                            TheFocusedElementOfTheApplicationAndOfTheDesktop, TheFocusMovesToAnotherWidget,
                            SelectedTextRangeAndLengthOfEachTextWidget,
                            BoundsAndFontSizeOfASelection, EditableStateAncestorAndLineage,
                            MissingAnswersAreAbsentAndOnlyTheWakeUpIsTaken,
                            AnElementOfAnApplicationThatWentAwayAnswersNothing);

/*
 * Checks a provider's answers about a running application against a JSON description of its
 * widgets. SetUp indexes the described widgets by id, then starts the application and keeps the
 * handle the provider returns for its pid; element() needs both, since it walks from that handle
 * along the indexed child positions. The tests compare answers with the description, with fixed
 * values that match it, or with measurements the driver takes from the application itself.
 * TearDown then fails a test whose questions made the application log something.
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
    // The path is what ties a described widget to a live element: {0, 2} means the third child of
    // the first window.
    struct Widget {
        QJsonObject desc;
        QString kind;
        QString parent; // empty for a window
        std::vector<int> path; // child indices from the application
    };

    void SetUp() override
    {
        QFile file(QStringLiteral(QUILLBAY_AX_TREE));
        // A fatal failure in SetUp skips the test body but not TearDown, so a driver's
        // complaints() must also answer when start() was not reached.
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        tree = QJsonDocument::fromJson(file.readAll()).object();
        const QJsonArray windows = tree.value(QStringLiteral("windows")).toArray();
        for (int i = 0; i < windows.size(); ++i)
            index(windows[i].toObject(), QStringLiteral("window"), {}, {i});
        ASSERT_TRUE(driver.start(tree));
        // Each poll stores its answer in app, so once the wait succeeds app holds the handle that
        // the element lookups start from. The application may reach the bus some time after
        // start() returns.
        ASSERT_TRUE(driver.waitFor([&] { return bool(app = api().application(driver.pid())); })) << "the application is not on the bus";
    }

    // No question of ours may make the application complain.
    void TearDown() override { EXPECT_EQ(driver.complaints(), QStringList()); }

    // Walks the description depth first, so a parent comes before its children in order. Ids must
    // be unique over the whole tree: a repeated one would replace the earlier entry in widgets and
    // yet stand twice in order.
    void index(const QJsonObject& desc, const QString& kind, const QString& parent, std::vector<int> path)
    {
        const QString id = desc.value(QStringLiteral("id")).toString();
        widgets[id] = Widget{desc, kind, parent, path};
        order.push_back(id);
        const QJsonArray children = desc.value(QStringLiteral("children")).toArray();
        for (int i = 0; i < children.size(); ++i) {
            // Each child extends its own copy of the path, so siblings don't see one another's
            // index: under {0}, the second child gets {0, 1}.
            std::vector<int> p = path;
            p.push_back(i);
            const QJsonObject c = children[i].toObject();
            index(c, c.value(QStringLiteral("kind")).toString(), id, p);
        }
    }

    AccessibilityApi& api() { return driver.api(); }

    // The element of a description's id, found by its place in the tree.
    AXElement element(const QString& id)
    {
        // Asks the provider again at every level, so two calls for one id give handles obtained
        // separately, which the same() checks rely on. An id that is not in the description throws
        // from at(); a child that the provider does not list gives an empty handle.
        AXElement el = app;
        for (const int i : widgets.at(id).path) {
            const auto list = api().children(el);
            if (i >= int(list.size()))
                return {};
            el = list[i];
        }
        return el;
    }
    // The selection the description gives a text widget: its range, or the caret's.
    AXRange described(const QString& id)
    {
        const QJsonObject& d = widgets.at(id).desc;
        const QJsonArray s = d.value(QStringLiteral("select")).toArray();
        // The description stores a start and an end, AXRange a location and a length: [6, 10]
        // becomes {6, 4}.
        if (s.size() == 2)
            return AXRange{s[0].toInteger(), s[1].toInteger() - s[0].toInteger()};
        // With neither a selection nor a caret in the description, the expected range is {0, 0}.
        return AXRange{d.value(QStringLiteral("caret")).toInteger(0), 0};
    }
    // Characters as AT-SPI counts them: code points, not UTF-16 units.
    static QString slice(const QString& text, AXRange r)
    {
        // A character outside the basic plane takes two QString units but one entry here, so
        // cutting the QString directly would shift every later offset by one. A zero length gives
        // an empty string.
        const QList<uint> all = text.toUcs4();
        const QList<uint> part = all.mid(r.location, r.length);
        return QString::fromUcs4(reinterpret_cast<const char32_t*>(part.constData()), part.size());
    }
    bool isText(const QString& kind) const
    {
        // Kinds whose text may be read, which is not the same set as the editable ones: labels and
        // read-only views belong here, while a password field does not.
        return kind == u"entry" || kind == u"textview" || kind == u"readonly" || kind == u"label";
    }

    // Declared first so that it is destroyed last: the handle in app goes before the driver that
    // owns the provider. GoogleTest builds a new fixture for each test, so a moved focus or an
    // ended application does not carry over to the next one.
    Driver driver;
    QJsonObject tree;
    std::map<QString, Widget> widgets;
    // The map sorts by id; this keeps the sequence of the description for the loops.
    std::vector<QString> order;
    AXElement app;
};

TYPED_TEST_SUITE_P(AccessibilityContract);

TYPED_TEST_P(AccessibilityContract, RolesChildrenAndParentsFollowTheDescription)
{
    auto& api = this->api();
    struct Role {
        QString name;
        AXRole role;
    };
    // A box, a label and a button share AXRole::other, so the role name is what tells them apart.
    // A new kind in the description needs an entry here, or at() throws.
    const std::map<QString, Role> roles{
        {QStringLiteral("window"), {QStringLiteral("AXFrame"), AXRole::frame}},
        {QStringLiteral("box"), {QStringLiteral("AXFiller"), AXRole::other}},
        {QStringLiteral("entry"), {QStringLiteral("AXTextField"), AXRole::textField}},
        {QStringLiteral("textview"), {QStringLiteral("AXTextArea"), AXRole::textArea}},
        {QStringLiteral("readonly"), {QStringLiteral("AXStaticText"), AXRole::staticText}},
        {QStringLiteral("password"), {QStringLiteral("AXSecureTextField"), AXRole::secureTextField}},
        {QStringLiteral("label"), {QStringLiteral("AXLabel"), AXRole::other}},
        {QStringLiteral("button"), {QStringLiteral("AXPushButton"), AXRole::other}},
    };
    EXPECT_EQ(api.roleName(this->app), QStringLiteral("AXApplication"));
    EXPECT_EQ(api.role(this->app), AXRole::application);
    EXPECT_EQ(api.children(this->app).size(), size_t(this->tree.value(QStringLiteral("windows")).toArray().size()));
    for (const QString& id : this->order) {
        const auto& w = this->widgets.at(id);
        const AXElement el = this->element(id);
        ASSERT_TRUE(el) << qPrintable(id);
        EXPECT_EQ(api.roleName(el), roles.at(w.kind).name) << qPrintable(id);
        EXPECT_EQ(api.role(el), roles.at(w.kind).role) << qPrintable(id);
        EXPECT_EQ(api.children(el).size(), size_t(w.desc.value(QStringLiteral("children")).toArray().size())) << qPrintable(id);
        const AXElement parent = api.parent(el);
        // A window has no parent id in the index, and its parent must be the application element
        // itself.
        EXPECT_TRUE(api.same(parent, w.parent.isEmpty() ? this->app : this->element(w.parent))) << qPrintable(id);
        EXPECT_TRUE(api.same(el, this->element(id))) << qPrintable(id) << ": two handles of one element";
        EXPECT_FALSE(api.same(el, parent)) << qPrintable(id);
    }
    // Siblings by their place under one parent; none before the first or after the last.
    const std::vector<QString> column{"field", "area", "notes", "empty", "symbols", "secret", "rich", "caption"};
    // The column has to name the children of one parent completely and in order: "field" must have
    // nothing before it and "caption" nothing after it. A widget added among them in the
    // description must be added here too.
    for (size_t i = 0; i < column.size(); ++i) {
        const AXElement el = this->element(column[i]);
        const AXElement prev = api.previousSibling(el);
        const AXElement next = api.nextSibling(el);
        EXPECT_TRUE(i == 0 ? !prev : api.same(prev, this->element(column[i - 1]))) << qPrintable(column[i]);
        EXPECT_TRUE(i + 1 == column.size() ? !next : api.same(next, this->element(column[i + 1]))) << qPrintable(column[i]);
    }
}

TYPED_TEST_P(AccessibilityContract, TheFocusedElementOfTheApplication)
{
    auto& api = this->api();
    const AXElement area = this->element(QStringLiteral("area"));
    EXPECT_TRUE(api.same(api.focusedElement(this->driver.pid()), area));
    EXPECT_TRUE(api.same(api.focusedWindow(this->app), this->element(QStringLiteral("main"))));
    // The windows are in this list as well, so "main" must deny having the focus even though it is
    // the focused window.
    for (const QString& id : this->order)
        EXPECT_EQ(api.hasFocus(this->element(id)), id == u"area") << qPrintable(id);
    EXPECT_FALSE(api.focusedElement(0x7ffffff0)) << "no such process";
    EXPECT_FALSE(api.focusedElement(qint32(QCoreApplication::applicationPid()))) << "our own process is never asked";
    EXPECT_FALSE(api.application(qint32(QCoreApplication::applicationPid())));
    EXPECT_TRUE(api.same(api.focusedElement(this->driver.pid()), area)) << "asking another process changes nothing";
    EXPECT_FALSE(api.focusedWindow(this->element(QStringLiteral("field")))) << "a widget has no windows";
}

TYPED_TEST_P(AccessibilityContract, TheFocusMovesToAnotherWidget)
{
    auto& api = this->api();
    const AXElement area = this->element(QStringLiteral("area"));
    const AXElement notes = this->element(QStringLiteral("notes"));
    // Makes sure that the focus starts elsewhere; otherwise the wait below could succeed without
    // any move.
    ASSERT_TRUE(api.same(api.focusedElement(this->driver.pid()), area));
    ASSERT_TRUE(this->driver.moveFocus(QStringLiteral("notes")));
    // The provider may learn of the move later than the driver, so this answer is polled. The
    // checks after it ask once and depend on the wait having succeeded.
    EXPECT_TRUE(this->driver.waitFor([&] { return api.same(api.focusedElement(this->driver.pid()), notes); }));
    EXPECT_TRUE(api.hasFocus(notes));
    EXPECT_FALSE(api.hasFocus(area));
    EXPECT_EQ(api.selectedText(notes), QStringLiteral("only")) << "focus leaves a selection as it was";
}

TYPED_TEST_P(AccessibilityContract, SelectedTextRangeAndLengthOfEachTextWidget)
{
    auto& api = this->api();
    for (const QString& id : this->order) {
        const auto& w = this->widgets.at(id);
        const AXElement el = this->element(id);
        const QString content = w.desc.value(QStringLiteral("text")).toString();
        if (!this->isText(w.kind)) {
            // A password field's text stays inside it; the other widgets have none.
            EXPECT_FALSE(api.selectedRange(el)) << qPrintable(id);
            EXPECT_FALSE(api.selectedText(el)) << qPrintable(id);
            EXPECT_FALSE(api.characterCount(el)) << qPrintable(id);
            EXPECT_FALSE(api.fontSize(el, AXRange{0, 3})) << qPrintable(id);
            EXPECT_FALSE(api.bounds(el, AXRange{0, 3})) << qPrintable(id);
            EXPECT_FALSE(api.lineAt(el, 0)) << qPrintable(id);
            continue;
        }
        const AXRange r = this->described(id);
        EXPECT_EQ(api.selectedRange(el), r) << qPrintable(id);
        // For a caret the slice is an empty string, and that must be the answer: an absent value
        // would not compare equal. Absence is what the widgets without readable text return above.
        EXPECT_EQ(api.selectedText(el), this->slice(content, r)) << qPrintable(id);
        // Each widget anchored in a text view takes one character of it, though its text leaves it out.
        const qsizetype anchored = w.desc.value(QStringLiteral("children")).toArray().size();
        // A text of five code points with one anchored child must count six; widgets without
        // children add nothing.
        EXPECT_EQ(api.characterCount(el), qint64(content.toUcs4().size() + anchored)) << qPrintable(id);
    }
}

TYPED_TEST_P(AccessibilityContract, BoundsAndFontSizeOfASelection)
{
    auto& api = this->api();
    int measured = 0;
    for (const QString& id : this->order) {
        const auto& w = this->widgets.at(id);
        // Widgets with just a caret are left out, because there is no rectangle to compare.
        if (!w.desc.contains(QStringLiteral("select")))
            continue;
        ++measured;
        const AXElement el = this->element(id);
        const AXRange r = this->described(id);
        // The application measures its own selection, so the expected box does not come from the
        // provider under test. Two pixels of difference are allowed on each value.
        const auto expected = this->driver.selectionBox(id);
        ASSERT_TRUE(expected) << qPrintable(id);
        const std::optional<QRectF> box = api.bounds(el, r);
        ASSERT_TRUE(box) << qPrintable(id);
        EXPECT_NEAR(box->x(), expected->x(), 2) << qPrintable(id);
        EXPECT_NEAR(box->y(), expected->y(), 2) << qPrintable(id);
        EXPECT_NEAR(box->width(), expected->width(), 2) << qPrintable(id);
        EXPECT_NEAR(box->height(), expected->height(), 2) << qPrintable(id);

        const std::optional<double> font = api.fontSize(el, r);
        ASSERT_TRUE(font) << qPrintable(id);
        const auto drawn = this->driver.fontPixels(id);
        ASSERT_TRUE(drawn) << qPrintable(id);
        // The font size is compared far more tightly than the box, so a size left in another unit
        // or scale shows up here.
        EXPECT_NEAR(*font, *drawn, 0.01) << qPrintable(id);
    }
    // Keeps the loop from passing by skipping everything: at least three widgets must describe a
    // selection.
    EXPECT_GE(measured, 3);
    // A caret has no box (and asking GTK for one makes it complain).
    EXPECT_FALSE(api.bounds(this->element(QStringLiteral("empty")), AXRange{3, 0}));
}

TYPED_TEST_P(AccessibilityContract, TheLineHoldingAnOffset)
{
    auto& api = this->api();
    const AXElement area = this->element(QStringLiteral("area")); // "first line\nsecond line"
    const auto first = api.lineAt(area, 3);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->location, 0);
    EXPECT_GE(first->length, 10); // with or without its line break
    // "first line" fills offsets 0 to 9 and its break is 10, so the second line starts at 11, and
    // offset 14 lies inside it.
    const auto second = api.lineAt(area, 14);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->location, 11);
    // No break follows the last line, so its length is exact: the eleven characters of "second
    // line".
    EXPECT_EQ(second->length, 11);
}

// A text object's own box holds every line of its text: a long selection's rectangle reaches it.
TYPED_TEST_P(AccessibilityContract, ATextObjectsFrameHoldsItsText)
{
    auto& api = this->api();
    const AXElement area = this->element(QStringLiteral("area")); // "first line\nsecond line"
    const auto frame = api.frame(area);
    ASSERT_TRUE(frame);
    // The range covers the whole text: 10 characters, the break and 11 more make 22.
    const auto text = api.bounds(area, AXRange{0, 22});
    ASSERT_TRUE(text);
    // Growing the frame by one pixel on each side absorbs rounding between the two rectangles.
    EXPECT_TRUE(frame->adjusted(-1, -1, 1, 1).contains(*text)) << "frame " << frame->x() << "," << frame->y() << " "
                                                              << frame->width() << "x" << frame->height();
}

TYPED_TEST_P(AccessibilityContract, EditableStateAndAncestor)
{
    auto& api = this->api();
    for (const QString& id : this->order) {
        const QString& kind = this->widgets.at(id).kind;
        // A password field counts as editable although its text cannot be read, so isText() would
        // not do here.
        const bool editable = kind == u"entry" || kind == u"textview" || kind == u"password";
        EXPECT_EQ(api.editable(this->element(id)), editable) << qPrintable(id);
        EXPECT_FALSE(api.isParagraph(this->element(id))) << qPrintable(id);
    }
    // The limit is how many ancestors may be looked at, counted from the parent: "inner" finds
    // "rich" with 1 and nothing with 0.
    struct Case {
        const char* name;
        QString id;
        int limit;
        QString ancestor; // empty: none
    };
    const Case cases[] = {
        {"a label inside a text view", "inner", 40, "rich"},
        {"the nearest ancestor is the first looked at", "inner", 1, "rich"},
        {"no ancestors looked at", "inner", 0, ""},
        {"only a strict ancestor counts", "area", 40, ""},
        {"a window has none", "main", 40, ""},
    };
    for (const Case& c : cases) {
        const AXElement found = api.editableAncestor(this->element(c.id), c.limit);
        // Where no ancestor is expected, this compares two empty handles, so it needs same() to
        // hold for them.
        EXPECT_TRUE(api.same(found, c.ancestor.isEmpty() ? AXElement() : this->element(c.ancestor))) << c.name;
    }
}

TYPED_TEST_P(AccessibilityContract, MissingAnswersAreAbsentAndOnlyTheWakeUpIsTaken)
{
    auto& api = this->api();
    const AXElement field = this->element(QStringLiteral("field"));
    // A range past the end of the text: no box, and no font.
    EXPECT_FALSE(api.bounds(field, AXRange{100, 5}));
    EXPECT_FALSE(api.fontSize(field, AXRange{100, 5}));
    // An absent answer and an empty list both pass here; the provider may give either for a range
    // without embedded objects.
    EXPECT_FALSE(api.embeddedObjects(field, AXRange{0, 3}).value_or(std::vector<AXElement>()).size());
    // An empty handle is no element.
    const AXElement none;
    // Role, role name and children have an empty value of their own to return, while the other
    // questions answer with something that tests false.
    EXPECT_EQ(api.role(none), AXRole::none);
    EXPECT_EQ(api.roleName(none), QString());
    EXPECT_FALSE(api.bounds(none, AXRange{0, 3}));
    EXPECT_FALSE(api.selectedRange(none));
    EXPECT_FALSE(api.editable(none));
    EXPECT_FALSE(api.hasFocus(none));
    EXPECT_FALSE(api.parent(none));
    EXPECT_TRUE(api.children(none).empty());
    EXPECT_FALSE(api.wakeUp(none));
    EXPECT_FALSE(api.editableAncestor(none, 40));
    // Setting the timeout returns nothing to check; the wake-up and the selected text below show
    // that questions are still answered after it.
    api.setTimeout(0.4);
    EXPECT_TRUE(api.same(none, AXElement()));
    EXPECT_FALSE(api.same(none, field));

    EXPECT_TRUE(api.wakeUp(this->app));
    // "beta" is the selection the field started with, so the wake-up must leave it alone.
    EXPECT_EQ(api.selectedText(field), QStringLiteral("beta"));
}

TYPED_TEST_P(AccessibilityContract, AnElementOfAnApplicationThatWentAwayAnswersNothing)
{
    auto& api = this->api();
    // These handles must be taken while the application runs. Looked up after end(), they would
    // come back empty, and the test would repeat the checks on an empty handle instead of trying a
    // stale one.
    const AXElement field = this->element(QStringLiteral("field"));
    const AXElement inner = this->element(QStringLiteral("inner"));
    const AXElement app = this->app;
    // Shows that the handle worked before the end, so that the missing answers below mean
    // something.
    ASSERT_EQ(api.role(field), AXRole::textField);
    const qint32 pid = this->driver.pid();
    // TearDown still asks for complaints() after this, so a driver has to keep what was logged
    // once the application is gone.
    this->driver.end();
    // The provider may notice the end late; the checks below ask once, so they have to come after
    // this wait.
    EXPECT_TRUE(this->driver.waitFor([&] { return !api.application(pid); }));
    EXPECT_EQ(api.role(field), AXRole::none);
    EXPECT_FALSE(api.selectedText(field));
    EXPECT_FALSE(api.selectedRange(field));
    EXPECT_FALSE(api.parent(field));
    EXPECT_FALSE(api.focusedElement(pid));
    EXPECT_FALSE(api.focusedWindow(app));
    // This is the field's own selection, a valid range while the application ran, so its absence
    // comes from the application being gone.
    EXPECT_FALSE(api.bounds(field, AXRange{6, 4}));
    EXPECT_FALSE(api.editable(field));
    EXPECT_FALSE(api.editableAncestor(inner, 40));
    // Comparing a handle with itself must hold even when the element behind it can no longer
    // answer.
    EXPECT_TRUE(api.same(field, field));
}

// A new test must be added to this list too: GoogleTest compares it with the tests defined above
// and stops the program at start if one is left out.
REGISTER_TYPED_TEST_SUITE_P(AccessibilityContract, RolesChildrenAndParentsFollowTheDescription,
                            TheFocusedElementOfTheApplication, TheFocusMovesToAnotherWidget,
                            SelectedTextRangeAndLengthOfEachTextWidget, BoundsAndFontSizeOfASelection,
                            TheLineHoldingAnOffset, ATextObjectsFrameHoldsItsText, EditableStateAndAncestor,
                            MissingAnswersAreAbsentAndOnlyTheWakeUpIsTaken,
                            AnElementOfAnApplicationThatWentAwayAnswersNothing);

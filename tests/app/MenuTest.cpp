/*
 * Drives the tray menu through its fake host: opening rebuilds the items from the current
 * settings, and triggering an item changes the settings, the key, the dictionary or the login
 * entry. SetUp starts a delegate with Russian as the native language and English as the second;
 * tests that need other launch conditions replace it. Since each opening reads the state anew, a
 * test changes something, opens the menu again and compares the titles. Item pointers and
 * positions are therefore taken after the latest opening. The last test swaps the fake login item
 * for the real autostart one.
 */
#include "AppFixture.h"
#include "WaitUntil.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QScopeGuard>
#include <QShortcut>
#include <QTemporaryDir>
#include <sys/stat.h>

#include "app/HotKeySetting.h"
#include "app/HotKeyWindow.h"

namespace {

class MenuTest : public AppFixture {
protected:
    // The languages are stored before start(), so every test begins from the same pair, ru and en,
    // and with English titles.
    void SetUp() override
    {
        AppFixture::SetUp();
        env.variables[QStringLiteral("QUILLBAY_LANG")] = QStringLiteral("en");
        defaults.setString(QStringLiteral("native"), QStringLiteral("ru"));
        defaults.setString(QStringLiteral("second"), QStringLiteral("en"));
        app->start();
    }

    // Titles of the opened menu; separators as "—", checked items marked "[x]", disabled "(off)".
    QStringList open()
    {
        // The host's open() is what fills the menu; reading status.menu directly shows only what
        // the previous opening left.
        QMenu* menu = status.open();
        QStringList out;
        for (QAction* a : menu->actions()) {
            QString t = a->isSeparator() ? QStringLiteral("—") : a->text();
            if (a->isChecked())
                t += QStringLiteral(" [x]");
            if (!a->isEnabled())
                t += QStringLiteral(" (off)");
            out << t;
        }
        return out;
    }

    // Finds an item in the menu as last built, so open() has to come first. The title is the bare
    // action text: the "[x]" and "(off)" marks exist only in the list that open() returns, so
    // "Launch at Login" matches whether it is checked or not.
    QAction* item(const QString& title)
    {
        for (QAction* a : status.menu->actions()) {
            if (a->text() == title)
                return a;
        }
        ADD_FAILURE() << "no item " << title.toStdString();
        return nullptr;
    }

    // Codes of the checked items of a language submenu.
    QStringList checked(QAction* languageItem)
    {
        QStringList out;
        for (QAction* a : languageItem->menu()->actions()) {
            if (a->isChecked())
                out << a->data().toString();
        }
        return out;
    }

    // Picks a language as a user would. The first argument is a position in the menu with
    // separators counted: 2 is the native language, 3 the second one. The code is matched against
    // the item's data, not its visible name.
    void choose(int languageItem, const QString& code)
    {
        open();
        QAction* parent = status.menu->actions().at(languageItem);
        for (QAction* a : parent->menu()->actions()) {
            if (a->data().toString() == code) {
                a->trigger();
                // Leaving right after the trigger keeps the loop from going on over a menu that
                // the action may have changed.
                return;
            }
        }
        ADD_FAILURE() << "no language " << code.toStdString();
    }
};

TEST_F(MenuTest, StartsEmptyAndIsBuiltAtOpening)
{
    ASSERT_NE(status.menu, nullptr);
    EXPECT_TRUE(status.menu->actions().isEmpty());
    EXPECT_EQ(status.accessibleName, "Quillbay");
    EXPECT_FALSE(status.icon.pixmap(22, 22).isNull()); // our own icon, from the resources
    // The full menu has 12 entries with its separators; with access granted the accessibility item
    // is absent, which leaves 11.
    EXPECT_EQ(open().size(), 11);
}

TEST_F(MenuTest, ItemsInOrderInBothLanguages)
{
    // Without access the menu also carries the accessibility item, so this list covers the longest
    // form.
    reader.granted = false;
    EXPECT_EQ(open(), (QStringList{
                          "Select text and press Super+E (off)",
                          "—",
                          "Translate into: Русский",
                          "My own text into: English",
                          "My Dictionary…",
                          "Translation Service: Public, free",
                          "—",
                          "Hot Key: Super+E…",
                          "Allow Accessibility…",
                          "Launch at Login",
                          "—",
                          "Quit Quillbay",
                      }));
    // No restart in between: the next opening alone has to bring the other language.
    env.variables[QStringLiteral("QUILLBAY_LANG")] = QStringLiteral("ru");
    EXPECT_EQ(open(), (QStringList{
                          "Выделите текст и нажмите Super+E (off)",
                          "—",
                          "Переводить на: Русский",
                          "Свой текст — на: English",
                          "Мой словарь названий…",
                          "Сервис перевода: Общедоступный, бесплатно",
                          "—",
                          "Клавиша: Super+E…",
                          "Разрешить Универсальный доступ…",
                          "Запускать при входе",
                          "—",
                          "Выйти",
                      }));
    EXPECT_EQ(status.menu->actions().last()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
}

TEST_F(MenuTest, HeaderNamesTheConfiguredKey)
{
    defaults.setString(QStringLiteral("hotKey"), QStringLiteral("ctrl+alt+t"));
    // SetUp has already started a delegate with the default key, so a new one is needed to read
    // the stored key. The assignment destroys the old delegate before start() runs on the new one.
    // The stored lower-case text comes back in the header as Ctrl+Alt+T.
    app = std::make_unique<AppDelegate>(services());
    app->start();
    EXPECT_EQ(open().first(), "Select text and press Ctrl+Alt+T (off)");
}

// A key another program holds: the header says so in place of the hint, stderr and one desktop
// notification at start; a key chosen in the window is grabbed at once, saved, and used.
TEST_F(MenuTest, TakenKeyIsSaidAndAnotherChosenInTheWindowWorksAtOnce)
{
    QStringList notified;
    // The key has to be taken before the new delegate starts, because the notification belongs to
    // the launch.
    hotKeys.taken = {HotKeySetting::fallback()};
    AppServices s = services();
    s.notify = [&](const QString& summary, const QString& body) { notified << summary + u'|' + body; };
    app = std::make_unique<AppDelegate>(std::move(s));
    app->start();
    EXPECT_FALSE(app->hotKeyRegistered());
    EXPECT_EQ(notified, QStringList{"Super+E is taken by another program|Choose another key in Quillbay's menu: Hot Key…"});
    EXPECT_EQ(open().first(), "Super+E is taken by another program — choose another (off)");

    item(QStringLiteral("Hot Key: Super+E…"))->trigger();
    const KeyChord ctrlAltT{Qt::Key_T, Qt::ControlModifier | Qt::AltModifier};
    // A second taken key makes it possible to try a chord that is valid in form but cannot be
    // grabbed.
    hotKeys.taken << KeyChord{Qt::Key_Y, Qt::ControlModifier | Qt::AltModifier};
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool registered;
        const char* header;
    };
    // The order matters, because all cases go through one window and one delegate. Three refused
    // keys come first and must leave the header as it was; the accepted one comes last, and the
    // checks after the loop build on it.
    const Case cases[] = {
        {Qt::Key_Control, Qt::ControlModifier, false, "Super+E is taken by another program — choose another (off)"}, // a modifier alone
        {Qt::Key_T, Qt::NoModifier, false, "Super+E is taken by another program — choose another (off)"},          // no modifier
        {Qt::Key_Y, Qt::ControlModifier | Qt::AltModifier, false, "Super+E is taken by another program — choose another (off)"},
        {Qt::Key_T, Qt::ControlModifier | Qt::AltModifier, true, "Select text and press Ctrl+Alt+T (off)"},
    };
    HotKeyWindow* w = app->hotKeyWindow();
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->isVisible());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        // The key goes straight to the window's handler, so the test needs no keyboard focus or
        // real key event.
        w->takeKey(c.key, c.modifiers);
        EXPECT_EQ(app->hotKeyRegistered(), c.registered);
        EXPECT_EQ(open().first(), c.header);
    }
    EXPECT_EQ(defaults.string(QStringLiteral("hotKey")), QStringLiteral("Ctrl+Alt+T"));
    EXPECT_EQ(app->hotKeyChord(), ctrlAltT);
    EXPECT_EQ(w->status(), "Saved: Ctrl+Alt+T");
    const qint64 before = app->generation();
    hotKeys.press(ctrlAltT);
    // A press is only queued by the handler, so the generation can rise only once the posted
    // events have run.
    QCoreApplication::sendPostedEvents();
    EXPECT_GT(app->generation(), before) << "the new key runs at once";
    // Super+E was never grabbed, and choosing another key must not have registered it as well.
    EXPECT_EQ(hotKeys.press(HotKeySetting::fallback()), 0);

    // Escape closes the window and changes nothing; the reset goes back to Super+E once it is free.
    w->takeKey(Qt::Key_Escape, Qt::NoModifier);
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(app->hotKeyChord(), ctrlAltT);
    w->reset();
    // A failed reset has to keep the working key: giving up Ctrl+Alt+T before Super+E is secured
    // would leave the program with no key at all.
    EXPECT_EQ(app->hotKeyChord(), ctrlAltT) << "Super+E is still taken";
    EXPECT_TRUE(w->status().contains("Super+E is taken")) << w->status().toStdString();
    hotKeys.taken.clear();
    w->reset();
    EXPECT_EQ(app->hotKeyChord(), HotKeySetting::fallback());
    EXPECT_EQ(defaults.string(QStringLiteral("hotKey")), QStringLiteral("Super+E"));
    // After several changes of key a single registration remains, so the grab of the replaced key
    // was released.
    EXPECT_EQ(hotKeys.live.size(), 1u) << "one grab at a time";

    // And a restart uses the saved key.
    w->takeKey(Qt::Key_T, Qt::ControlModifier | Qt::AltModifier);
    // The stored settings belong to the fixture and outlive the delegate, so the new one can find
    // the key saved by the old.
    app = std::make_unique<AppDelegate>(services());
    app->start();
    EXPECT_EQ(app->hotKeyChord(), ctrlAltT);
    EXPECT_TRUE(app->hotKeyRegistered());
}

// With no tray host the menu is nowhere: it shows once at the start, at the pointer; with one it
// waits for the tray.
TEST_F(MenuTest, WithoutATrayTheMenuShowsOnceAtTheStart)
{
    for (const bool host : {true, false}) {
        SCOPED_TRACE(host ? "a tray" : "no tray");
        // The host's visibility is set before start(), since the decision to show the menu is made
        // during the launch.
        status.visible = host;
        app = std::make_unique<AppDelegate>(services());
        app->start();
        EXPECT_EQ(status.menu->isVisible(), !host);
        // An empty menu is a failure only without a tray; with one, the menu may stay unbuilt
        // until it is opened.
        ASSERT_FALSE(status.menu->actions().isEmpty() && !host) << "built before it showed";
        // The fixture's menu is shared by both passes, so it is hidden again before the next one
        // or the end of the test.
        status.menu->hide();
    }
}

TEST_F(MenuTest, LanguageSubmenusListEveryLanguageAndCheckTheCurrentOne)
{
    open();
    QAction* native = status.menu->actions().at(2);
    QAction* second = status.menu->actions().at(3);
    ASSERT_NE(native->menu(), nullptr);
    QStringList names;
    for (QAction* a : native->menu()->actions())
        names << a->text();
    // The expected names come from the language table itself, so a language added there needs no
    // change here, while a lost or reordered item still fails.
    QStringList expected;
    for (const auto& l : Lang::all())
        expected << l.name;
    EXPECT_EQ(names, expected);
    EXPECT_EQ(checked(native), QStringList{"ru"});
    EXPECT_EQ(checked(second), QStringList{"en"});
}

// One of many reads as radio items: every language item of a submenu in one exclusive group.
TEST_F(MenuTest, LanguageItemsAreRadioItemsOfOneExclusiveGroup)
{
    open();
    for (int index : {2, 3}) {
        QAction* parent = status.menu->actions().at(index);
        ASSERT_NE(parent->menu(), nullptr);
        const QList<QAction*> items = parent->menu()->actions();
        ASSERT_FALSE(items.isEmpty());
        // The first item's group serves as the reference that the other items of the same submenu
        // are compared with.
        QActionGroup* group = items.first()->actionGroup();
        ASSERT_NE(group, nullptr) << "item " << index;
        EXPECT_EQ(group->exclusionPolicy(), QActionGroup::ExclusionPolicy::Exclusive);
        for (QAction* a : items) {
            EXPECT_EQ(a->actionGroup(), group) << a->text().toStdString();
            EXPECT_TRUE(a->isCheckable()) << a->text().toStdString();
        }
    }
    // Checking another item by hand leaves exactly one checked.
    QAction* native = status.menu->actions().at(2);
    // setChecked() does not emit triggered(), so this tests the group's exclusivity by itself:
    // ticking the last item has to clear the tick on "ru".
    native->menu()->actions().constLast()->setChecked(true);
    EXPECT_EQ(checked(native).size(), 1);
}

// A well-formed code off the list is the user's: shown as it is, no item ticked. A malformed one
// shows the default.
TEST_F(MenuTest, StoredCodeOffTheListIsShownRawWithNothingTicked)
{
    struct Case {
        const char* stored;
        const char* title;
        QStringList ticked;
    };
    // Three kinds of stored code: "nl" is well formed but not listed, so it appears raw; "de" is
    // listed, so it appears by name with a tick; "nl-?" is malformed, so the default English takes
    // its place, tick included.
    const Case cases[] = {
        {"nl", "My own text into: nl", {}},
        {"pt-BR", "My own text into: pt-BR", {}},
        {"zh-Hant", "My own text into: zh-Hant", {}},
        {"de", "My own text into: Deutsch", {"de"}},
        {"nl-?", "My own text into: English", {"en"}},
        {"", "My own text into: English", {"en"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // The setting is written past the menu, as if edited from outside, and the next opening
        // has to pick it up.
        defaults.setString(QStringLiteral("second"), QString::fromUtf8(c.stored));
        EXPECT_EQ(open().at(3), QString::fromUtf8(c.title));
        EXPECT_EQ(checked(status.menu->actions().at(3)), c.ticked);
    }
}

TEST_F(MenuTest, ChoosingTheOtherLanguageSwapsBothWays)
{
    choose(2, QStringLiteral("en")); // native := en, the second takes the old native
    EXPECT_EQ(lang.native(), "en");
    EXPECT_EQ(lang.second(), "ru");
    EXPECT_EQ(open().mid(2, 2), (QStringList{"Translate into: English", "My own text into: Русский"}));

    // Writing the pair back to ru and en makes the second choice meet the same clash from the
    // other side.
    defaults.setString(QStringLiteral("native"), QStringLiteral("ru"));
    defaults.setString(QStringLiteral("second"), QStringLiteral("en"));
    choose(3, QStringLiteral("ru")); // second := ru, the native takes the old second
    EXPECT_EQ(lang.second(), "ru");
    EXPECT_EQ(lang.native(), "en");

    choose(2, QStringLiteral("de")); // no clash: only the native changes
    EXPECT_EQ(lang.native(), "de");
    EXPECT_EQ(lang.second(), "ru");
    choose(2, QStringLiteral("de")); // the checked one again: nothing changes
    EXPECT_EQ(lang.native(), "de");
    EXPECT_EQ(lang.second(), "ru");
}

TEST_F(MenuTest, LanguageActionWithoutATextCodeDoesNothing)
{
    // Two kinds of unusable action: this one carries no data at all, and later it carries a
    // number. QVariant would readily turn 42 into text, so the number checks that it is not taken
    // for a language code.
    QAction stray;
    app->setNative(&stray);
    stray.setData(42);
    app->setSecond(&stray);
    EXPECT_EQ(lang.native(), "ru");
    EXPECT_EQ(lang.second(), "en");
}

TEST_F(MenuTest, RebuildingLeavesNoSubmenusBehind)
{
    for (int i = 0; i < 5; ++i)
        open();
    // Two of the three are the language submenus. If rebuilding kept the old ones, five openings
    // would leave 15 direct children.
    EXPECT_EQ(status.menu->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly).size(), 3);
}

TEST_F(MenuTest, AccessibilityItemGoesOnceAccessIsGranted)
{
    reader.granted = false;
    // The request itself is set to grant access, so the item has to be gone at the very next
    // opening.
    reader.askGrants = true;
    EXPECT_TRUE(open().contains("Allow Accessibility…"));
    item(QStringLiteral("Allow Accessibility…"))->trigger();
    // The delegate was started with access granted and asked nothing then, so this one request
    // comes from the item.
    EXPECT_EQ(reader.asks, 1);
    EXPECT_EQ(workspace.accessibilitySettingsOpened, 1);
    EXPECT_FALSE(open().contains("Allow Accessibility…"));
}

TEST_F(MenuTest, DictionaryIsCreatedFromTheTemplateOnceAndNeverOverwritten)
{
    open();
    item(QStringLiteral("My Dictionary…"))->trigger();
    // The file is opened some time after the trigger returns, so the test waits. It stops on a
    // timeout, because the first opened entry is read below.
    ASSERT_TRUE(waitUntil([&] { return workspace.opened.size() == 1; }));
    QFile f(dictionary.path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "# my names\n");
    f.close();
    EXPECT_EQ(workspace.opened[0], QUrl::fromLocalFile(dictionary.path));

    // New content stands for the user's own edits, which a second use of the item must leave
    // alone.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("Acme => ACME\n");
    f.close();
    open();
    item(QStringLiteral("My Dictionary…"))->trigger();
    ASSERT_TRUE(waitUntil([&] { return workspace.opened.size() == 2; }));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "Acme => ACME\n");
}

TEST_F(MenuTest, DictionaryThatCannotBeWrittenIsStillOpened)
{
    // Folders cannot be created under /proc, so writing the template fails whatever rights the
    // test runs with.
    dictionary.path = QStringLiteral("/proc/quillbay/dictionary.txt");
    open();
    item(QStringLiteral("My Dictionary…"))->trigger();
    EXPECT_TRUE(waitUntil([&] { return workspace.opened.size() == 1; }));
    EXPECT_FALSE(QFile::exists(dictionary.path));
}

// A link in the dictionary's place: the template never goes through it, and only a link to a
// regular file is the user's dictionary.
TEST_F(MenuTest, DictionaryLinkIsNeverWrittenThroughAndOpenedOnlyToARegularFile)
{
    QTemporaryDir outside;
    // The link can only be created if the folder that is to hold it exists.
    QDir().mkpath(QFileInfo(dictionary.path).absolutePath());
    // The guard removes the link even when a failed ASSERT leaves the test early. QFile::remove()
    // deletes the link and not its target.
    const auto cleanUp = qScopeGuard([&] { QFile::remove(dictionary.path); });
    struct Case {
        const char* name;
        QString target;
        bool opened;
    };
    const QString mine = outside.filePath(QStringLiteral("my-names.txt"));
    QFile existing(mine);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("mine = MINE\n");
    existing.close();
    const QString fifo = outside.filePath(QStringLiteral("fifo"));
    // Opening a FIFO for reading normally blocks until a writer appears, so a dictionary check
    // that simply opened the target could hang here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const Case cases[] = {
        {"dangling", outside.filePath(QStringLiteral("elsewhere.txt")), false},
        {"to the user's own file", mine, true},
        {"to a FIFO", fifo, false},
        {"to a folder", outside.path(), false},
    };
    for (const Case& c : cases) {
        // QFile::link() does not replace an existing file, so the link of the previous case has to
        // go first.
        QFile::remove(dictionary.path);
        ASSERT_TRUE(QFile::link(c.target, dictionary.path)) << c.name;
        // Both counts are taken before the trigger. A refused link opens nothing, so a new log
        // line is then the only sign that the work has finished; waiting for an opened file alone
        // would run into the timeout.
        const qsizetype before = workspace.opened.size();
        const qsizetype linesBefore = logLines().size();
        open();
        item(QStringLiteral("My Dictionary…"))->trigger();
        EXPECT_TRUE(waitUntil([&] { return workspace.opened.size() > before || logLines().size() > linesBefore; })) << c.name;
        EXPECT_EQ(workspace.opened.size() > before, c.opened) << c.name;
        // Checked in every case, though only the dangling link points there: a template written
        // through it would create this file.
        EXPECT_FALSE(QFile::exists(outside.filePath(QStringLiteral("elsewhere.txt")))) << c.name << ": written through the link";
        EXPECT_TRUE(QFileInfo(dictionary.path).isSymLink()) << c.name << ": the link was replaced";
    }
    // Read once after all the cases, so the user's file has to have survived the whole run,
    // including its own opening.
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), "mine = MINE\n");
}

TEST_F(MenuTest, LaunchAtLoginOnOffOnAndFailureBeeps)
{
    EXPECT_TRUE(open().contains("Launch at Login"));
    // Starting from off, three triggers give on, off, on. Each pass ends with a fresh opening, and
    // the next pass finds its item in that menu.
    for (bool expected : {true, false, true}) {
        item(QStringLiteral("Launch at Login"))->trigger();
        EXPECT_EQ(login.on, expected);
        EXPECT_EQ(open().contains("Launch at Login [x]"), expected);
    }
    EXPECT_EQ(workspace.beeps, 0);

    // The loop ended with the item on, so a refused switch has to leave it on, with one beep as
    // the only answer.
    login.refuses = true;
    item(QStringLiteral("Launch at Login"))->trigger();
    EXPECT_EQ(workspace.beeps, 1);
    EXPECT_TRUE(open().contains("Launch at Login [x]")); // the real state, unchanged
}

TEST_F(MenuTest, QuitEndsTheProgramWithStatusZero)
{
    open();
    status.menu->actions().last()->trigger();
    EXPECT_EQ(exits, QList<int>{0});

    // Ctrl+Q while the menu is open: the menu itself holds the key.
    const auto keys = status.menu->findChildren<QShortcut*>();
    ASSERT_EQ(keys.size(), 1);
    EXPECT_EQ(keys[0]->key(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    // The shortcut's signal is emitted by hand, which checks its connection without needing focus
    // or a real key press.
    emit keys[0]->activated();
    // The fake exit only records the status, so the program is still there to be ended a second
    // time.
    EXPECT_EQ(exits, (QList<int>{0, 0}));
}

} // namespace

#include "platform/linux/XdgLoginItem.h"

#include <QTemporaryDir>

namespace {

// The menu item over the real autostart entry: on → off → on, with and without a system entry
// of the same name, the checkmark always the entry's effective state.
TEST_F(MenuTest, LaunchAtLoginOverTheAutostartEntry)
{
    for (bool systemEntry : {false, true}) {
        SCOPED_TRACE(systemEntry ? "with a system entry" : "without a system entry");
        // A fresh folder for each pass keeps an entry written in the first from being seen in the
        // second.
        QTemporaryDir root;
        // The user's and the system's configuration folders are both moved under the temporary
        // one, so the test neither reads nor changes the real autostart entries.
        env.variables[QStringLiteral("XDG_CONFIG_HOME")] = root.path() + QStringLiteral("/config");
        env.variables[QStringLiteral("XDG_CONFIG_DIRS")] = root.path() + QStringLiteral("/xdg");
        const QString system = root.path() + QStringLiteral("/xdg/autostart/quillbay.desktop");
        if (systemEntry) {
            QDir().mkpath(QFileInfo(system).absolutePath());
            // The file lives only in this block: its destructor flushes and closes it, so the
            // entry is complete on disk before the login item reads it.
            QFile f(system);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("[Desktop Entry]\nType=Application\nName=Quillbay\nExec=/usr/bin/quillbay\n");
        }
        XdgLoginItem entry(env, QStringLiteral("/opt/quillbay/bin/quillbay"));
        app = std::make_unique<AppDelegate>(services(entry));
        app->start();

        bool on = systemEntry; // a system entry alone starts the program
        EXPECT_EQ(open().contains("Launch at Login [x]"), on);
        // The three triggers start from different states: without a system entry they give on,
        // off, on, and with one off, on, off. The second run thus also covers switching off a
        // program that the system entry would start.
        for (int i = 0; i < 3; ++i) {
            item(QStringLiteral("Launch at Login"))->trigger();
            on = !on;
            // The entry's own answer and the checkmark are compared separately, so a menu that
            // merely toggled its tick would not pass.
            EXPECT_EQ(entry.enabled(), on);
            EXPECT_EQ(open().contains("Launch at Login [x]"), on);
        }
        EXPECT_EQ(workspace.beeps, 0);
        // The login item and the folder are local to this pass, so the delegate that was given
        // them goes first and does not outlive them.
        app.reset();
    }
}

} // namespace

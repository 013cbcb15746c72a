/*
 * Checks the way from a configured key to its action. HotKey objects register a chord and an id
 * with a service through a table, and the service's handler passes a pressed id back to that
 * table, which queues the action for a later loop turn. Tests therefore press first and call
 * sendPostedEvents() before they look at what ran. The setting's parser is checked on its own, and
 * then against the keys and modifiers that the X provider can map.
 */
#include "app/HotKey.h"
#include "app/HotKeySetting.h"
#include "platform/linux/X11HotKeyService.h"

#include "AppFixture.h"

namespace {

const KeyChord superE{Qt::Key_E, Qt::MetaModifier};
const KeyChord ctrlAltT{Qt::Key_T, Qt::ControlModifier | Qt::AltModifier};

class HotKeyTest : public ::testing::Test {
protected:
    FakeHotKeyService service;
    // Built over service, so it has to be declared after it and goes before it.
    HotKey::Table table{service};
    QStringList ran;

    // Events still queued are delivered while the table and ran exist, and not during a later
    // test.
    void TearDown() override { QCoreApplication::sendPostedEvents(); }
};

TEST_F(HotKeyTest, EachPressRunsTheActionOnceOnALaterLoopTurnInOrder)
{
    int n = 0;
    HotKey key(table, 7, superE, [&] { ran << QString::number(++n); });
    EXPECT_EQ(service.press(superE), 1);
    EXPECT_EQ(service.press(superE), 1);
    EXPECT_TRUE(ran.isEmpty()); // never inside the platform's dispatch
    QCoreApplication::sendPostedEvents();
    // The number is raised when the action runs, so "1", "2" shows two separate runs and not one
    // merged run.
    EXPECT_EQ(ran, (QStringList{"1", "2"}));
}

TEST_F(HotKeyTest, HandlerIsInstalledOncePerTable)
{
    {
        HotKey a(table, 7, superE, [] {});
        HotKey b(table, 8, ctrlAltT, [] {});
    }
    // Both earlier keys are gone by now, yet the count stays at one: the handler belongs to the
    // table and not to a key.
    HotKey c(table, 9, superE, [] {});
    EXPECT_EQ(service.installs, 1);
}

// Each table keeps its own actions: a second service with the same id runs only its own.
TEST_F(HotKeyTest, TablesOverTwoServicesKeepTheirOwnActions)
{
    FakeHotKeyService other;
    HotKey::Table otherTable(other);
    HotKey mine(table, 7, superE, [&] { ran << "mine"; });
    HotKey theirs(otherTable, 7, superE, [&] { ran << "theirs"; });
    EXPECT_EQ(other.installs, 1);
    // Both services use id 7 and the same chord, so a table shared between them would run the
    // wrong action here.
    service.press(superE);
    QCoreApplication::sendPostedEvents();
    other.press(superE);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(ran, (QStringList{"mine", "theirs"}));
}

// A press queued when its table goes is dropped; a later press on the service reaches nothing.
TEST_F(HotKeyTest, PressesOutlivingTheTableRunNothing)
{
    FakeHotKeyService other;
    auto gone = std::make_unique<HotKey::Table>(other);
    {
        HotKey key(*gone, 7, superE, [&] { ran << "ran"; });
        // The press is queued while key is alive; key then goes at the end of the block, ahead of
        // its table.
        other.press(superE);
    }
    gone.reset();
    QCoreApplication::sendPostedEvents();
    // The chord is no longer registered, so the handler that the service still holds is called
    // directly with the old id.
    other.handler(7);
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(ran.isEmpty());
}

TEST_F(HotKeyTest, SameIdReplacesTheActionAndBothChordsRunTheNewerOne)
{
    HotKey first(table, 7, superE, [&] { ran << "first"; });
    // The action is stored by id and the chord is registered separately. Reusing id 7 replaces the
    // action, while superE stays registered and still delivers 7, which now means "second".
    HotKey second(table, 7, ctrlAltT, [&] { ran << "second"; });
    EXPECT_TRUE(service.registered(superE));
    EXPECT_TRUE(service.registered(ctrlAltT));
    service.press(superE);
    service.press(ctrlAltT);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(ran, (QStringList{"second", "second"}));
}

TEST_F(HotKeyTest, DestroyedHotKeyNoLongerFires)
{
    auto key = std::make_unique<HotKey>(table, 7, superE, [&] { ran << "ran"; });
    key.reset();
    EXPECT_FALSE(service.registered(superE));
    // The press returns 0 because the chord went with the key, so nothing is queued at all.
    EXPECT_EQ(service.press(superE), 0);
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(ran.isEmpty());
}

TEST_F(HotKeyTest, RefusedRegistrationIsSilentAndInert)
{
    // The service refuses a chord listed in taken. The constructor does not fail on that, and the
    // destructor at the end of the block must cope with a key that was never registered.
    service.taken = {superE};
    {
        HotKey key(table, 7, superE, [&] { ran << "ran"; });
        EXPECT_TRUE(service.live.empty());
        service.press(superE);
        QCoreApplication::sendPostedEvents();
    }
    EXPECT_TRUE(ran.isEmpty());
}

TEST_F(HotKeyTest, UnknownIdsAreIgnored)
{
    HotKey key(table, 7, superE, [&] { ran << "ran"; });
    // Calling the handler directly gets past the chord lookup, so the table itself has to drop ids
    // it does not hold.
    service.handler(0); // an event without a readable id
    service.handler(12345);
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(ran.isEmpty());
}

TEST(HotKeySettingTest, ParsesTheUsualFormsAndRefusesTheRest)
{
    struct Case {
        const char* text;
        // No value means that the text must be refused; display is then not compared.
        std::optional<KeyChord> chord;
        const char* display; // the form written back
    };
    // Aliases come back under one name, so Win and Meta are written as Super and Esc as Escape.
    // Modifiers come back in a fixed order: Alt+Ctrl+T as Ctrl+Alt+T, Super+Shift+1 as
    // Shift+Super+1. Spaces and tabs around a part are dropped, but line breaks and no-break
    // spaces refuse the text. F9 may stand without a modifier, while F0, F13 and the zero-padded
    // F09 are refused.
    const Case cases[] = {
        {"Super+E", superE, "Super+E"},
        {"super+e", superE, "Super+E"},
        {"Meta+E", superE, "Super+E"},
        {"Win+E", superE, "Super+E"},
        {" Ctrl + Alt + T ", ctrlAltT, "Ctrl+Alt+T"},
        {"Alt+Ctrl+T", ctrlAltT, "Ctrl+Alt+T"},
        {"Control+Alt+t", ctrlAltT, "Ctrl+Alt+T"},
        {"F9", KeyChord{Qt::Key_F9, 0}, "F9"},
        {"shift+f12", KeyChord{Qt::Key_F12, Qt::ShiftModifier}, "Shift+F12"},
        {"Super+Shift+1", KeyChord{Qt::Key_1, Qt::MetaModifier | Qt::ShiftModifier}, "Shift+Super+1"},
        {"Ctrl+Space", KeyChord{Qt::Key_Space, Qt::ControlModifier}, "Ctrl+Space"},
        {"Alt+enter", KeyChord{Qt::Key_Return, Qt::AltModifier}, "Alt+Return"},
        {"Ctrl+Esc", KeyChord{Qt::Key_Escape, Qt::ControlModifier}, "Ctrl+Escape"},
        // A key that types or moves needs Ctrl, Alt or Super.
        {"E", std::nullopt, ""},
        {"Shift+E", std::nullopt, ""},
        {"Space", std::nullopt, ""},
        {"Tab", std::nullopt, ""},
        {"Ctrl+Home", std::nullopt, ""}, // no fixed position the provider knows
        {"F13", std::nullopt, ""},
        {"", std::nullopt, ""},
        {"Super+", std::nullopt, ""},
        {"+E", std::nullopt, ""},
        {"Hyper+E", std::nullopt, ""},
        {"Super+EE", std::nullopt, ""},
        {"Super+E+X", std::nullopt, ""},
        {"Super+é", std::nullopt, ""},
        {"F0", std::nullopt, ""},
        {"F25", std::nullopt, ""},
        {"F09", std::nullopt, ""},
        // Only the documented forms: no other white space inside or around, ASCII names only.
        {"F 1", std::nullopt, ""},
        {"F\r9", std::nullopt, ""},
        {"F\t9", std::nullopt, ""},
        {"F+1", std::nullopt, ""},
        {"F-1", std::nullopt, ""},
        {"F１", std::nullopt, ""},          // a full-width digit
        {"Ctrl+ı", std::nullopt, ""},       // dotless i is no I
        {"Ctrl+İ", std::nullopt, ""},
        {"Ctrl+\u212A", std::nullopt, ""}, // KELVIN SIGN is no K
        {"Ctrl+Е", std::nullopt, ""},       // Cyrillic Е
        {"Ctrl+٣", std::nullopt, ""},       // an Arabic-Indic digit
        {"Ctrl+Alt+T\n", std::nullopt, ""},
        {"Ctrl\r+E", std::nullopt, ""},
        {"\u00A0Ctrl+E", std::nullopt, ""},
        {"Ctrl+Spac\u0435", std::nullopt, ""},
        {"Ctrl+E\u0301", std::nullopt, ""},
        {"\tCtrl\t+\tE\t", KeyChord{Qt::Key_E, Qt::ControlModifier}, "Ctrl+E"},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, since the rows share the same checks.
        SCOPED_TRACE(c.text);
        // Decoding as UTF-8 lets the parser see the look-alike letters as single characters and
        // not as pairs of bytes.
        const auto chord = HotKeySetting::parse(QString::fromUtf8(c.text));
        EXPECT_EQ(chord, c.chord);
        if (chord) {
            EXPECT_EQ(HotKeySetting::text(*chord), c.display);
        }
    }
}

TEST(HotKeySettingTest, StoredSettingOrSuperE)
{
    FakeDefaults defaults;
    EXPECT_EQ(HotKeySetting::read(defaults), superE);
    defaults.setString(QStringLiteral("hotKey"), QStringLiteral("Ctrl+Alt+T"));
    EXPECT_EQ(HotKeySetting::read(defaults), ctrlAltT);
    defaults.setString(QStringLiteral("hotKey"), QStringLiteral("E"));
    // A stored value that does not parse, here a letter without a modifier, counts as not set.
    EXPECT_EQ(HotKeySetting::read(defaults), superE);
}

} // namespace

namespace {

// Every key the setting accepts is one the X provider can grab: a parsed setting never leaves
// the program without a hot key for want of a key position.
TEST(HotKeySettingTest, EveryAcceptedKeyHasAnXPosition)
{
    // Aliases are listed next to the main names, so each spelling has to lead to a key with a
    // position.
    QStringList keys{"Space", "Tab", "Return", "Enter", "Escape", "Esc"};
    for (char c = 'A'; c <= 'Z'; ++c)
        keys << QString(QChar(c));
    for (char c = '0'; c <= '9'; ++c)
        keys << QString(QChar(c));
    for (int f = 1; f <= 12; ++f)
        keys << QStringLiteral("F%1").arg(f);
    for (const QString& key : keys) {
        SCOPED_TRACE(key.toStdString());
        // Using the four modifiers at once lets plain keys such as Space through the parser and
        // tests the modifier mapping with all of them set.
        const auto chord = HotKeySetting::parse(QStringLiteral("Ctrl+Alt+Shift+Super+") + key);
        // The chord is dereferenced next, so a refusal has to end the test here.
        ASSERT_TRUE(chord.has_value());
        EXPECT_TRUE(X11HotKeyService::keycodeOf(chord->key).has_value());
        EXPECT_TRUE(X11HotKeyService::modifiersOf(chord->modifiers).has_value());
    }
}

} // namespace

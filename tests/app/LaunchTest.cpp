/*
 * Checks what the delegate does at launch and in which order, then how it answers application
 * switches and queued key presses, even after it has been destroyed. The fakes write their calls
 * to one shared journal, which gives the order across services; their own fields give the details.
 * Settings such as the key or the access state have to be in place before start(). The
 * command-line tests at the end need no started delegate: they call the parser and the text
 * functions directly.
 */
#include "AppFixture.h"

namespace {

class LaunchTest : public AppFixture {
protected:
    // The journal without the hot-key table's handler installation.
    QStringList steps() const
    {
        QStringList out = journal;
        // The removal works on a copy, so the fixture's journal stays complete; installs are
        // counted separately through hotKeys.installs.
        out.removeAll(QStringLiteral("installHandler"));
        return out;
    }
};

TEST_F(LaunchTest, StepsInOrderEndingWithTheAccessPrompt)
{
    reader.granted = false;
    app->start();
    // The whole list is compared, so an extra, missing or moved step fails the test. The prompt
    // comes last, after the key and the activation observer are in place.
    EXPECT_EQ(steps(), (QStringList{"setIcon", "setMenu", "registerChord", "observeActivation", "wake gedit", "trusted", "askTrust"}));
    EXPECT_EQ(hotKeys.live.size(), 1u);
    EXPECT_EQ(hotKeys.live.begin()->second.id, 1u);
    EXPECT_EQ(hotKeys.live.begin()->second.chord, (KeyChord{Qt::Key_E, Qt::MetaModifier}));
    EXPECT_EQ(hotKeys.installs, 1);
    EXPECT_TRUE(overlay.calls.isEmpty()); // nothing shown at launch
    EXPECT_TRUE(logLines().isEmpty());    // nothing logged at launch
}

TEST_F(LaunchTest, TrustedLaunchAsksNothing)
{
    app->start();
    EXPECT_EQ(reader.asks, 0);
}

TEST_F(LaunchTest, NoFrontApplicationWakesNothing)
{
    workspace.front.reset();
    app->start();
    EXPECT_TRUE(reader.woken.isEmpty());
}

TEST_F(LaunchTest, RegistersTheConfiguredKey)
{
    defaults.setString(QStringLiteral("hotKey"), QStringLiteral("Ctrl+Alt+T"));
    app->start();
    ASSERT_EQ(hotKeys.live.size(), 1u);
    EXPECT_EQ(hotKeys.live.begin()->second.chord, (KeyChord{Qt::Key_T, Qt::ControlModifier | Qt::AltModifier}));
    // The configured key replaces the default one, so pressing Super+E reaches no registration.
    EXPECT_EQ(hotKeys.press(KeyChord{Qt::Key_E, Qt::MetaModifier}), 0);
}

TEST_F(LaunchTest, ATakenKeyLeavesTheProgramRunning)
{
    hotKeys.taken = {KeyChord{Qt::Key_E, Qt::MetaModifier}};
    app->start();
    EXPECT_TRUE(hotKeys.live.empty());
    ASSERT_NE(status.menu, nullptr);
    // A refused key must not stop the launch: the menu is still built, and through it another key
    // can be chosen.
    EXPECT_FALSE(status.open()->actions().isEmpty());
}

TEST_F(LaunchTest, ApplicationSwitchWakesTheNewApplicationAndHidesTheCard)
{
    app->start();
    // The launch has already woken the front application, so the list is emptied to leave only
    // what the switch causes.
    reader.woken.clear();
    overlay.shown = true;
    workspace.activate(RunningApp{99, QStringLiteral("firefox")});
    EXPECT_EQ(reader.woken, QList<qint32>{99});
    EXPECT_EQ(overlay.calls, QStringList{"hide"});
    workspace.activate(std::nullopt); // hidden every time, woken only when known
    EXPECT_EQ(reader.woken, QList<qint32>{99});
    EXPECT_EQ(overlay.calls, (QStringList{"hide", "hide"}));
}

TEST_F(LaunchTest, CallbacksAfterTheDelegateIsGoneDoNothing)
{
    app->start();
    // The chord is copied out while the delegate still exists; it is gone two lines later.
    const KeyChord chord = app->hotKeyChord();
    hotKeys.press(chord); // queued, then the delegate goes before the loop runs it
    app.reset();
    EXPECT_TRUE(workspace.activationObservers.empty()) << "its subscription went with it";
    // This delivers what the press queued, so a callback that still reached for the destroyed
    // delegate would run here.
    QCoreApplication::sendPostedEvents();
    workspace.activate(RunningApp{99, QStringLiteral("firefox")});
    EXPECT_TRUE(overlay.calls.isEmpty());
    EXPECT_TRUE(translator.requests.empty());
}

} // namespace

#include "app/CommandLine.h"

using namespace Qt::StringLiterals;

namespace {

TEST(CommandLine, HelpAndVersionAnswerAnythingElseIsRefused)
{
    using A = CommandLine::Action;
    struct Row {
        QStringList args;
        A action;
        QString offending;
    };
    // Arguments are judged from the left and the first one decides: "--help --bogus" is help,
    // while "-x --help" is an error that names "-x".
    const Row rows[] = {
        {{}, A::run, {}},
        {{"--help"}, A::help, {}},
        {{"-h"}, A::help, {}},
        {{"--version"}, A::version, {}},
        {{"-V"}, A::version, {}},
        {{"--help", "--bogus"}, A::help, {}},
        {{"--bogus"}, A::usageError, "--bogus"},
        {{"-x", "--help"}, A::usageError, "-x"},
        {{"file.txt"}, A::usageError, "file.txt"},
        {{"--display=:1"}, A::usageError, "--display=:1"},
        {{""}, A::usageError, ""},
    };
    for (const Row& row : rows) {
        const CommandLine::Parsed p = CommandLine::parse(row.args);
        // The joined arguments name the failing row, since the loop goes on after a failed check.
        EXPECT_EQ(p.action, row.action) << row.args.join(' ').toStdString();
        EXPECT_EQ(p.offending, row.offending) << row.args.join(' ').toStdString();
    }
}

// Help and usage speak the interface language; the version line is the same in both.
TEST_F(LaunchTest, CommandLineTextsInBothLanguages)
{
    env.variables[QStringLiteral("QUILLBAY_LANG")] = QStringLiteral("en");
    EXPECT_TRUE(CommandLine::helpText(lang).startsWith("Usage: quillbay [--help | --version]\n"));
    EXPECT_TRUE(CommandLine::helpText(lang).contains("--version"));
    EXPECT_EQ(CommandLine::usageText(lang, "-x"), "quillbay: unknown option '-x'\nUsage: quillbay [--help | --version]\n");
    EXPECT_EQ(CommandLine::versionText(), "quillbay " QUILLBAY_VERSION_TEXT "\n");
    // The same lang object is used again after the variable changes, so the interface language has
    // to be looked up at the call and not kept from an earlier one.
    env.variables[QStringLiteral("QUILLBAY_LANG")] = QStringLiteral("ru");
    EXPECT_TRUE(CommandLine::helpText(lang).startsWith(u"Запуск: quillbay [--help | --version]\n"_s));
    EXPECT_EQ(CommandLine::usageText(lang, "-x"), u"quillbay: неизвестный параметр «-x»\nЗапуск: quillbay [--help | --version]\n"_s);
    EXPECT_EQ(CommandLine::versionText(), "quillbay " QUILLBAY_VERSION_TEXT "\n");
}

} // namespace

#include "AppFixture.h"
#include "translate/Translator.h"

namespace {

// The first argument is the translated text, not the original; source and target are the codes
// that the translator reports, which the replace rule compares with the settings.
Translation tr(const QString& text, const QString& source, const QString& target)
{
    return Translation{text, source, target};
}

class PipelineTest : public AppFixture {
protected:
    // The languages are stored before start(). The clearing comes last, so that checks such as an
    // empty reader.woken see just what the test's own presses cause.
    void SetUp() override
    {
        AppFixture::SetUp();
        defaults.setString(QStringLiteral("native"), QStringLiteral("ru"));
        defaults.setString(QStringLiteral("second"), QStringLiteral("en"));
        app->start();
        journal.clear();
        reader.woken.clear();
    }
};

TEST_F(PipelineTest, ReadSelectionIsLoggedShownTranslatedAndShown)
{
    reader.selection = sel(QStringLiteral("Hello"));
    press();
    EXPECT_EQ(reader.woken, QList<qint32>{4242}); // woken before it is read
    ASSERT_EQ(translator.requests.size(), 1u);
    EXPECT_EQ(translator.requests[0].text, "Hello");
    // The reply is still pending here, so the loading card is the one call so far, while the line
    // about the read is already in the log.
    EXPECT_EQ(overlay.calls, QStringList{"loading Hello"});
    EXPECT_EQ(logLines(), QStringList{"Super+E app=gedit editable=false rect=true"});

    // Resolving the held reply carries out the rest of the run. The source en is not the native
    // ru, so the translation goes to the card and the log says replace=false.
    translator.requests[0].reply.resolve(tr(QStringLiteral("Привет"), QStringLiteral("en"), QStringLiteral("ru")));
    EXPECT_EQ(overlay.calls, (QStringList{"loading Hello", "result Привет"}));
    EXPECT_EQ(logLines(), (QStringList{"Super+E app=gedit editable=false rect=true", "translated en→ru replace=false"}));
    EXPECT_TRUE(clipboard.copies.empty()); // the clipboard is left alone when the reader found text
}

// The log names the key as the menu and the messages do: the one configured, not a default.
TEST_F(PipelineTest, RunIsLoggedUnderTheConfiguredKey)
{
    // The old delegate is destroyed first: a plain assignment would build the new one while the
    // old one still lived. The key is stored before the new delegate is built and started.
    app.reset();
    defaults.setString(QStringLiteral("hotKey"), QStringLiteral("Ctrl+Alt+T"));
    app = std::make_unique<AppDelegate>(services());
    app->start();
    reader.selection = sel(QStringLiteral("Hello"));
    press();
    EXPECT_EQ(logLines(), QStringList{"Ctrl+Alt+T app=gedit editable=false rect=true"});
}

// The card's first frame takes the main thread for a millisecond or more: the request goes out first.
TEST_F(PipelineTest, TheRequestStartsBeforeTheLoadingCardIsShown)
{
    for (const bool withRect : {true, false}) {
        overlay.calls.clear();
        // The card from the round before is still up. Without this, the next press would hide it
        // instead of starting a run, and no request would be made.
        overlay.shown = false;
        translator.requests.clear();
        reader.selection = sel(QStringLiteral("Hello"), false, withRect);
        press();
        ASSERT_EQ(translator.requests.size(), 1u);
        // An empty list at the moment of the request, together with the one call checked next,
        // proves the order: request first, card second.
        EXPECT_EQ(translator.requests[0].overlayBefore, QStringList{}) << "with a rectangle: " << withRect;
        EXPECT_EQ(overlay.calls, QStringList{"loading Hello"}) << "with a rectangle: " << withRect;
        translator.requests[0].reply.resolve(tr(QStringLiteral("Привет"), QStringLiteral("en"), QStringLiteral("ru")));
    }
}

// The generation tells the runs apart. The first press makes it 1, the second press hides the card
// and leaves it at 1, and the third makes it 2. The reply to request 0 then belongs to an outdated
// run and is dropped, while the reply to request 1 is shown.
TEST_F(PipelineTest, ThirdPressWhileTheFirstTranslationIsUnderWayShowsOnlyTheSecondRun)
{
    reader.selection = sel(QStringLiteral("first"));
    press();
    ASSERT_EQ(translator.requests.size(), 1u);
    press(); // the loading card is visible: this press only hides it
    EXPECT_EQ(overlay.calls.last(), "hide");
    EXPECT_EQ(translator.requests.size(), 1u);
    EXPECT_EQ(app->generation(), 1);

    reader.selection = sel(QStringLiteral("second"));
    press();
    ASSERT_EQ(translator.requests.size(), 2u);
    EXPECT_EQ(app->generation(), 2);
    overlay.calls.clear();

    translator.requests[0].reply.resolve(tr(QStringLiteral("первый"), QStringLiteral("en"), QStringLiteral("ru")));
    EXPECT_TRUE(overlay.calls.isEmpty());
    translator.requests[1].reply.resolve(tr(QStringLiteral("второй"), QStringLiteral("en"), QStringLiteral("ru")));
    EXPECT_EQ(overlay.calls, QStringList{"result второй"});
    const QStringList lines = logLines();
    // Both runs logged their read, but the outdated reply leaves no "translated" line, so the
    // counts differ: two reads, one translation.
    EXPECT_EQ(lines.filter(QStringLiteral("translated ")).size(), 1);
    EXPECT_EQ(lines.filter(QStringLiteral("Super+E app=")).size(), 2);
}

TEST_F(PipelineTest, StaleFailureIsNeitherShownNorLogged)
{
    reader.selection = sel(QStringLiteral("first"));
    press();
    overlay.shown = false; // dismissed by a click elsewhere
    press();
    ASSERT_EQ(translator.requests.size(), 2u);
    overlay.calls.clear();
    // This failure belongs to the first run, which the second press has replaced. Showing it would
    // cover the loading card of the run that is still under way.
    translator.requests[0].reply.resolve(TranslateFailure{TranslateError::offline, QStringLiteral("offline")});
    EXPECT_TRUE(overlay.calls.isEmpty());
    EXPECT_TRUE(logLines().filter(QStringLiteral("translate failed")).isEmpty());
}

// With no selection from the reader, the run waits for a copy and shows no card meanwhile. The
// second press therefore finds nothing to hide and starts a new run.
TEST_F(PipelineTest, SecondPressWhileTheFirstWaitsForTheCopyStartsAtOnce)
{
    reader.selection.reset();
    press();
    ASSERT_EQ(clipboard.copies.size(), 1u);
    EXPECT_FALSE(overlay.shown); // nothing shown while the copy runs
    press();
    ASSERT_EQ(clipboard.copies.size(), 2u);
    EXPECT_EQ(app->generation(), 2);

    // The copies are answered in reverse order, so the older text arrives when the newer run
    // already has its card and request. It must cause neither a second card nor a second request.
    clipboard.copies[1].resolve(QStringLiteral("two"));
    EXPECT_EQ(overlay.calls, QStringList{"loading two"});
    clipboard.copies[0].resolve(QStringLiteral("one"));
    EXPECT_EQ(overlay.calls, QStringList{"loading two"});
    ASSERT_EQ(translator.requests.size(), 1u);
    EXPECT_EQ(translator.requests[0].text, "two");
    // There is one line for two presses, because a run is logged once it has text and the first
    // run's text came too late. A copy brings no rectangle, hence rect=false.
    EXPECT_EQ(logLines(), QStringList{"Super+E app=gedit editable=false rect=false"});
}

// Hiding is decided before anything else: no generation is used up and the application is not
// woken. The card is gone after that, so the same press made again starts run 1.
TEST_F(PipelineTest, PressOnAVisibleCardHidesItAndStartsNothing)
{
    overlay.shown = true;
    reader.selection = sel(QStringLiteral("x"));
    press();
    EXPECT_EQ(overlay.calls, QStringList{"hide"});
    EXPECT_EQ(app->generation(), 0);
    EXPECT_TRUE(reader.woken.isEmpty());
    EXPECT_TRUE(translator.requests.empty());
    press();
    EXPECT_EQ(app->generation(), 1);
    EXPECT_EQ(translator.requests.size(), 1u);
}

TEST_F(PipelineTest, NothingSelectedShowsTheHintWithTheConfiguredKeyAndLogsNothing)
{
    struct Case {
        // An empty string and no value at all must both end in the hint.
        std::optional<QString> copied;
        QString hotKey; // empty: the default
        QString lang;
        QString text;
    };
    // The key "nonsense" cannot be used, so the hint names the default Super+E, just as when no
    // key is set.
    const Case cases[] = {
        {QString(), {}, "en", "Select some text and press Super+E"},
        {std::nullopt, {}, "en", "Select some text and press Super+E"},
        {QString(), "Ctrl+Alt+T", "en", "Select some text and press Ctrl+Alt+T"},
        {QString(), "F9", "ru", "Выделите текст и нажмите F9"},
        {QString(), "nonsense", "en", "Select some text and press Super+E"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        overlay = {};
        clipboard.copies.clear();
        env.variables[QStringLiteral("QUILLBAY_LANG")] = c.lang;
        // An empty hotKey leaves the stored setting as it was, and the setting outlives the round.
        // The cases that count on the default must therefore stand before the first one that sets
        // a key.
        if (!c.hotKey.isEmpty())
            defaults.setString(QStringLiteral("hotKey"), c.hotKey);
        app = std::make_unique<AppDelegate>(services());
        app->start();
        reader.selection.reset();
        app->trigger();
        ASSERT_EQ(clipboard.copies.size(), 1u);
        clipboard.copies[0].resolve(c.copied);
        // The recorded message holds the text, the icon and the display time, separated by bars.
        EXPECT_EQ(overlay.calls, QStringList{QStringLiteral("message %1 | text.cursor | 1.8").arg(c.text)});
        EXPECT_TRUE(translator.requests.empty());
        EXPECT_TRUE(logLines().isEmpty());
    }
}

// A password field, or a text field that says it has nothing selected: the clipboard is not asked.
TEST_F(PipelineTest, AReadThatRefusesTheFallbackShowsTheHintWithoutACopy)
{
    app->start();
    // The reader gives no selection here either, as in the tests that end in a copy. The refused
    // flag alone makes the difference.
    reader.selection.reset();
    reader.refused = true;
    app->trigger();
    EXPECT_TRUE(clipboard.copies.empty());
    EXPECT_EQ(overlay.calls, QStringList{QStringLiteral("message Select some text and press Super+E | text.cursor | 1.8")});
    EXPECT_TRUE(translator.requests.empty());
}

// Text is replaced when the field is editable, the source has the same base as the native
// language, and the target equals the second language as a whole. Native zh-CN with source zh
// matches on the base zh, and RU-ru matches ru because case is ignored. Target en-US against
// second en fails, since the target is not cut down to its base.
TEST_F(PipelineTest, ReplaceRuleComparesBasesForTheSourceAndWholeCodesForTheTarget)
{
    struct Case {
        const char* name;
        QString native, second;
        bool editable;
        Translation t;
        bool replace;
    };
    const Case cases[] = {
        {"own language, editable", "ru", "en", true, tr("Hi", "ru", "en"), true},
        {"own language, read-only", "ru", "en", false, tr("Hi", "ru", "en"), false},
        {"foreign text, editable", "ru", "en", true, tr("Привет", "en", "ru"), false},
        {"zh-CN native, zh reported", "zh-CN", "en", true, tr("Hi", "zh", "en"), true},
        {"regional source of own language", "ru", "en", true, tr("Hi", "RU-ru", "en"), true},
        {"target only of the same base", "ru", "en", true, tr("Hi", "ru", "en-US"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        overlay = {};
        translator.requests.clear();
        clipboard.pasted.clear();
        log.clear();
        // The languages change on a running delegate without a restart. The zh-CN case passes only
        // if they are looked up for each run: against the ru set at start, zh would not count as
        // the own language.
        defaults.setString(QStringLiteral("native"), c.native);
        defaults.setString(QStringLiteral("second"), c.second);
        reader.selection = sel(QStringLiteral("Текст"), c.editable);
        app->trigger();
        ASSERT_EQ(translator.requests.size(), 1u);
        translator.requests[0].reply.resolve(c.t);
        const QString log = QStringLiteral("translated %1→%2 replace=%3").arg(c.t.source, c.t.target, c.replace ? "true" : "false");
        EXPECT_EQ(logLines().last(), log);
        // A replacement closes the loading card with hideNow and pastes the translation. Otherwise
        // the card stays, gets the result, and nothing is pasted.
        if (c.replace) {
            EXPECT_EQ(overlay.calls, (QStringList{"loading Текст", "hideNow"}));
            EXPECT_EQ(clipboard.pasted, QStringList{c.t.text});
        } else {
            EXPECT_EQ(overlay.calls, (QStringList{"loading Текст", "result " + c.t.text}));
            EXPECT_TRUE(clipboard.pasted.isEmpty());
        }
        overlay.shown = false;
    }
}

TEST_F(PipelineTest, EditableFieldIsLoggedAsSuch)
{
    reader.selection = sel(QStringLiteral("x"), true);
    app->trigger();
    EXPECT_EQ(logLines(), QStringList{"Super+E app=gedit editable=true rect=true"});
}

TEST_F(PipelineTest, ApplicationWithoutAnIdentifierIsLoggedAsADash)
{
    workspace.front = RunningApp{77, QString()};
    // Keeps the list of running applications in agreement with the front one, which has been
    // exchanged for one with an empty identifier.
    workspace.apps = {*workspace.front};
    reader.selection = sel(QStringLiteral("x"));
    app->trigger();
    EXPECT_EQ(logLines(), QStringList{"Super+E app=- editable=false rect=true"});
}

TEST_F(PipelineTest, EachFailureHasItsMessageIconTimeAndLogLine)
{
    struct Case {
        TranslateFailure failure;
        QString line;
        QString message;
    };
    // Blocked and offline have messages of their own, and blocked stays longest, 3.5 against 2.5.
    // The other three share one general message, so the log line, which carries the failure's own
    // text, is what tells them apart. The last case has no error code at all.
    const Case cases[] = {
        {{TranslateError::blocked, "blocked"}, "translate failed: blocked",
         "message Google is limiting requests from this network — try again in a few minutes | hourglass | 3.5"},
        {{TranslateError::offline, "offline"}, "translate failed: offline",
         "message Can't reach Google Translate — check your connection | wifi.exclamationmark | 2.5"},
        {{TranslateError::badResponse, "badResponse"}, "translate failed: badResponse",
         "message Couldn't translate — please try again | exclamationmark.triangle | 2.5"},
        {{TranslateError::empty, "empty"}, "translate failed: empty",
         "message Couldn't translate — please try again | exclamationmark.triangle | 2.5"},
        {{std::nullopt, "Connection closed"}, "translate failed: Connection closed",
         "message Couldn't translate — please try again | exclamationmark.triangle | 2.5"},
    };
    env.variables[QStringLiteral("QUILLBAY_LANG")] = QStringLiteral("en");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        overlay = {};
        translator.requests.clear();
        log.clear();
        reader.selection = sel(QStringLiteral("x"));
        app->trigger();
        ASSERT_EQ(translator.requests.size(), 1u);
        translator.requests[0].reply.resolve(c.failure);
        EXPECT_EQ(overlay.calls, (QStringList{"loading x", c.message}));
        EXPECT_EQ(logLines().last(), c.line);
    }
}

TEST_F(PipelineTest, MessagesSpeakRussianWhenTheInterfaceDoes)
{
    // Set after start(), as English is in the test before. Each test gets its own language, so the
    // delegate must look it up later than at start.
    env.variables[QStringLiteral("QUILLBAY_LANG")] = QStringLiteral("ru");
    reader.selection = sel(QStringLiteral("x"));
    app->trigger();
    translator.requests[0].reply.resolve(TranslateFailure{TranslateError::offline, "offline"});
    EXPECT_EQ(overlay.calls.last(), "message Нет связи с Google Translate — проверьте интернет | wifi.exclamationmark | 2.5");
}

// Access is asked for once, and the refusal ends the press before a run begins: the generation
// stays 0 and the application is not woken.
TEST_F(PipelineTest, WithoutAccessThatCannotBeGrantedTheAccessMessageShowsAndNothingRuns)
{
    reader.granted = false;
    reader.askGrants = false;
    env.variables[QStringLiteral("QUILLBAY_LANG")] = QStringLiteral("en");
    reader.selection = sel(QStringLiteral("x"));
    press();
    EXPECT_EQ(reader.asks, 1);
    EXPECT_EQ(overlay.calls, QStringList{"message Can't reach the desktop's accessibility bus (AT-SPI) — turn accessibility on in your desktop's "
                                        "settings or install at-spi2-core, then log in again | lock.shield | 4"});
    EXPECT_EQ(app->generation(), 0);
    EXPECT_TRUE(reader.woken.isEmpty());
}

TEST_F(PipelineTest, AccessGrantedByAskingGoesOnWithTheRequest)
{
    reader.granted = false;
    // The request for access succeeds, so the same press carries on to the loading card; the user
    // need not press again.
    reader.askGrants = true;
    reader.selection = sel(QStringLiteral("x"));
    press();
    EXPECT_EQ(reader.asks, 1);
    EXPECT_EQ(overlay.calls, QStringList{"loading x"});
    EXPECT_EQ(app->generation(), 1);
}

// Without a front application there is no process to read from, so the press ends silently,
// without a message and without using up a generation.
TEST_F(PipelineTest, NoFrontApplicationDoesNothing)
{
    workspace.front.reset();
    reader.selection = sel(QStringLiteral("x"));
    press();
    EXPECT_EQ(app->generation(), 0);
    EXPECT_TRUE(overlay.calls.isEmpty());
}

// Hiding the card does not outdate the run, unlike starting a new one. The reply still belongs to
// the current generation, so its result is handed to the overlay after the hide.
TEST_F(PipelineTest, RunBehindADismissedCardStillHandsItsResultOver)
{
    reader.selection = sel(QStringLiteral("x"));
    app->trigger();
    press(); // hides the loading card; generation unchanged
    translator.requests[0].reply.resolve(tr(QStringLiteral("икс"), QStringLiteral("en"), QStringLiteral("ru")));
    EXPECT_EQ(overlay.calls, (QStringList{"loading x", "hide", "result икс"}));
}

TEST_F(PipelineTest, DelegateGoneDuringTheTranslationDoesNothing)
{
    reader.selection = sel(QStringLiteral("x"));
    app->trigger();
    // The delegate is destroyed while its request is pending, and the translator's copy of the
    // request outlives it. Resolving the reply must then do nothing, rather than reach into the
    // destroyed delegate.
    app.reset();
    overlay.calls.clear();
    translator.requests[0].reply.resolve(tr(QStringLiteral("икс"), QStringLiteral("en"), QStringLiteral("ru")));
    EXPECT_TRUE(overlay.calls.isEmpty());
}

} // namespace

namespace {

class ReplaceRuleTest : public PipelineTest {
protected:
    // Own-language text in an editable field, translated into the second language: replaced,
    // unless the case says otherwise.
    void SetUp() override
    {
        // The base runs first because it stores ru and en itself; called last, it would overwrite
        // the pair set here. The app is already running by then, which is fine as the languages
        // are looked up for each run.
        PipelineTest::SetUp();
        defaults.setString(QStringLiteral("native"), QStringLiteral("en"));
        defaults.setString(QStringLiteral("second"), QStringLiteral("ru"));
    }
};

TEST_F(ReplaceRuleTest, ReplacesOnlyWhatWasReadAndSentWholeWhereTheKeyboardStill)
{
    struct Case {
        const char* name;
        QString text;
        // False means that the application may have more selected than the text holds, so a paste
        // would overwrite words that were not translated.
        bool whole;
        bool focusKeptUntilReply;
        bool pasteRefused; // the focus moved while the paste waited for the modifiers
        bool replace;
        bool dismissed = false; // the switch to another application dismissed the loading card
    };
    const QString limit(Translator::maxChars, u'a');
    // The limit is tested from both sides. Exactly maxChars letters are replaced; one more is not,
    // since the request would cover only part of the selection. In the accent case, maxChars - 1
    // letters plus "e" and a combining accent make maxChars + 1 code units but maxChars
    // characters, so the text still counts as sent whole.
    const Case cases[] = {
        {"the whole selection, still focused", QStringLiteral("Good morning"), true, true, false, true},
        {"the reader holds part of the selection", QStringLiteral("Good morning"), false, true, false, false},
        {"exactly the characters sent", limit, true, true, false, true},
        {"longer than what is sent", limit + u'b', true, true, false, false},
        {"a letter with its accent counts once", limit.left(Translator::maxChars - 1) + QStringLiteral("e\u0301"), true, true,
         false, true},
        {"another window in front by the reply", QStringLiteral("Good morning"), true, false, false, false},
        {"another application in front by the reply", QStringLiteral("Good morning"), true, false, false, false, true},
        {"moved on during the paste", QStringLiteral("Good morning"), true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        overlay = {};
        translator.requests.clear();
        clipboard.pasted.clear();
        clipboard.focusKept = true;
        clipboard.pasteRefused = false;
        log.clear();
        Selection s = sel(c.text, true);
        s.wholeSelection = c.whole;
        reader.selection = s;
        app->trigger();
        EXPECT_EQ(translator.requests.size(), 1u);
        // Skips to the next case instead of ending the test, and keeps requests[0] below from
        // being read out of an empty list.
        if (translator.requests.empty())
            continue;
        // Set after the trigger, so that the focus is still in place when the text is read and has
        // moved by the time the reply arrives.
        clipboard.focusKept = c.focusKeptUntilReply;
        clipboard.pasteRefused = c.pasteRefused;
        if (c.dismissed)
            overlay.shown = false;
        translator.requests[0].reply.resolve(tr(QStringLiteral("Доброе утро"), QStringLiteral("en"), QStringLiteral("ru")));
        // The log records the decision, not the paste. In the case "moved on during the paste" it
        // says replace=true although the paste is refused and the result ends up on a card.
        EXPECT_EQ(logLines().last(), QStringLiteral("translated en→ru replace=%1").arg(c.replace ? "true" : "false"));
        if (c.replace && !c.pasteRefused) {
            EXPECT_EQ(overlay.calls.last(), "hideNow");
            EXPECT_EQ(clipboard.pasted, QStringList{"Доброе утро"});
        } else {
            // The translation is never lost: a card dismissed meanwhile comes back, at the top.
            const bool again = c.dismissed || c.pasteRefused;
            EXPECT_EQ(overlay.calls.last(), "result Доброе утро");
            // If the card is still up, the result goes onto it and "loading" was called once. If
            // it was dismissed, or closed for a paste that was then refused, it is opened a second
            // time before the result.
            EXPECT_EQ(overlay.calls.count(QStringLiteral("loading ") + c.text), again ? 2 : 1);
            if (again) {
                // The card that comes back has no rectangle, though the first one was opened for a
                // selection that had one.
                EXPECT_TRUE(overlay.loading && !overlay.loading->rect);
            }
            EXPECT_TRUE(clipboard.pasted.isEmpty());
        }
        overlay.shown = false;
    }
}

} // namespace

namespace {

TEST_F(PipelineTest, RectangleOutsideTheFrontWindowCountsAsUnknown)
{
    struct Case {
        const char* name;
        std::optional<FrontWindow> window;
        QRectF rect;
        bool kept;
    };
    // Core coordinates: a 1280 × 1024 screen, the window at (375, 22).
    const QRectF frame(375, 22, 904, 534);
    // The frame spans x 375 to 1279 and y 22 to 556. A left edge at 373 is 2 outside and
    // tolerated, while 1200 + 200 = 1400 passes the right edge by 121 and the rectangle is
    // dropped. The check applies when the window belongs to the process being read and its frame
    // is known; in the last three cases one of these fails, so even a rectangle at (0, 0) is kept.
    const Case cases[] = {
        {"inside", FrontWindow{7, 4242, frame}, QRectF(400, 107, 200, 17), true},
        {"a pixel over the edge", FrontWindow{7, 4242, frame}, QRectF(373, 107, 200, 17), true},
        {"Konsole's own coordinates", FrontWindow{7, 4242, frame}, QRectF(0, 0, 880, 17), false},
        {"half outside", FrontWindow{7, 4242, frame}, QRectF(1200, 107, 200, 17), false},
        {"the front window belongs to another process", FrontWindow{7, 99, frame}, QRectF(0, 0, 880, 17), true},
        {"the frame is unknown", FrontWindow{7, 4242, std::nullopt}, QRectF(0, 0, 880, 17), true},
        {"no window known", std::nullopt, QRectF(0, 0, 880, 17), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        overlay = {};
        log.clear();
        workspace.window = c.window;
        Selection s = sel(QStringLiteral("Hello"));
        s.rect = c.rect;
        reader.selection = s;
        app->trigger();
        // value(0) gives an empty string when nothing was logged, so that case fails the
        // comparison instead of reading past the end of the list.
        EXPECT_EQ(logLines().value(0), QStringLiteral("Super+E app=gedit editable=false rect=%1").arg(c.kept ? "true" : "false"));
        EXPECT_TRUE(overlay.loading);
        if (overlay.loading) {
            // A rejected rectangle costs the run only its position: the loading card still opens,
            // with no rectangle, and the log says rect=false.
            EXPECT_EQ(overlay.loading->rect, c.kept ? std::optional<QRectF>(c.rect) : std::nullopt);
        }
        overlay.shown = false;
    }
}

} // namespace

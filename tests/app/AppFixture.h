/*
 * Runs an AppDelegate against fakes and lets a test decide when its coroutines go on. SetUp()
 * builds the delegate but does not launch it, so a test can still change the fixture's fields
 * first. The hooks made by services() capture the fixture and read those fields at each call, and
 * they write what they were told into journal, overlay, pasted, printed and exits. Copies and
 * translations park in a Deferred, which the test finds in copies or requests and resolves.
 */
#pragma once

#include "app/AppDelegate.h"
#include "base/Lang.h"
#include "fakes/FakeClock.h"
#include "fakes/FakeDefaults.h"
#include "fakes/FakeEnv.h"
#include "fakes/MemoryLog.h"
#include "fakes/FakeHotKeyService.h"
#include "fakes/FakeLoginItem.h"
#include "fakes/FakeStatusItem.h"
#include "fakes/FakeWorkspace.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QStringList>
#include <coroutine>
#include <deque>
#include <gtest/gtest.h>
#include <memory>

// A value that arrives when the test says so: co_await suspends until resolve().
template <typename T>
class Deferred {
    struct State {
        std::optional<T> value;
        std::coroutine_handle<> waiter;
    };
    // Copies of a Deferred share this state, so the copy kept by the test can wake the coroutine
    // that awaits another copy.
    std::shared_ptr<State> state_ = std::make_shared<State>();

public:
    void resolve(T value)
    {
        state_->value = std::move(value);
        // The handle is taken out before resuming, so waiting() is already false while the
        // continuation runs. That continuation runs inside resolve(), up to its next suspension,
        // before the test's next line.
        if (auto h = std::exchange(state_->waiter, {}))
            h.resume();
    }
    bool waiting() const { return bool(state_->waiter); }

    struct Awaiter {
        std::shared_ptr<State> state;
        // A value resolved before the await is taken without suspending.
        bool await_ready() const { return state->value.has_value(); }
        // There is room for one waiter: a second await on the same state would replace the first
        // handle.
        void await_suspend(std::coroutine_handle<> h) { state->waiter = h; }
        // The value is moved out, so one Deferred serves one await.
        T await_resume() { return std::move(*state->value); }
    };
    Awaiter operator co_await() const { return Awaiter{state_}; }
};

// The Deferred is taken by value, so the coroutine frame owns its share of the state and does not
// depend on an element of the test's deque.
template <typename T>
QCoro::Task<T> awaitDeferred(Deferred<T> deferred)
{
    T value = co_await deferred;
    co_return value;
}

inline QCoro::Task<void> done()
{
    co_return;
}

inline QCoro::Task<bool> result(bool value)
{
    co_return value;
}

// The overlay as the shell sees it: what it was told, in order.
struct OverlayRecord {
    bool shown = false;
    QStringList calls;
    QRectF frame{100, 200, 300, 40};
    bool key = false;
    QString phase = QStringLiteral("loading");
    std::optional<Selection> loading; // what the loading card was given last
};

// A read that has its answer at once.
inline QCoro::Task<std::optional<Selection>> readNow(std::optional<Selection> selection)
{
    co_return selection;
}

// A shell over fakes. The capture reads `selection`; copies and translations wait until the
// test resolves them.
class AppFixture : public ::testing::Test {
protected:
    FakeWorkspace workspace;
    FakeStatusItem status;
    FakeHotKeyService hotKeys;
    HotKey::Table hotKeyTable{hotKeys};
    FakeLoginItem login;
    FakeDefaults defaults;
    FakeEnv env;
    MemoryLog log;
    // Lang is built from defaults, env and log, so it has to be declared after them.
    Lang lang{defaults, env, log};
    FakeClock clock;
    OverlayRecord overlay;
    QStringList journal; // launch order, from the fakes and the hooks

    bool trusted = true;
    bool askGrants = true; // asking turns the accessibility bus on
    int asks = 0;
    QList<qint32> woken;
    std::optional<Selection> selection;
    std::deque<Deferred<std::optional<QString>>> copies;
    struct Request {
        QString text;
        Deferred<TranslateOutcome> reply;
        QStringList overlayBefore; // what the overlay had been told when the request started
    };
    std::deque<Request> requests;
    QStringList pasted;
    bool focusKept = true; // the keyboard stays where the selection was read
    bool pasteRefused = false; // Clip.paste pastes nothing
    QString dictionaryPath;
    QStringList printed;
    QList<int> exits;

    // Declared last and therefore destroyed first, ahead of the fakes its services work on.
    std::unique_ptr<AppDelegate> app;

    void SetUp() override
    {
        hotKeys.journal = &journal;
        workspace.journal = &journal;
        status.journal = &journal;
        workspace.front = RunningApp{4242, QStringLiteral("gedit")};
        workspace.apps = {*workspace.front};
        // The process id gives test programs running side by side a dictionary path each.
        dictionaryPath = QDir::tempPath() + QStringLiteral("/quillbay-dict-%1/Quillbay/dictionary.txt").arg(QCoreApplication::applicationPid());
        QFile::remove(dictionaryPath);
        app = std::make_unique<AppDelegate>(services());
    }

    void TearDown() override
    {
        // The delegate goes first, then the events still queued are delivered while the fakes
        // exist, so that a late press meets no delegate and does not leak into the next test.
        app.reset();
        // Members are destroyed in reverse order, so journal goes before hotKeys and hotKeyTable.
        // Clearing the pointer keeps the fake from writing to a dead list.
        hotKeys.journal = nullptr;
        QCoreApplication::sendPostedEvents();
    }

    AppServices services()
    {
        // The six empty braces are capture, overlay, dictionary, translate, print and exit, in
        // that order; the assignments below fill them.
        AppServices s{workspace, status, hotKeyTable, login, defaults, env, clock, lang, log, {}, {}, {}, {}, {}, {}};
        s.capture.trusted = [this] {
            journal << QStringLiteral("trusted");
            return trusted;
        };
        s.capture.askTrust = [this] {
            journal << QStringLiteral("askTrust");
            ++asks;
            if (askGrants)
                trusted = true;
        };
        s.capture.wake = [this](const RunningApp& a) {
            journal << QStringLiteral("wake %1").arg(a.identifier);
            woken << a.pid;
        };
        s.capture.read = [this](qint32) { return readNow(selection); };
        s.capture.copySelection = [this] {
            copies.emplace_back();
            // The task gets a copy that shares its state with the element in copies, so resolving
            // copies[0] completes the first copy.
            return awaitDeferred(copies.back());
        };
        s.capture.focus = [this](qint32) -> std::function<bool()> {
            // The returned check reads focusKept when it is called, so a test can move the focus
            // between the reading and the paste.
            return [this] { return focusKept; };
        };
        s.capture.paste = [this](QString text, std::function<bool()> stillThere) {
            // An empty check counts as no objection; a check that answers false stops the paste
            // and leaves pasted unchanged.
            if (pasteRefused || (stillThere && !stillThere()))
                return result(false);
            pasted << text;
            return result(true);
        };
        s.overlay.isShown = [this] { return overlay.shown; };
        s.overlay.hide = [this] {
            overlay.calls << QStringLiteral("hide");
            overlay.shown = false;
        };
        s.overlay.hideNow = [this] {
            overlay.calls << QStringLiteral("hideNow");
            overlay.shown = false;
        };
        s.overlay.showLoading = [this](const Selection& sel) {
            overlay.calls << QStringLiteral("loading ") + sel.text;
            overlay.loading = sel;
            overlay.shown = true;
        };
        s.overlay.showResult = [this](const Translation& t) {
            overlay.calls << QStringLiteral("result ") + t.text;
            overlay.shown = true;
        };
        s.overlay.showMessage = [this](const QString& text, const QString& icon, double seconds) {
            // A text "Done" with the icon "ok" for 2.5 seconds is recorded as "message Done | ok |
            // 2.5".
            overlay.calls << QStringLiteral("message %1 | %2 | %3").arg(text, icon).arg(seconds);
            overlay.shown = true;
        };
        s.overlay.frame = [this] { return overlay.frame; };
        s.overlay.isKey = [this] { return overlay.key; };
        s.overlay.phase = [this] { return overlay.phase; };
        s.dictionary.file = [this] { return dictionaryPath; };
        s.dictionary.templateText = [] { return QStringLiteral("# my names\n"); };
        s.translate = [this](QString text) {
            // overlay.calls is copied here, so later overlay calls do not change what the request
            // remembers.
            requests.push_back(Request{text, {}, overlay.calls});
            return awaitDeferred(requests.back().reply);
        };
        s.print = [this](const QString& line) { printed << line; };
        s.exit = [this](int code) { exits << code; };
        return s;
    }

    // The log's messages written since the test began (or was cleared), without their timestamps.
    QStringList logLines() const { return log.lines(); }

    // A press of the configured chord and the later loop turn that runs its action.
    void press()
    {
        hotKeys.press(app->hotKeyChord());
        QCoreApplication::sendPostedEvents();
    }

    // Builds a selection in one expression; without withRect the rect is left as Selection itself
    // initialises it.
    static Selection sel(const QString& text, bool editable = false, bool withRect = true)
    {
        Selection s;
        s.text = text;
        s.editable = editable;
        if (withRect)
            s.rect = QRectF(10, 20, 100, 18);
        s.fontSize = 13;
        return s;
    }
};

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

// A read that has its answer at once.
inline QCoro::Task<std::optional<Selection>> readNow(std::optional<Selection> selection)
{
    co_return selection;
}

// The accessibility reader: reads `selection` at once, trusted while `granted`.
struct FakeReader final : SelectionReader {
    QStringList* journal = nullptr;
    bool granted = true;
    bool askGrants = true; // asking turns the accessibility bus on
    int asks = 0;
    QList<qint32> woken;
    QList<qint32> readPids;
    std::optional<Selection> selection;
    bool refused = false; // the read saw that no fallback may look

    bool trusted() override
    {
        *journal << QStringLiteral("trusted");
        return granted;
    }
    void askTrust() override
    {
        *journal << QStringLiteral("askTrust");
        ++asks;
        if (askGrants)
            granted = true;
    }
    void wakeWebAccessibility(const RunningApp& app) override
    {
        *journal << QStringLiteral("wake %1").arg(app.identifier);
        woken << app.pid;
    }
    QCoro::Task<std::optional<Selection>> read(qint32 pid) override
    {
        readPids << pid;
        return readNow(selection);
    }
    bool fallbackRefused() override { return refused; }
};

// The clipboard: each copy waits until the test resolves it; a paste succeeds at once unless
// refused or the keyboard moved.
struct FakeClipboard final : CopyFallback {
    std::deque<Deferred<std::optional<QString>>> copies;
    QStringList pasted;
    bool focusKept = true;     // the keyboard stays where the selection was read
    bool pasteRefused = false; // Clip.paste pastes nothing

    QCoro::Task<std::optional<QString>> copySelection() override
    {
        copies.emplace_back();
        return awaitDeferred(copies.back());
    }
    std::function<bool()> stillThere(qint32) override
    {
        return [this] { return focusKept; };
    }
    QCoro::Task<bool> paste(QString text, std::function<bool()> stillThere) override
    {
        if (pasteRefused || (stillThere && !stillThere()))
            return result(false);
        pasted << text;
        return result(true);
    }
};

// The overlay as the shell sees it: what it was told, in order.
struct FakeOverlay final : Overlay {
    bool shown = false;
    QStringList calls;
    QRectF frame{100, 200, 300, 40};
    QString phase = QStringLiteral("loading");
    std::optional<Selection> loading; // what the loading card was given last

    bool isShown() const override { return shown; }
    void hide() override { record(QStringLiteral("hide"), false); }
    void hideNow() override { record(QStringLiteral("hideNow"), false); }
    void showLoading(const Selection& sel) override
    {
        loading = sel;
        record(QStringLiteral("loading ") + sel.text, true);
    }
    void showResult(const Translation& t) override { record(QStringLiteral("result ") + t.text, true); }
    void showMessage(const QString& text, const QString& icon, double seconds) override
    {
        record(QStringLiteral("message %1 | %2 | %3").arg(text, icon).arg(seconds), true);
    }
    QRectF panelFrame() const override { return frame; }
    QString phaseText() const override { return phase; }

private:
    void record(const QString& call, bool nowShown)
    {
        calls << call;
        shown = nowShown;
    }
};

// Each translation waits until the test resolves its reply.
struct FakeTranslator final : TranslationService {
    struct Request {
        QString text;
        Deferred<TranslateOutcome> reply;
        QStringList overlayBefore; // what the overlay had been told when the request started
    };
    const FakeOverlay* overlay = nullptr;
    std::deque<Request> requests;

    QCoro::Task<TranslateOutcome> translate(QString text) override
    {
        requests.push_back(Request{text, {}, overlay->calls});
        return awaitDeferred(requests.back().reply);
    }
};

struct FakeDictionary final : UserDictionary {
    QString path;
    QString file() override { return path; }
    QString templateText() override { return QStringLiteral("# my names\n"); }
};

// A shell over fakes. The reader reads its `selection`; copies and translations wait until the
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
    Lang lang{defaults, env, log};
    FakeClock clock;
    QStringList journal; // launch order, from the fakes
    FakeReader reader;
    FakeClipboard clipboard;
    FakeOverlay overlay;
    FakeTranslator translator;
    FakeDictionary dictionary;
    QStringList printed;
    QList<int> exits;

    // Declared last and therefore destroyed first, ahead of the fakes its services work on.
    std::unique_ptr<AppDelegate> app;

    void SetUp() override
    {
        hotKeys.journal = &journal;
        workspace.journal = &journal;
        status.journal = &journal;
        reader.journal = &journal;
        translator.overlay = &overlay;
        workspace.front = RunningApp{4242, QStringLiteral("gedit")};
        workspace.apps = {*workspace.front};
        dictionary.path = QDir::tempPath() + QStringLiteral("/quillbay-dict-%1/Quillbay/dictionary.txt").arg(QCoreApplication::applicationPid());
        QFile::remove(dictionary.path);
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

    AppServices services() { return services(login); }
    AppServices services(LoginItem& loginItem)
    {
        return AppServices{.workspace = workspace, .status = status, .hotKeys = hotKeyTable, .login = loginItem,
                           .defaults = defaults, .env = env, .clock = clock, .lang = lang, .log = log,
                           .reader = reader, .clipboard = clipboard, .overlay = overlay, .translator = translator,
                           .dictionary = dictionary,
                           .print = [this](const QString& line) { printed << line; },
                           .exit = [this](int code) { exits << code; }};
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

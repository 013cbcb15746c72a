#pragma once

#include "platform/Workspace.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <vector>

inline void PrintTo(const RunningApp& app, std::ostream* os)
{
    *os << "{" << app.pid << ", " << app.identifier.toStdString() << "}";
}

// What every Workspace must answer, run over the in-memory fake and over the X11 provider.
// A Driver owns the workspace and runs applications on its desktop:
//   Workspace& workspace();  void destroyWorkspace();  bool hasWorkspace();
//   App launch(QString cls, int windows);  a process of its own name with `windows` windows
//                                          of WM_CLASS class `cls` (0: none)
//   bool activate(const App&, int window); that window becomes the active one, and the
//                                          workspace has had the change delivered
//   bool deactivate();                      no window is active (delivered, as above)
//   bool activateStale();                   the active window becomes one that is gone
//   bool switchSpace(int desktop);
//   bool waitFor(std::function<bool()>);    until it holds, running the loop
//   qint32 ownPid(); QString ownName();     this process; it has no window
//   qint32 gonePid();                       a process that does not exist
// Notifications arrive in order: one awaited last shows that those before it have all come.
struct ContractApp {
    qint32 pid = 0;
    QString identifier; // its windows' class
    QString name;       // its process's name
    std::vector<quint64> windows;
    RunningApp app() const { return {pid, identifier}; }
};

template <class Driver>
class WorkspaceContract : public ::testing::Test {
protected:
    Workspace& workspace() { return driver.workspace(); }
    ContractApp launch(const char* cls, int windows = 1)
    {
        return driver.launch(QString::fromLatin1(cls), windows);
    }
    // Activates and waits until the workspace says so.
    bool bringToFront(const ContractApp& app, int window = 0)
    {
        return driver.activate(app, window) && driver.waitFor([&] {
            const auto front = workspace().frontWindow();
            return front && front->id == app.windows[size_t(window)];
        });
    }
    // Records every activation until the fixture goes, and what frontmost() says meanwhile.
    void recordActivations()
    {
        activationSubscription = workspace().observeActivation([this](std::optional<RunningApp> app) {
            activations.push_back(app);
            frontmostWhenTold.push_back(workspace().frontmost());
        });
    }
    size_t pidsOf(qint32 pid) const
    {
        return size_t(std::count_if(activations.begin(), activations.end(),
                                    [pid](const auto& a) { return a && a->pid == pid; }));
    }

    Driver driver;
    std::vector<std::optional<RunningApp>> activations, frontmostWhenTold;
    Subscription activationSubscription;
};

TYPED_TEST_SUITE_P(WorkspaceContract);

TYPED_TEST_P(WorkspaceContract, FrontmostAndFrontWindowFollowTheActiveWindow)
{
    const ContractApp a = this->launch("QuillbayContractA"), b = this->launch("QuillbayContractB");
    ASSERT_GT(a.pid, 0);
    ASSERT_GT(b.pid, 0);
    ASSERT_TRUE(this->bringToFront(a));
    EXPECT_EQ(this->workspace().frontmost(), a.app());
    const auto front = this->workspace().frontWindow();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->id, a.windows[0]);
    EXPECT_EQ(front->pid, a.pid);
    ASSERT_TRUE(front->frame);
    EXPECT_GT(front->frame->width(), 0);
    EXPECT_GT(front->frame->height(), 0);

    ASSERT_TRUE(this->bringToFront(b));
    EXPECT_EQ(this->workspace().frontmost(), b.app());
    EXPECT_EQ(this->workspace().frontWindow()->pid, b.pid);
}

// By the windows' class or by the process's name, lowest pid first, this process included.
TYPED_TEST_P(WorkspaceContract, RunningMatchesTheClassOrTheProcessName)
{
    const ContractApp a = this->launch("QuillbayContractA");
    const ContractApp one = this->launch("QuillbayContractTwice"), other = this->launch("QuillbayContractTwice");
    const ContractApp bare = this->launch("", 0);
    ASSERT_GT(a.pid, 0);
    ASSERT_GT(one.pid, 0);
    ASSERT_GT(other.pid, 0);
    ASSERT_GT(bare.pid, 0);
    const auto [low, high] = std::minmax(one.pid, other.pid);
    const QString own = this->driver.ownName();
    Workspace& w = this->workspace();
    struct Case {
        const char* name;
        QString identifier;
        QList<RunningApp> expected;
    };
    const Case cases[] = {
        {"by class", a.identifier, {a.app()}},
        {"by process name, named by its class", a.name, {a.app()}},
        {"a process without windows, by its name", bare.name, {{bare.pid, bare.name}}},
        {"two of one class, lowest pid first", one.identifier, {{low, one.identifier}, {high, one.identifier}}},
        {"no such program", QStringLiteral("no-such-program-here"), {}},
        {"the empty identifier", QString(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(w.running(c.identifier), c.expected);
    }
    const QList<RunningApp> self = w.running(own);
    EXPECT_TRUE(self.contains(RunningApp{this->driver.ownPid(), own})) << "this process is among its own kind";
    EXPECT_TRUE(std::is_sorted(self.begin(), self.end(), [](auto& x, auto& y) { return x.pid < y.pid; }));
}

TYPED_TEST_P(WorkspaceContract, ApplicationOfAProcess)
{
    const ContractApp a = this->launch("QuillbayContractA");
    const ContractApp bare = this->launch("", 0);
    ASSERT_GT(a.pid, 0);
    ASSERT_GT(bare.pid, 0);
    Workspace& w = this->workspace();
    EXPECT_EQ(w.application(a.pid), a.app()) << "named by its windows' class";
    EXPECT_EQ(w.application(bare.pid), (RunningApp{bare.pid, bare.name})) << "no window: its process name";
    EXPECT_EQ(w.application(this->driver.ownPid()), (RunningApp{this->driver.ownPid(), this->driver.ownName()}));
    EXPECT_EQ(w.application(this->driver.gonePid()), std::nullopt);
    EXPECT_EQ(w.process(this->driver.gonePid()).name, QString());
}

// Once per switch of application: another window of the one in front is none.
TYPED_TEST_P(WorkspaceContract, ActivationOncePerApplicationSwitch)
{
    const ContractApp a = this->launch("QuillbayContractA", 2), b = this->launch("QuillbayContractB");
    ASSERT_EQ(a.windows.size(), 2u);
    ASSERT_GT(b.pid, 0);
    ASSERT_TRUE(this->bringToFront(b));
    this->recordActivations();
    ASSERT_TRUE(this->bringToFront(a, 0));
    ASSERT_TRUE(this->driver.waitFor([&] { return this->pidsOf(a.pid) >= 1; }));
    ASSERT_TRUE(this->bringToFront(a, 1));
    ASSERT_TRUE(this->bringToFront(b));
    ASSERT_TRUE(this->driver.waitFor([&] { return this->pidsOf(b.pid) >= 1; }));
    EXPECT_EQ(this->activations, (std::vector<std::optional<RunningApp>>{a.app(), b.app()}));
    EXPECT_EQ(this->frontmostWhenTold, this->activations) << "the application told is the one in front";
}

// No active window: nothing in front and no switch. A window that is gone, as after the last
// one closed: no application, told once.
TYPED_TEST_P(WorkspaceContract, NoOrAStaleActiveWindowIsNoApplication)
{
    const ContractApp a = this->launch("QuillbayContractA"), b = this->launch("QuillbayContractB");
    ASSERT_TRUE(this->bringToFront(a));
    this->recordActivations();
    ASSERT_TRUE(this->driver.deactivate());
    EXPECT_EQ(this->workspace().frontmost(), std::nullopt);
    EXPECT_FALSE(this->workspace().frontWindow());
    ASSERT_TRUE(this->driver.activateStale());
    ASSERT_TRUE(this->driver.waitFor([&] { return !this->activations.empty(); }));
    EXPECT_EQ(this->workspace().frontmost(), std::nullopt);
    if (const auto front = this->workspace().frontWindow()) {
        EXPECT_NE(front->id, 0u);
        EXPECT_EQ(front->pid, 0);
        EXPECT_FALSE(front->frame);
    }
    ASSERT_TRUE(this->bringToFront(b));
    ASSERT_TRUE(this->driver.waitFor([&] { return this->pidsOf(b.pid) >= 1; }));
    EXPECT_EQ(this->activations, (std::vector<std::optional<RunningApp>>{std::nullopt, b.app()}));
}

TYPED_TEST_P(WorkspaceContract, SpaceChangeOncePerSwitch)
{
    const ContractApp a = this->launch("QuillbayContractA"), b = this->launch("QuillbayContractB");
    ASSERT_TRUE(this->bringToFront(a));
    int spaces = 0;
    const Subscription spaceChanges = this->workspace().observeSpaceChange([&] { ++spaces; });
    this->recordActivations();
    ASSERT_TRUE(this->driver.switchSpace(1));
    ASSERT_TRUE(this->driver.waitFor([&] { return spaces >= 1; }));
    ASSERT_TRUE(this->driver.switchSpace(0));
    ASSERT_TRUE(this->driver.waitFor([&] { return spaces >= 2; }));
    ASSERT_TRUE(this->bringToFront(b)); // the last: what came before it has come
    ASSERT_TRUE(this->driver.waitFor([&] { return this->pidsOf(b.pid) >= 1; }));
    EXPECT_EQ(spaces, 2);
}

// The lifetime traps: a subscription that ends itself, another's, or its owner inside the call;
// one that outlives the workspace; a workspace destroyed by its own observer.
TYPED_TEST_P(WorkspaceContract, SubscriptionsMayEndInsideTheirCallsAndOutliveTheWorkspace)
{
    const ContractApp a = this->launch("QuillbayContractA"), b = this->launch("QuillbayContractB");
    ASSERT_TRUE(this->bringToFront(b));
    Workspace& w = this->workspace();
    int ownCalls = 0, skippedCalls = 0, ownerCalls = 0;
    Subscription own, skipped;
    own = w.observeActivation([&](std::optional<RunningApp>) {
        ++ownCalls;
        own.reset();
        skipped.reset(); // later in this very notification: not called
    });
    skipped = w.observeActivation([&](std::optional<RunningApp>) { ++skippedCalls; });
    struct Owner {
        Subscription subscription;
    };
    auto owner = std::make_unique<Owner>();
    owner->subscription = w.observeActivation([&](std::optional<RunningApp>) {
        ++ownerCalls;
        owner.reset();
    });
    this->recordActivations();
    ASSERT_TRUE(this->bringToFront(a));
    ASSERT_TRUE(this->bringToFront(b));
    ASSERT_TRUE(this->driver.waitFor([&] { return this->pidsOf(b.pid) >= 1; }));
    EXPECT_EQ(ownCalls, 1);
    EXPECT_EQ(skippedCalls, 0);
    EXPECT_EQ(ownerCalls, 1);
    EXPECT_EQ(owner, nullptr);

    int spaces = 0;
    Subscription outliving = w.observeSpaceChange([&] { ++spaces; });
    // The recording subscription outlives the workspace too, to the fixture's end.
    Subscription destroying = w.observeActivation([&](std::optional<RunningApp>) { this->driver.destroyWorkspace(); });
    ASSERT_TRUE(this->driver.activate(a, 0));
    ASSERT_TRUE(this->driver.waitFor([&] { return !this->driver.hasWorkspace(); }));
    destroying.reset();
    outliving.reset();
    EXPECT_FALSE(outliving);
}

REGISTER_TYPED_TEST_SUITE_P(WorkspaceContract, FrontmostAndFrontWindowFollowTheActiveWindow,
                            RunningMatchesTheClassOrTheProcessName, ApplicationOfAProcess,
                            ActivationOncePerApplicationSwitch, NoOrAStaleActiveWindowIsNoApplication,
                            SpaceChangeOncePerSwitch, SubscriptionsMayEndInsideTheirCallsAndOutliveTheWorkspace);

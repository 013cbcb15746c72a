#pragma once

#include "platform/Workspace.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <algorithm>

// A desktop held in memory, answering as the X11 provider does: the test sets the front
// application, the applications with windows and the process table, fires the notifications
// by hand, and reads back beeps and opened links.
class FakeWorkspace final : public Workspace {
public:
    std::optional<RunningApp> front;
    std::optional<FrontWindow> window; // absent: unknown
    // Every application with a window, by its window's class; `front` need not be among them.
    QList<RunningApp> apps;
    // The process table: names and pseudo-terminals. A pid here and not in `apps` is a process
    // without a window, known by its name.
    QHash<qint32, ProcessFacts> processes;
    QList<QUrl> opened;
    bool openSucceeds = true;
    bool hasAccessibilitySettings = true;
    int accessibilitySettingsOpened = 0;
    int beeps = 0;
    QStringList* journal = nullptr; // when set, each observed call appends its name

    std::optional<RunningApp> frontmost() const override { return front; }
    std::optional<FrontWindow> frontWindow() const override { return window; }

    // By window class or by process name, as on X11; a process with a class is named by it.
    QList<RunningApp> running(const QString& identifier) const override
    {
        QList<RunningApp> out;
        if (identifier.isEmpty())
            return out;
        QSet<qint32> pids(processes.keyBegin(), processes.keyEnd());
        for (const RunningApp& a : apps)
            pids.insert(a.pid);
        for (qint32 pid : pids) {
            const QString cls = classOf(pid);
            const QString name = processes.value(pid).name;
            if (cls == identifier || name == identifier)
                out.append(RunningApp{pid, cls.isEmpty() ? name : cls});
        }
        std::sort(out.begin(), out.end(), [](const RunningApp& a, const RunningApp& b) { return a.pid < b.pid; });
        return out;
    }

    std::optional<RunningApp> application(qint32 pid) const override
    {
        for (const RunningApp& a : apps) {
            if (a.pid == pid)
                return a;
        }
        if (front && front->pid == pid)
            return front;
        if (const auto p = processes.find(pid); p != processes.end())
            return RunningApp{pid, p->name};
        return std::nullopt;
    }

    ProcessFacts process(qint32 pid) const override { return processes.value(pid); }

    Subscription observeActivation(std::function<void(std::optional<RunningApp>)> observer) override
    {
        note("observeActivation");
        return activationObservers.add(std::move(observer));
    }
    Subscription observeSpaceChange(std::function<void()> observer) override
    {
        note("observeSpaceChange");
        return spaceObservers.add(std::move(observer));
    }

    void beep() override
    {
        note("beep");
        ++beeps;
    }
    bool open(const QUrl& url) override
    {
        note("open");
        opened.append(url);
        return openSucceeds;
    }

    bool openAccessibilitySettings() override
    {
        note("openAccessibilitySettings");
        ++accessibilitySettingsOpened;
        return hasAccessibilitySettings;
    }

    // A window of `app` becomes active (absent: a window of no known application). The
    // observers hear of it when the application changed: another window of the one in front,
    // or the same one again after no window was active, is no switch.
    void activate(std::optional<RunningApp> app)
    {
        front = app;
        if (app && lastActive_ == app->pid)
            return;
        lastActive_ = app ? app->pid : 0;
        activationObservers.notify(app);
    }
    // No window is active, as for a moment between two: nothing in front, and no switch.
    void deactivate()
    {
        front.reset();
        window.reset();
    }
    void switchSpace() { spaceObservers.notify(); }

    ObserverList<std::optional<RunningApp>> activationObservers;
    ObserverList<> spaceObservers;

private:
    QString classOf(qint32 pid) const
    {
        for (const RunningApp& a : apps) {
            if (a.pid == pid)
                return a.identifier;
        }
        return {};
    }
    void note(const char* what)
    {
        if (journal)
            journal->append(QString::fromLatin1(what));
    }

    qint32 lastActive_ = 0; // the application last reported, 0 for none or unknown
};

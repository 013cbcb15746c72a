#pragma once

#include "platform/Workspace.h"

#include <QStringList>
#include <algorithm>
#include <vector>

// A desktop held in memory: the test sets the front application and the running ones, fires
// the notifications by hand, and reads back beeps and opened links.
class FakeWorkspace final : public Workspace {
public:
    std::optional<RunningApp> front;
    std::optional<FrontWindow> window; // absent: unknown
    QList<RunningApp> apps; // every running application; `front` need not be among them
    QList<QUrl> opened;
    bool openSucceeds = true;
    bool hasAccessibilitySettings = true;
    int accessibilitySettingsOpened = 0;
    int beeps = 0;
    QStringList* journal = nullptr; // when set, each observed call appends its name

    std::optional<RunningApp> frontmost() const override { return front; }
    std::optional<FrontWindow> frontWindow() const override { return window; }

    QList<RunningApp> running(const QString& identifier) const override
    {
        QList<RunningApp> out;
        for (const RunningApp& a : apps) {
            if (a.identifier == identifier)
                out.append(a);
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
        return std::nullopt;
    }

    void observeActivation(std::function<void(std::optional<RunningApp>)> observer) override
    {
        note("observeActivation");
        activationObservers.push_back(std::move(observer));
    }
    void observeSpaceChange(std::function<void()> observer) override
    {
        note("observeSpaceChange");
        spaceObservers.push_back(std::move(observer));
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

    // Makes `app` the front application and tells the observers, as an application switch does.
    void activate(std::optional<RunningApp> app)
    {
        front = app;
        for (const auto& o : activationObservers)
            o(app);
    }
    void switchSpace()
    {
        for (const auto& o : spaceObservers)
            o();
    }

    std::vector<std::function<void(std::optional<RunningApp>)>> activationObservers;
    std::vector<std::function<void()>> spaceObservers;

private:
    void note(const char* what)
    {
        if (journal)
            journal->append(QString::fromLatin1(what));
    }
};

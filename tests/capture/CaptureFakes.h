#pragma once

#include "platform/Screens.h"
#include "platform/Workspace.h"

#include <QCoreApplication>

// The little of Screens and Workspace that the capture subsystem asks.
class FakeCaptureScreens final : public Screens {
public:
    QList<Screen> screens() const override { return list; }
    QList<Screen> list{screen(QRectF(0, 0, 1280, 1024))};
    static Screen screen(QRectF frame)
    {
        Screen s;
        s.frame = s.visibleFrame = frame;
        return s;
    }
};

class FakeCaptureWorkspace final : public Workspace {
public:
    std::optional<RunningApp> frontmost() const override { return front; }
    QList<RunningApp> running(const QString&) const override { return {}; }
    std::optional<RunningApp> application(qint32 pid) const override
    {
        if (front && front->pid == pid)
            return front;
        return std::nullopt;
    }
    void observeActivation(std::function<void(std::optional<RunningApp>)>) override {}
    void observeSpaceChange(std::function<void()>) override {}
    void beep() override {}
    bool open(const QUrl&) override { return false; }

    std::optional<FrontWindow> frontWindow() const override { return window; }
    ProcessFacts process(qint32 pid) const override { return front && front->pid == pid ? facts : ProcessFacts{}; }

    std::optional<RunningApp> front = RunningApp{4242, QStringLiteral("Gedit")};
    std::optional<FrontWindow> window = FrontWindow{7, 4242, QRectF(100, 100, 600, 400)};
    ProcessFacts facts{QStringLiteral("gedit"), false};
};

inline qint32 ownPid()
{
    return qint32(QCoreApplication::applicationPid());
}

#pragma once

#include "fakes/FakeScreens.h"
#include "fakes/FakeWorkspace.h"

#include <QCoreApplication>

// Where the capture tests start: Gedit in front, its window 600 × 400 at (100, 100).
inline void putGeditInFront(FakeWorkspace& workspace)
{
    workspace.front = RunningApp{4242, QStringLiteral("Gedit")};
    workspace.window = FrontWindow{7, 4242, QRectF(100, 100, 600, 400)};
    workspace.processes[4242] = ProcessFacts{QStringLiteral("gedit"), false};
}

// The primary screen of the capture tests: 1280 × 1024, no panel.
inline Screen captureScreen()
{
    return FakeScreens::plain(QRectF(0, 0, 1280, 1024));
}

inline qint32 ownPid()
{
    return qint32(QCoreApplication::applicationPid());
}

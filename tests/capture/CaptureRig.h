#pragma once
// The real capture stack on this session's desktop, for the desktop tests.
#include "CaptureFakes.h"
#include "DesktopSupport.h"
#include "capture/AX.h"
#include "capture/Clip.h"
#include "fakes/MemoryLog.h"
#include "platform/Clock.h"
#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/X11Pasteboard.h"
#include "platform/linux/QtScreens.h"

#include <QCoro/QCoroTask>
#include <optional>

struct CaptureRig {
    CaptureRig() { putGeditInFront(workspace); }

    // The copy fallback, run to its end.
    static std::optional<QString> copy(Clip& c)
    {
        std::optional<QString> result = QCoro::waitFor(c.copySelection());
        return result;
    }
    std::optional<QString> copy() { return copy(clip); }

    // A whole read, run to its end on the loop.
    std::optional<Selection> read(qint32 pid)
    {
        std::optional<Selection> result = QCoro::waitFor(ax.read(pid));
        return result;
    }

    QtClock clock;
    AtspiAccessibility api;
    QtScreens screens;
    MemoryLog log;
    AX ax{api, screens, clock, log};
    X11Pasteboard board;
    CountingKeys keys;
    FakeWorkspace workspace;
    Clip clip{board, keys, clock, workspace, ax};
};

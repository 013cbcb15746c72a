// The Workspace contract over the in-memory fake.
#include "WorkspaceContract.h"

#include "fakes/FakeWorkspace.h"

#include <QCoreApplication>
#include <QFile>

namespace {

QString ownProcessName()
{
    // The kernel ends this name with a newline, hence the trimming; a file that cannot be opened
    // gives a null string.
    QFile comm(QStringLiteral("/proc/self/comm"));
    return comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll()).trimmed() : QString();
}

struct FakeWorkspaceDriver {
    std::unique_ptr<FakeWorkspace> fake = std::make_unique<FakeWorkspace>();
    qint32 nextPid = 5000;

    // This process is never launched through the driver, so it is entered here, or the contract's
    // lookups of its own pid and name would find nothing.
    FakeWorkspaceDriver() { fake->processes.insert(ownPid(), ProcessFacts{ownName(), false}); }

    Workspace& workspace() { return *fake; }
    void destroyWorkspace() { fake.reset(); }
    bool hasWorkspace() const { return bool(fake); }

    // Pids are handed out in no particular order, as a real system does.
    ContractApp launch(const QString& cls, int windows)
    {
        nextPid += 7;
        ContractApp app;
        // Odd counters are used as they are and even ones are mirrored: 5007 gives 5007, 5014
        // gives 14986, 5021 gives 5021. A later launch can so have the lower pid, which puts the
        // sorting of running() to the test.
        app.pid = nextPid % 2 ? nextPid : 20000 - nextPid;
        app.identifier = windows > 0 ? cls : QString();
        app.name = QStringLiteral("proc%1").arg(app.pid);
        // Sixteen ids per pid keep windows of different processes apart: pid 5007 starts at 80112.
        for (int i = 0; i < windows; ++i)
            app.windows.push_back(quint64(app.pid) * 16 + quint64(i));
        // A process without windows is entered under processes alone, so it can be found only by
        // its name.
        if (windows > 0)
            fake->apps.append(app.app());
        fake->processes.insert(app.pid, ProcessFacts{app.name, false});
        return app;
    }
    bool activate(const ContractApp& app, int window)
    {
        // The window is set before the activation is told, so an observer that asks during the
        // call meets the new one.
        fake->window = FrontWindow{app.windows[size_t(window)], app.pid, QRectF(40, 40, 240, 80)};
        fake->activate(app.app());
        return true;
    }
    bool deactivate()
    {
        fake->deactivate();
        return true;
    }
    bool activateStale()
    {
        // A window id that is not zero, with pid 0 and no frame: the form the contract allows for
        // a window that is gone.
        fake->window = FrontWindow{0x3ffffff, 0, std::nullopt};
        fake->activate(std::nullopt);
        return true;
    }
    bool switchSpace(int)
    {
        fake->switchSpace();
        return true;
    }
    // The fake has no event loop to run, so the condition must already hold when it is asked.
    bool waitFor(const std::function<bool()>& condition) { return condition(); }
    qint32 ownPid() const { return qint32(QCoreApplication::applicationPid()); }
    QString ownName() const { return ownProcessName(); }
    qint32 gonePid() const { return 0x3fffffff; }
};

} // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Fake, WorkspaceContract, FakeWorkspaceDriver);

// The entry point: the image modes first, then the single-instance rule, then the tray program.
#include "app/AppDelegate.h"
#include "base/Lang.h"
#include "base/Paths.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/Env.h"
#include "platform/linux/DBusSingleInstance.h"
#include "platform/linux/TrayStatusItem.h"
#include "platform/linux/X11HotKeyService.h"
#include "platform/linux/X11Workspace.h"
#include "platform/linux/XdgLoginItem.h"
#include "snapshot/Snapshot.h"

#include <QApplication>
#include <QProcessEnvironment>
#include <QTimer>
#include <cstdio>

namespace {

// Until the capture, overlay and translation subsystems are wired in here, the shell runs with
// hooks that read nothing, show nothing and translate nothing.
void wireSubsystems(AppServices& s)
{
    s.capture.trusted = [] { return true; };
    s.capture.askTrust = [] {};
    s.capture.wake = [](const RunningApp&) {};
    s.capture.read = [](qint32) { return std::optional<Selection>(); };
    s.capture.copySelection = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    s.capture.paste = [](QString) -> QCoro::Task<void> { co_return; };

    s.overlay.isShown = [] { return false; };
    s.overlay.hide = [] {};
    s.overlay.hideNow = [] {};
    s.overlay.showLoading = [](const Selection&) {};
    s.overlay.showResult = [](const Translation&) {};
    s.overlay.showMessage = [](const QString&, const QString&, double) {};
    s.overlay.frame = [] { return QRectF(); };
    s.overlay.isKey = [] { return false; };
    s.overlay.phase = [] { return QStringLiteral("loading"); };

    s.dictionary.file = [] { return Paths::dataHome() + QStringLiteral("/Quillbay/dictionary.txt"); };
    s.dictionary.templateText = [] { return QString(); };

    s.translate = [](QString) -> QCoro::Task<TranslateOutcome> {
        co_return TranslateFailure{std::nullopt, QStringLiteral("no translator")};
    };
}

// Image modes draw off screen; without a display Qt would otherwise refuse to start.
void offscreenWithoutDisplay()
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

} // namespace

int main(int argc, char** argv)
{
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    if (env.contains(QStringLiteral("QUILLBAY_README"))) {
        offscreenWithoutDisplay();
        Snapshot::readme(env.value(QStringLiteral("QUILLBAY_README")));
        return 0;
    }
    if (env.contains(QStringLiteral("QUILLBAY_SNAPSHOT"))) {
        offscreenWithoutDisplay();
        Snapshot::render(env.value(QStringLiteral("QUILLBAY_SNAPSHOT")));
        return 0;
    }

    // Held for the life of the process: it is the claim.
    DBusSingleInstance instance(QStringLiteral("com.fenlark.quillbay"));
    if (!instance.claim())
        return 0;

    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);

    SettingsDefaults defaults;
    SystemEnv systemEnv;
    Lang::install(defaults, systemEnv);
    QtClock clock;
    X11Workspace workspace;
    TrayStatusItem status;
    X11HotKeyService hotKeys;
    XdgLoginItem login(systemEnv, QCoreApplication::applicationFilePath());

    AppServices services{workspace, status, hotKeys, login, defaults, systemEnv, clock, {}, {}, {}, {}, {}, {}};
    wireSubsystems(services);
    services.print = [](const QString& line) {
        std::fputs((line + u'\n').toUtf8().constData(), stdout);
        std::fflush(stdout);
    };
    services.exit = [](int status) { QCoreApplication::exit(status); };

    AppDelegate delegate(std::move(services));
    // Launch runs once the event loop has started, as an application delegate's would.
    QTimer::singleShot(0, &delegate, &AppDelegate::applicationDidFinishLaunching);
    return app.exec();
}

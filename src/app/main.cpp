// The entry point: the image modes first, then the single-instance rule, then the tray program.
#include "app/AppDelegate.h"
#include "base/Lang.h"
#include "capture/AX.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/Env.h"
#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/DBusSingleInstance.h"
#include "platform/linux/QtScreens.h"
#include "platform/linux/TrayStatusItem.h"
#include "platform/linux/X11HotKeyService.h"
#include "platform/linux/X11Workspace.h"
#include "platform/linux/XdgLoginItem.h"
#include "snapshot/Snapshot.h"
#include "translate/Glossary.h"
#include "translate/Translator.h"

#include <QApplication>
#include <QProcessEnvironment>
#include <QTimer>
#include <cstdio>

namespace {

// The subsystems the shell drives, with the real providers under them. Built after the
// application object, living until the process ends.
struct Subsystems {
    QtScreens screens;
    AtspiAccessibility accessibility;
    AX ax{accessibility, screens};
    Translator translator;

    Subsystems(Defaults& defaults, Clock& clock) : translator(defaults, clock) {}

    void wire(AppServices& s)
    {
        s.capture.trusted = [this] { return ax.trusted(); };
        s.capture.askTrust = [this] { ax.askTrust(); };
        s.capture.wake = [this](const RunningApp& app) { ax.wakeWebAccessibility(app); };
        s.capture.read = [this](qint32 pid) { return ax.read(pid); };
        // Until the clipboard and key providers are wired: nothing is copied or pasted.
        s.capture.copySelection = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
        s.capture.paste = [](QString) -> QCoro::Task<void> { co_return; };

        // Until the overlay is wired: nothing is shown.
        s.overlay.isShown = [] { return false; };
        s.overlay.hide = [] {};
        s.overlay.hideNow = [] {};
        s.overlay.showLoading = [](const Selection&) {};
        s.overlay.showResult = [](const Translation&) {};
        s.overlay.showMessage = [](const QString&, const QString&, double) {};
        s.overlay.frame = [] { return QRectF(); };
        s.overlay.isKey = [] { return false; };
        s.overlay.phase = [] { return QStringLiteral("loading"); };

        s.dictionary.file = [] { return Glossary::userFile(); };
        s.dictionary.templateText = [] { return Glossary::userTemplate(); };
        s.translate = [this](QString text) { return translator.translate(std::move(text)); };
    }
};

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
    Subsystems subsystems(defaults, clock);
    subsystems.wire(services);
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

// The entry point: the command line first, then the image modes, then the single-instance rule,
// then the tray program.
#include "app/AppDelegate.h"
#include "app/CommandLine.h"
#include "app/HotKey.h"
#include "app/HotKeySetting.h"
#include "base/Lang.h"
#include "base/Log.h"
#include "base/Paths.h"
#include "capture/AX.h"
#include "capture/Clip.h"
#include "overlay/CardContent.h"
#include "overlay/OverlayController.h"
#include "overlay/OverlayModel.h"
#include "overlay/OverlayView.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/Env.h"
#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/DBusInstanceMenu.h"
#include "platform/linux/DBusSingleInstance.h"
#include "platform/linux/DesktopNotifications.h"
#include "platform/linux/DevicePixels.h"
#include "platform/linux/X11Pasteboard.h"
#include "platform/linux/QtScreens.h"
#include "platform/linux/TrayStatusItem.h"
#include "platform/linux/PortalProxyResolver.h"
#include "platform/linux/SecretServiceKeys.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11Desktop.h"
#include "platform/linux/X11EventHub.h"
#include "platform/linux/X11HotKeyService.h"
#include "platform/linux/X11Workspace.h"
#include "platform/linux/XTestKeySender.h"
#include "platform/linux/XdgLoginItem.h"
#include "snapshot/Snapshot.h"
#include "translate/KeyFile.h"
#include "translate/TranslatorThread.h"
#include "translate/UserDictionary.h"

#include <QApplication>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTimer>
#include <cstdio>

namespace {

// Image modes draw off screen; without a display Qt would otherwise refuse to start.
void offscreenWithoutDisplay()
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// The self-test's output, a line at a time as it happens.
void printLine(const QString& line)
{
    std::fputs((line + u'\n').toUtf8().constData(), stdout);
    std::fflush(stdout);
}

void exitLoop(int status)
{
    QCoreApplication::exit(status);
}

} // namespace

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // Without HOME, Qt would put the settings under "/": the password database names the home.
    Paths::settleHome();
    const CommandLine::Parsed command = CommandLine::parse(arguments);
    // Each read goes to the settings file and the environment as they are then.
    SettingsDefaults defaults;
    SystemEnv systemEnv;
    Log log(Log::defaultPath());
    Lang lang(defaults, systemEnv, log);
    switch (command.action) {
    case CommandLine::Action::help:
        std::fputs(CommandLine::helpText(lang).toLocal8Bit().constData(), stdout);
        return 0;
    case CommandLine::Action::version:
        std::fputs(CommandLine::versionText().toLocal8Bit().constData(), stdout);
        return 0;
    case CommandLine::Action::usageError:
        std::fputs(CommandLine::usageText(lang, command.offending).toLocal8Bit().constData(), stderr);
        return 2;
    case CommandLine::Action::run:
        break;
    }

    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    if (env.contains(QStringLiteral("QUILLBAY_README"))) {
        offscreenWithoutDisplay();
        Snapshot::readme(env.value(QStringLiteral("QUILLBAY_README")), lang, HotKeySetting::text(HotKeySetting::read(defaults)));
        return 0;
    }
    if (env.contains(QStringLiteral("QUILLBAY_SNAPSHOT"))) {
        offscreenWithoutDisplay();
        Snapshot::render(env.value(QStringLiteral("QUILLBAY_SNAPSHOT")), lang, HotKeySetting::text(HotKeySetting::read(defaults)));
        return 0;
    }

    // Held for the life of the process: it is the claim.
    DBusSingleInstance instance(QStringLiteral("com.fenlark.quillbay"));
    if (!instance.claim()) {
        // The way in without a tray: the running instance opens its menu.
        const DBusSingleInstance::Asked asked = instance.askToOpenMenu();
        switch (asked.answer) {
        case DBusSingleInstance::Answer::Opened:
            std::printf("quillbay: already running; its menu is open at the pointer\n");
            return 0;
        case DBusSingleInstance::Answer::Stranger:
            std::fprintf(stderr, "quillbay: the session bus name com.fenlark.quillbay is held by another program%s that does not answer as Quillbay; not starting\n",
                         asked.ownerPid > 0 ? qPrintable(QStringLiteral(" (pid %1)").arg(asked.ownerPid)) : "");
            return 1;
        case DBusSingleInstance::Answer::Gone: // it quit meanwhile: this one may be the instance
        case DBusSingleInstance::Answer::NoBus:
            break;
        }
        if (asked.answer == DBusSingleInstance::Answer::NoBus || !instance.claim()) {
            std::printf("quillbay: already running\n");
            return 0;
        }
    }

    // Every provider speaks X11: in a Wayland session Quillbay runs as an XWayland client.
    QString problem;
    if (!X11Connection::displayReachable(&problem)) {
        std::fprintf(stderr, "quillbay: %s. Quillbay needs an X11 or XWayland desktop session.\n",
                     problem.toLocal8Bit().constData());
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");

    QApplication app(argc, argv); // no arguments left for Qt: they were refused above
    app.setQuitOnLastWindowClosed(false);

    QtClock clock;
    // The one reader of Qt's X events, for every provider below; it outlives them all.
    X11EventHub events;
    // The font resolution and GTK's window scale, kept between presses until they change.
    DevicePixels::Follow pixels(events);
    X11Workspace workspace(events);
    TrayStatusItem status(events);
    X11HotKeyService hotKeys(events, clock);
    HotKey::Table hotKeyTable(hotKeys);
    XdgLoginItem login(systemEnv, QCoreApplication::applicationFilePath());

    QtScreens screens;
    X11Pasteboard pasteboard;
    XTestKeySender keys;
    AtspiAccessibility accessibility(clock);
    AX ax(accessibility, screens, clock, log);
    // A read just after our grab waits, in the provider, for the focus to come back.
    const Subscription keyboardBack =
        hotKeys.observeKeyboardReturn([&accessibility](Clock::TimePoint at) { accessibility.keyboardReturned(at); });
    Clip clip(pasteboard, keys, clock, workspace, ax);
    X11Desktop desktop(events);
    OverlayController overlay(
        desktop, screens, workspace, pasteboard, clock,
        [&clock, &lang](OverlayModel& model) {
            auto view = std::make_unique<OverlayView>(model, clock);
            view->lang = &lang;
            return view;
        },
        [&lang](const OverlayModel& model, double width) { return CardContent::measure(model, width, {}, &lang); });
    // Its own thread: the request is on the wire while this one shows the card.
    PortalProxyResolver proxies;
    KeyFile keyFile;
    SecretServiceKeys serviceKeys(keyFile);
    TranslatorThread translator(defaults, clock, lang, log, &proxies, &serviceKeys);

    GlossaryDictionary dictionary;
    AppDelegate delegate(AppServices{
        .workspace = workspace, .status = status, .hotKeys = hotKeyTable, .login = login, .defaults = defaults,
        .env = systemEnv, .clock = clock, .lang = lang, .log = log,
        .reader = ax, .clipboard = clip, .overlay = overlay, .translator = translator, .dictionary = dictionary,
        .print = printLine, .exit = exitLoop,
        .notify = [](const QString& summary, const QString& body) { DesktopNotifications::send(QStringLiteral("Quillbay"), summary, body); }});
    // Launch once the event loop runs.
    // Later starts reach the menu through this, with or without a tray.
    DBusInstanceMenu menuService(QStringLiteral("com.fenlark.quillbay"), [&delegate] { delegate.openMenuAtPointer(); });
    QTimer::singleShot(0, &delegate, &AppDelegate::start);
    // Then, with the tray icon up and the loop idle, what the first press would wait for; no host
    // is contacted before a press.
    QTimer::singleShot(0, &delegate, [&translator, &delegate, &lang] {
        QTimer::singleShot(0, &delegate, [&translator, &lang] {
            translator.loadAhead();
            // The card's fonts (and the Cyrillic fallback): fontconfig's first match is slow.
            OverlayModel sample;
            sample.setPhase(Phase::done(Translation{QStringLiteral("Quillbay — Быстрая лиса"), QStringLiteral("ru"), QStringLiteral("en")}));
            CardContent::measure(sample, 400, {}, &lang);
        });
    });
    const int exitCode = app.exec();
    // What this process served on CLIPBOARD would go with it.
    pasteboard.handOverToManager(2000);
    // The last lines, unless the disk holds them.
    log.flush(std::chrono::milliseconds(500));
    return exitCode;
}

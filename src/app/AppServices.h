#pragma once

#include "app/HotKey.h"
#include "capture/Selection.h"
#include "platform/Workspace.h"
#include "translate/TranslateError.h"
#include "translate/Translation.h"

#include <QRectF>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class Clock;
class Defaults;
class Env;
class Lang;
class Log;
class LoginItem;
class StatusItem;

// What the shell reaches the rest of the program through: the platform seams, and small hooks
// onto the capture, overlay and translation subsystems. main wires the real ones; tests wire
// fakes and lambdas. Every hook is called on the main thread. The referenced objects outlive
// the AppDelegate.
struct AppServices {
    Workspace& workspace;
    StatusItem& status;
    HotKey::Table& hotKeys;
    LoginItem& login;
    Defaults& defaults;
    Env& env;
    Clock& clock;
    Lang& lang;
    Log& log;

    struct Capture {
        std::function<bool()> trusted;                        // AX.trusted
        std::function<void()> askTrust;                       // AX.askTrust()
        std::function<void(const RunningApp&)> wake;          // AX.wakeWebAccessibility
        std::function<QCoro::Task<std::optional<Selection>>(qint32 pid)> read; // AX.read(pid:); bounded
        std::function<QCoro::Task<std::optional<QString>>()> copySelection; // Clip; trimmed text
        // A check that the keyboard is still where the selection of `pid` was read (the same
        // window and focused element); taken just after the read.
        std::function<std::function<bool()>(qint32 pid)> focus;
        // Clip.paste, pasting only while `stillThere` holds; false when nothing was pasted.
        std::function<QCoro::Task<bool>(QString text, std::function<bool()> stillThere)> paste;
    } capture;

    struct Overlay {
        std::function<bool()> isShown;
        std::function<void()> hide;    // animated
        std::function<void()> hideNow; // without animation
        std::function<void(const Selection&)> showLoading;
        std::function<void(const Translation&)> showResult;
        std::function<void(const QString& text, const QString& icon, double seconds)> showMessage;
        // For the self-test's probes: the panel's frame in core coordinates, whether the panel is
        // the key window, and the model's phase as text (Phase::toString()).
        std::function<QRectF()> frame;
        std::function<bool()> isKey;
        std::function<QString()> phase;
    } overlay;

    struct Dictionary {
        std::function<QString()> file;         // Glossary::userFile(): creates its folder
        std::function<QString()> templateText; // Glossary::userTemplate()
    } dictionary;

    // Translator.translate with the current native and second languages; resumes on the
    // main thread.
    std::function<QCoro::Task<TranslateOutcome>(QString text)> translate;

    // The self-test's output (one line, no line feed) and the end of the process (also Quit).
    std::function<void(const QString& line)> print;
    std::function<void(int status)> exit;
};

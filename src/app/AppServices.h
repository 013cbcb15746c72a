#pragma once

#include "app/HotKey.h"
#include "capture/CopyFallback.h"
#include "capture/SelectionReader.h"
#include "overlay/Overlay.h"
#include "translate/TranslationService.h"
#include "translate/UserDictionary.h"

#include <QString>
#include <functional>

class Clock;
class Defaults;
class Env;
class Lang;
class Log;
class LoginItem;
class StatusItem;
class Workspace;

// What the shell reaches the rest of the program through: the platform seams and the capture,
// overlay and translation subsystems, each behind its interface. main hands in the real ones
// (AX, Clip, OverlayController, TranslatorThread, GlossaryDictionary); tests hand in fakes. All
// are used on the main thread only, and every referenced object outlives the AppDelegate.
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

    SelectionReader& reader;    // the accessibility reader
    CopyFallback& clipboard;    // the copy chord where the reader found nothing, and the paste
    Overlay& overlay;           // the card
    TranslationService& translator;
    UserDictionary& dictionary; // the user's dictionary of names, opened from the menu

    // The self-test's output (one line, no line feed) and the end of the process (also Quit).
    // Plain functions: each is one call in main, and a test only records what it was given.
    std::function<void(const QString& line)> print;
    std::function<void(int status)> exit;
    // One desktop notification (summary, body), where the desktop shows them; may be empty.
    std::function<void(const QString& summary, const QString& body)> notify = {};
};

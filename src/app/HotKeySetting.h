#pragma once

#include "platform/HotKeyService.h"

#include <QString>
#include <optional>

class Defaults;

// The `hotKey` setting: the combination that starts a translation, for users whose desktop
// already owns Super+E. Written the usual way: "Super+E", "Ctrl+Alt+T", "F9".
namespace HotKeySetting {

inline const QString key = QStringLiteral("hotKey");

// Super+E.
KeyChord fallback();

// Modifiers (Ctrl/Control, Alt, Shift, Super/Meta/Win, any case) joined by "+" before one key:
// a letter, a digit, F1–F12, Space, Tab, Return/Enter or Escape/Esc — keys with a position the
// X provider grabs. Any but a function key needs Ctrl, Alt or Super: grabbing it alone would
// take it from every application. Absent when the text is none of these.
std::optional<KeyChord> parse(const QString& text);

// "Ctrl+Alt+Shift+Super+Key" with the modifiers present, for the interface texts.
QString text(KeyChord chord);

// The stored setting, or Super+E when it is absent or cannot be parsed.
KeyChord read(const Defaults& defaults);

}

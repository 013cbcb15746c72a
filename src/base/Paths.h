#pragma once

#include <QString>

// The XDG base folders, each from its variable or the standard default under the home folder.
// Qt 6.4 has no state location, and its application locations add the organisation name.
namespace Paths {

// $HOME when it names a folder, else the home folder the password database gives the user.
// Empty when neither gives one other than "/": nothing is then written under a default folder.
QString home();

// Puts home() into HOME when HOME is unset or empty, so that Qt's own paths (the settings
// file) agree. Call at the start of main, before any thread starts.
void settleHome();

QString configHome(); // $XDG_CONFIG_HOME or ~/.config; empty without a home
QString dataHome();   // $XDG_DATA_HOME or ~/.local/share; empty without a home
QString stateHome();  // $XDG_STATE_HOME or ~/.local/state; empty without a home
}

#pragma once

#include <QString>

// The XDG base folders, each from its variable or the standard default under the home folder.
// Qt 6.4 has no state location, and its application locations add the organisation name.
namespace Paths {
QString configHome(); // $XDG_CONFIG_HOME or ~/.config
QString dataHome();   // $XDG_DATA_HOME or ~/.local/share
QString stateHome();  // $XDG_STATE_HOME or ~/.local/state
}

#pragma once

#include <QString>

// The program's one diagnostic output: one timestamped UTF-8 line per event, appended to
// $XDG_STATE_HOME/Quillbay/Quillbay.log. Main thread only. Never fails towards the caller.
namespace Log {

// Fixed on first use for the life of the process.
QString url();

// Appends "<ISO 8601 UTC> <message>\n". The message is written unchanged, line feeds included.
void write(const QString& message);

}

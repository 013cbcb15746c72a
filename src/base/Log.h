#pragma once

#include <QString>

// The program's one diagnostic output: one timestamped UTF-8 line per event, appended to
// $XDG_STATE_HOME/Quillbay/Quillbay.log. Safe on any thread. Never fails towards the caller.
namespace Log {

// Fixed on first use for the life of the process; empty when there is no home folder (nothing
// is then logged).
QString url();

// Appends "<ISO 8601 UTC> <message>\n". Control characters and line separators in the message
// are written as escapes (\n, \t, \x1b, \u{2028}) and a backslash as \\, so that text from
// elsewhere (a window's class, a file name) cannot start a line of its own.
void write(const QString& message);

// The message as write() puts it in the file.
QString escaped(const QString& message);

}

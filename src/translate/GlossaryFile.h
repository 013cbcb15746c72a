#pragma once

#include "translate/Glossary.h"

#include <QList>
#include <QString>

#include <chrono>
#include <memory>

class GlossaryRuleSet;
class Log;

// The user's dictionary file. Every read waits at most readDeadline(): a file on a hung network
// share blocks in the kernel for as long as the share hangs, and a FIFO until someone writes to
// it. A file that is late or is not a regular file gives nothing and is said in the log once per
// kind of trouble; a missing, unreadable or non-UTF-8 file gives nothing silently. Safe on any
// thread.
namespace GlossaryFile {

// $XDG_DATA_HOME/Quillbay/dictionary.txt. Creates the folder (not the file); a failure to
// create it is ignored. Empty without a home folder.
QString path();

// The six comment lines a new dictionary file starts with; adds no rules.
QString templateText();

std::chrono::milliseconds readDeadline();

// What is at a dictionary path when the editor is to open it.
enum class Editable {
    created,  // nothing was there: `text` is now there, as a new regular file
    existing, // the user's file: a regular file, or a link that resolves to one; left untouched
    foreign,  // something else is there (a dangling link, a FIFO, a folder): left alone
    failed,   // nothing is there and nothing could be made (no folder, no space, no permission)
};
// Makes `path` ready for the editor: its folder, and `text` as a new regular file where nothing
// is. A new file is only ever created exclusively, never through a symbolic link; an existing one
// is never written. Blocks on the file system for as long as it takes.
Editable prepareForEditing(const QString& path, const QString& text);

// The file's entries, read now.
QList<Glossary::Entry> entries(Log& log);

// The built-in and the file's rules, the file read now. The set is kept while the file's bytes
// stay the same, so a large dictionary is parsed and sorted once, not at every translation.
std::shared_ptr<const GlossaryRuleSet> rules(Log& log);

} // namespace GlossaryFile

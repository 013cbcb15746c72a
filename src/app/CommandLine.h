#pragma once

#include <QString>
#include <QStringList>

class Lang;

// The command line a Linux user expects: --help and --version answer and end, anything else
// is refused with a short usage. Read before anything starts, so that asking for help never
// starts the tray program nor meets the running instance's single-instance rule.
namespace CommandLine {

enum class Action { run, help, version, usageError };

struct Parsed {
    Action action = Action::run;
    QString offending; // the argument refused, for usageError
};

// `arguments` without the program name.
Parsed parse(const QStringList& arguments);

QString helpText(const Lang& lang);
QString versionText();
QString usageText(const Lang& lang, const QString& offending);

} // namespace CommandLine

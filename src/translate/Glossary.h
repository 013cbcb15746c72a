#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

class Log;

// The name dictionary: rules that rewrite how brand and proper names are written before a text
// is sent for translation. Built-in rules plus the user's file, re-read on every translation.
// Every function is safe on any thread and none fails: a bad file or rule simply adds nothing.
// Matching costs time proportional to the text times the rule, whatever the rule.
namespace Glossary {

struct Entry {
    QString canonical;
    QStringList variants;
    bool operator==(const Entry&) const = default;
};

// One (canonical, variant) pair, in the order apply() runs them.
struct Rule {
    QString canonical;
    QString variant;
    bool operator==(const Rule&) const = default;
};

const QList<Entry>& builtIn();

// The optional group of Russian case endings appended after a variant that ends in a consonant.
QString endings();

// $XDG_DATA_HOME/Quillbay/dictionary.txt. Creates the folder (not the file); a failure to
// create it is ignored. Empty without a home folder.
QString userFile();

// The six comment lines a new dictionary file starts with; adds no rules.
QString userTemplate();

// How long a translation waits for the user's file. A file that is not read by then (a hung
// network home), or is not a regular file (a FIFO), gives no rules, and says so in the log once.
std::chrono::milliseconds readDeadline();

// Entries of the user's file, read now. Missing, unreadable, late or non-UTF-8: none; a late or
// irregular file is said in `log`.
QList<Entry> userEntries(Log& log);

// Entries from the text of a dictionary file, in file order.
QList<Entry> parse(const QString& text);

// Built-in then user rules, longest variant first (stable, in user-perceived characters).
QList<Rule> rules(const QList<Entry>& user);

// The pattern source of one variant, exactly as it is compiled (case-insensitive, Unicode).
QString pattern(const QString& variant);

// How the matcher sees one code point, which must be how the regex engine sees it under the
// options pattern() is compiled with: [\p{L}\p{N}], [\s-], and caseless equality as equal folds.
bool isWordChar(char32_t c);
bool isSeparatorChar(char32_t c);
char32_t foldChar(char32_t c);

// The text with every rule applied in order: the built-in rules and `user`.
QString apply(const QString& text, const QList<Entry>& user);
// The same with the user's file, read now (its parsed rules are kept while its bytes stay the
// same); a late or irregular file is said in `log`.
QString apply(const QString& text, Log& log);

} // namespace Glossary

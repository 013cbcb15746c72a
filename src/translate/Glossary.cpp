#include "translate/Glossary.h"

#include "translate/GlossaryFile.h"
#include "translate/GlossaryMatcher.h"
#include "translate/GlossaryParser.h"
#include "translate/GlossaryRuleSet.h"
#include "translate/GlossaryText.h"

// The parts, each in its own file: GlossaryParser reads the lines of a dictionary, GlossaryFile
// reads the user's file within its deadline, GlossaryRuleSet orders the rules and runs them,
// GlossaryIndex rules out those that cannot match, GlossaryMatcher matches one and rewrites,
// GlossaryText is the text as they all see it.

const QList<Glossary::Entry>& Glossary::builtIn() { return GlossaryRuleSet::builtIn(); }
QString Glossary::endings() { return GlossaryMatcher::endings(); }
QString Glossary::userFile() { return GlossaryFile::path(); }
QString Glossary::userTemplate() { return GlossaryFile::templateText(); }
std::chrono::milliseconds Glossary::readDeadline() { return GlossaryFile::readDeadline(); }
QList<Glossary::Entry> Glossary::userEntries(Log& log) { return GlossaryFile::entries(log); }
QList<Glossary::Entry> Glossary::parse(const QString& text) { return GlossaryParser::parse(text); }
QList<Glossary::Rule> Glossary::rules(const QList<Entry>& user) { return GlossaryRuleSet(user).rules(); }
QString Glossary::pattern(const QString& variant) { return GlossaryMatcher::pattern(variant); }

bool Glossary::isWordChar(char32_t c) { return GlossaryText::isWordChar(c); }
bool Glossary::isSeparatorChar(char32_t c) { return GlossaryText::isSeparatorChar(c); }
char32_t Glossary::foldChar(char32_t c) { return GlossaryText::fold(c); }

QString Glossary::apply(const QString& text, const QList<Entry>& user)
{
    return GlossaryRuleSet(user).apply(text);
}

QString Glossary::apply(const QString& text, Log& log)
{
    return GlossaryFile::rules(log)->apply(text);
}

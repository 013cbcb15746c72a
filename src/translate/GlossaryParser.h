#pragma once

#include "translate/Glossary.h"

#include <QList>
#include <QString>

// The text of a dictionary file: one rule a line, `how I write = how it must be`. Lines that are
// blank, start with '#', have no '=' or an empty side add nothing; tabs and spaces around either
// side are not part of it. Any Unicode line break ends a line, a CR LF pair once.
namespace GlossaryParser {

// Entries in file order, one variant each.
QList<Glossary::Entry> parse(const QString& text);

} // namespace GlossaryParser

#pragma once

#include <QString>

class Lang;

// The interface text in the user's language: the Russian form when the interface speaks
// Russian (lang.isRussian(), asked on every call), else the English form.
QString L(const Lang& lang, const QString& ru, const QString& en);

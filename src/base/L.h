#pragma once

#include <QString>

// The interface text in the user's language: the Russian form when the interface speaks
// Russian (Lang::isRussian, asked on every call), else the English form.
QString L(const QString& ru, const QString& en);

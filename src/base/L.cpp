/*
 * Both texts arrive already built; one question to lang picks between them.
 */
#include "base/L.h"

#include "base/Lang.h"

QString L(const Lang& lang, const QString& ru, const QString& en)
{
    return lang.isRussian() ? ru : en;
}

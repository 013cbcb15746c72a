#include "base/L.h"

#include "base/Lang.h"

QString L(const QString& ru, const QString& en)
{
    return Lang::isRussian() ? ru : en;
}

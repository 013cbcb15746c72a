#include "translate/Graphemes.h"

#include <QTextBoundaryFinder>

int Graphemes::count(const QString& text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int n = 0;
    while (finder.toNextBoundary() > 0)
        ++n;
    return n;
}

QString Graphemes::prefix(const QString& text, int limit)
{
    // Every cluster takes at least one UTF-16 unit, so a short text cannot exceed the limit.
    if (limit <= 0)
        return {};
    if (text.size() <= limit)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int n = 0; n < limit; ++n) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return text;
        end = next;
    }
    return text.left(end);
}

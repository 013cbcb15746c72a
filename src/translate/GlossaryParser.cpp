/*
 * Turns dictionary text into rules in one pass over views of the input: cut a line at a break,
 * trim it, split it at '=', trim both halves. A string is copied only when both sides hold text.
 */
#include "translate/GlossaryParser.h"

namespace {

bool isTrimmedAway(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QStringView trimmed(QStringView s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && isTrimmedAway(s[b]))
        ++b;
    while (e > b && isTrimmedAway(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}

} // namespace

QList<Glossary::Entry> GlossaryParser::parse(const QString& text)
{
    QList<Glossary::Entry> out;
    const QStringView all(text);
    qsizetype start = 0;
    // Each turn moves start past a break or past the end, so the loop ends. Text that ends in a
    // break yields one last empty line, which is skipped below.
    while (start <= all.size()) {
        qsizetype end = start;
        while (end < all.size() && !isLineBreak(all[end]))
            ++end;
        const QStringView line = trimmed(all.mid(start, end - start));
        // A CR LF pair is one break; an empty line between them never arises.
        start = end + ((end + 1 < all.size() && all[end] == u'\r' && all[end + 1] == u'\n') ? 2 : 1);
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        // Only the first '=' splits: "a = b = c" gives the variant "a" and the canonical "b = c".
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        const QStringView variant = trimmed(line.left(eq));
        const QStringView canonical = trimmed(line.mid(eq + 1));
        if (variant.isEmpty() || canonical.isEmpty())
            continue;
        out.append({canonical.toString(), {variant.toString()}});
    }
    return out;
}

#pragma once

#include <QString>
#include <QStringView>

// User-perceived characters (extended grapheme clusters), as the length limit and the
// dictionary's longest-first order count them.
namespace Graphemes {

// Number of clusters in the text.
int count(QStringView text);

// The first `limit` clusters of the text; the whole text when it has no more than that.
// Never cuts inside a cluster or a surrogate pair.
QString prefix(const QString& text, int limit);

// The last cluster boundary at or before the UTF-16 position `at` (clamped to the text).
qsizetype boundaryAtOrBefore(QStringView text, qsizetype at);

} // namespace Graphemes

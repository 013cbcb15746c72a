#pragma once

#include <QString>

// User-perceived characters (extended grapheme clusters), as the length limit and the
// dictionary's longest-first order count them.
namespace Graphemes {

// Number of clusters in the text.
int count(const QString& text);

// The first `limit` clusters of the text; the whole text when it has no more than that.
// Never cuts inside a cluster or a surrogate pair.
QString prefix(const QString& text, int limit);

} // namespace Graphemes

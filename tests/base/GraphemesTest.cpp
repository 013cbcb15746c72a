// User-perceived characters as ICU counts them, in the scripts where Qt 6.4's finder broke
// after every UTF-16 unit.
#include "base/Graphemes.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString thumbs = u"👍"_s;
const QString family = u"👨‍👩‍👧"_s; // 8 units, one character

TEST(Graphemes, Count)
{
    const std::pair<QString, int> rows[] = {
        {u""_s, 0},
        {u"abc"_s, 3},
        {u"e\u0301\u0301"_s, 1},
        {u"\r\n"_s, 1},
        {u"🇩🇪🇷🇺"_s, 2},
        {family, 1},
        {u"ก"_s + thumbs.repeated(20), 21},
        {u"กำ"_s.repeated(3), 3},
        {u"ཀྵ"_s + family, 2},
    };
    for (const auto& [text, expected] : rows)
        EXPECT_EQ(Graphemes::count(text), expected) << text.toStdString();
}

TEST(Graphemes, BoundaryAtOrBefore)
{
    const struct {
        QString text;
        qsizetype at;
        qsizetype expected;
    } rows[] = {
        {u"ก"_s + thumbs, 1, 1},
        {u"ก"_s + thumbs, 2, 1}, // inside the pair
        {u"ก"_s + thumbs, 3, 3},
        {u"ก"_s + family + u"x"_s, 4, 1}, // inside the family, at a joiner
        {u"ก"_s + family + u"x"_s, 9, 9},
        {u"e\u0301x"_s, 1, 0},
        {u"abc"_s, -5, 0},
        {u"abc"_s, 0, 0},
        {u"abc"_s, 99, 3},
        {u""_s, 0, 0},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Graphemes::boundaryAtOrBefore(row.text, row.at), row.expected) << row.text.toStdString() << " at " << row.at;
}

} // namespace

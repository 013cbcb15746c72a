#pragma once

#include "platform/Pasteboard.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QStringList>
#include <QThread>
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <ostream>

// What every Pasteboard must do for Clip, run over the in-memory fake and over the X11 provider.
// A Driver owns the pasteboard and plays the other applications:
//   Pasteboard& board();
//   bool copyElsewhere(const Elsewhere&);    another client owns the pasteboard from now on
//   void quitElsewhere();                     the last one quits: the pasteboard has no owner
//   std::optional<QByteArray> readElsewhere(const QString& format);   absent when refused
//   bool waitFor(const std::function<bool()>&);   runs the event loop until it holds (seconds)
//   std::unique_ptr<Pasteboard> unreachable();   one that cannot reach its system at all
//   int pausesHeard();                        pause notices a clipboard manager has received

// What another client puts on the pasteboard.
struct Elsewhere {
    Pasteboard::Item served;
    // Listed among the formats, but every request for them is refused.
    QStringList refused = {};
    // Listed, and never answered (an application stuck rendering it).
    QString silent = {};
    // Answers nothing at all once it owns the pasteboard.
    bool hung = false;
};

inline void PrintTo(const QByteArray& bytes, std::ostream* os)
{
    *os << '"' << bytes.toPercentEncoding(" /:;<>=!?,.()[]{}+*#@$&'~^|_-").constData() << "\" (" << bytes.size() << " bytes)";
}
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const Pasteboard::Item& item, std::ostream* os)
{
    *os << "{";
    for (auto it = item.begin(); it != item.end(); ++it) {
        *os << " " << it.key().toStdString() << ": ";
        PrintTo(it.value(), os);
    }
    *os << " }";
}

template <class Driver>
class PasteboardContract : public ::testing::Test {
protected:
    using Item = Pasteboard::Item;
    static inline const QString plain = QStringLiteral("text/plain");
    static inline const QString transient = QStringLiteral("org.nspasteboard.TransientType");
    static inline const QString hint = QStringLiteral("x-kde-passwordManagerHint");

    Pasteboard& board() { return driver.board(); }
    quint64 count() { return board().changeCount(); }
    // Another client's copy, once the pasteboard has seen it.
    bool copied(const Elsewhere& content)
    {
        const quint64 before = count();
        return driver.copyElsewhere(content) && driver.waitFor([&] { return count() != before; });
    }
    template <typename T>
    T run(QCoro::Task<T> task)
    {
        return QCoro::waitFor(std::move(task));
    }
    static Item marked(Item item)
    {
        item.insert(transient, QByteArray());
        item.insert(hint, QByteArrayLiteral("secret"));
        return item;
    }
    // Formats as applications put them there: NUL bytes, a trailing NUL, UTF-16 with its
    // byte-order mark, an empty value, raw non-ASCII bytes, and one large enough to be sent in parts.
    static QList<std::pair<const char*, Item>> formats()
    {
        const QString html = QStringLiteral("<b>grüß</b>");
        const QByteArray utf16 = QByteArray("\xff\xfe", 2) +
                                 QByteArray(reinterpret_cast<const char*>(html.utf16()), html.size() * 2);
        QByteArray large(600 * 1024, '\0');
        for (qsizetype i = 0; i < large.size(); ++i)
            large[i] = char(i * 7 % 251);
        return {
            {"text and markup", Item{{plain, "old"}, {QStringLiteral("text/html"), "<b>old</b>"}}},
            {"binary with NUL bytes", Item{{QStringLiteral("image/png"), QByteArray("\x89PNG\r\n\x1a\n\0\0\x01\xff", 12)}}},
            {"NUL-terminated", Item{{QStringLiteral("text/plain;charset=utf-8"), QByteArray("ends here\0", 10)}}},
            {"UTF-16 with a byte-order mark", Item{{QStringLiteral("text/html"), utf16}}},
            {"an empty value", Item{{plain, "x"}, {transient, QByteArray()}}},
            {"raw non-ASCII bytes", Item{{QStringLiteral("text/uri-list"), "file:///tmp/caf\xc3\xa9\r\n"}}},
            {"large, sent in parts", Item{{QStringLiteral("application/octet-stream"), large}}},
        };
    }

    Driver driver;
};

TYPED_TEST_SUITE_P(PasteboardContract);

TYPED_TEST_P(PasteboardContract, TextWrittenIsReadBackByUsAndOthers)
{
    Pasteboard& board = this->board();
    for (const QString& text : {QStringLiteral("plain"), QStringLiteral("Привет, мир"), QStringLiteral("👋🏽 emoji"),
                                QStringLiteral("two\nlines\tand a tab"), QString()}) {
        board.setText(text);
        EXPECT_EQ(board.text(), text);
        EXPECT_EQ(this->run(board.readText()), text);
        EXPECT_EQ(this->driver.readElsewhere(this->plain), text.toUtf8());
        const auto all = board.snapshot();
        EXPECT_TRUE(all && all->value(0).value(this->plain) == text.toUtf8()) << text.toStdString();
    }
}

TYPED_TEST_P(PasteboardContract, TextIsReadInTheFormatsApplicationsOffer)
{
    Pasteboard& board = this->board();
    using Item = Pasteboard::Item;
    struct Row {
        const char* name;
        Item served;
        std::optional<QString> text;
    };
    const Row rows[] = {
        {"UTF8_STRING only", Item{{QStringLiteral("UTF8_STRING"), "grüß"}}, QStringLiteral("grüß")},
        {"text/plain only", Item{{this->plain, "grüß"}}, QStringLiteral("grüß")},
        {"Latin-1 STRING only", Item{{QStringLiteral("STRING"), "caf\xe9"}}, QStringLiteral("café")},
        {"UTF8_STRING before STRING", Item{{QStringLiteral("UTF8_STRING"), "new"}, {QStringLiteral("STRING"), "old"}},
         QStringLiteral("new")},
        {"no text", Item{{QStringLiteral("image/png"), "png"}}, std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_TRUE(this->copied({row.served})) << row.name;
        EXPECT_EQ(board.text(), row.text) << row.name;
        EXPECT_EQ(this->run(board.readText()), row.text) << row.name;
        board.write({row.served});
        EXPECT_EQ(board.text(), row.text) << row.name << ", written back by us";
    }
}

TYPED_TEST_P(PasteboardContract, SnapshotHoldsEveryFormatByteForByte)
{
    Pasteboard& board = this->board();
    for (const auto& [name, item] : this->formats()) {
        EXPECT_TRUE(this->copied({item})) << name;
        EXPECT_EQ(this->run(board.readAll()), QList<Pasteboard::Item>{item}) << name;
        EXPECT_EQ(board.snapshot(), QList<Pasteboard::Item>{item}) << name;
        EXPECT_FALSE(board.holdsSecret()) << name;
    }
    // A format the owner refuses has nothing to keep; the rest is kept.
    const Pasteboard::Item text{{this->plain, "kept"}};
    EXPECT_TRUE(this->copied({text, {QStringLiteral("image/png"), QStringLiteral("text/html")}}));
    EXPECT_EQ(this->run(board.readAll()), QList<Pasteboard::Item>{text});
}

TYPED_TEST_P(PasteboardContract, RestoreRoundTripsByteForByteWithTheMarkers)
{
    Pasteboard& board = this->board();
    Pasteboard::Item theirs;
    for (const auto& row : this->formats())
        theirs.insert(row.second);
    ASSERT_TRUE(this->copied({theirs}));
    const auto saved = this->run(board.readAll());
    ASSERT_TRUE(saved);
    ASSERT_EQ(*saved, QList<Pasteboard::Item>{theirs});

    board.clear();
    const Pasteboard::Item restored = this->marked(saved->first());
    board.write({restored});
    for (auto it = restored.begin(); it != restored.end(); ++it)
        EXPECT_EQ(this->driver.readElsewhere(it.key()), it.value()) << it.key().toStdString();
    EXPECT_EQ(board.snapshot(), QList<Pasteboard::Item>{restored});

    // A platform with one item per pasteboard keeps the first of several.
    const Pasteboard::Item second{{this->plain, "second"}};
    board.write({restored, second});
    const auto both = board.snapshot();
    ASSERT_TRUE(both);
    EXPECT_TRUE(both->size() == 1 || both->size() == 2) << both->size();
    EXPECT_EQ(both->value(0), restored);
}

TYPED_TEST_P(PasteboardContract, ChangeCountCountsEachChangeOnce)
{
    Pasteboard& board = this->board();
    const quint64 start = this->count();
    board.write({});
    EXPECT_EQ(this->count(), start) << "writing nothing changes nothing";
    board.setText(QStringLiteral("one"));
    EXPECT_EQ(this->count(), start + 1) << "setText";
    board.clear();
    EXPECT_EQ(this->count(), start + 2) << "clear";
    board.write({Pasteboard::Item{{this->plain, "two"}}});
    EXPECT_EQ(this->count(), start + 3) << "write";
    EXPECT_TRUE(board.offer(QStringLiteral("three"), {}, {}));
    EXPECT_EQ(this->count(), start + 4) << "offer";
    // Another client's read is served only after the system has told us of our own takings.
    EXPECT_EQ(this->driver.readElsewhere(this->plain), "three");
    EXPECT_EQ(this->count(), start + 4) << "our own takings are not counted again as another client's";

    const quint64 ours = this->count();
    ASSERT_TRUE(this->driver.copyElsewhere({Pasteboard::Item{{this->plain, "theirs"}}}));
    EXPECT_TRUE(this->driver.waitFor([&] { return this->count() > ours; })) << "another client's copy";
    const quint64 theirs = this->count();
    board.snapshot();
    this->run(board.readAll());
    board.text();
    this->driver.readElsewhere(this->plain);
    EXPECT_EQ(this->count(), theirs) << "reading changes nothing";
    this->driver.quitElsewhere();
    EXPECT_TRUE(this->driver.waitFor([&] { return this->count() > theirs; })) << "the owner took its content along";
}

TYPED_TEST_P(PasteboardContract, ClearLeavesNothingToRead)
{
    Pasteboard& board = this->board();
    ASSERT_TRUE(this->copied({Pasteboard::Item{{this->plain, "theirs"}}}));
    board.clear();
    EXPECT_EQ(board.snapshot(), QList<Pasteboard::Item>{});
    EXPECT_EQ(board.text(), std::nullopt);
    EXPECT_EQ(this->driver.readElsewhere(this->plain), std::nullopt);
    EXPECT_TRUE(board.ownerResponsive());
}

TYPED_TEST_P(PasteboardContract, OfferIsProducedOnDemandAndToldOnceWhenFetched)
{
    Pasteboard& board = this->board();
    const QString text = QStringLiteral("Übersetzung 👋");
    int fetched = 0;
    bool onMainThread = true;
    const quint64 before = this->count();
    ASSERT_TRUE(board.offer(text, {{this->transient, QByteArray()}, {this->hint, "secret"}}, [&] {
        ++fetched;
        onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
    }));
    EXPECT_EQ(this->count(), before + 1);
    // Neither the markers nor our own snapshot are the paste.
    EXPECT_EQ(this->driver.readElsewhere(this->transient), QByteArray());
    EXPECT_EQ(this->driver.readElsewhere(this->hint), "secret");
    const auto own = board.snapshot();
    ASSERT_TRUE(own);
    EXPECT_EQ(own->value(0).value(this->plain), text.toUtf8());
    EXPECT_TRUE(own->value(0).contains(this->transient));
    EXPECT_EQ(own->value(0).value(this->hint), "secret");
    EXPECT_FALSE(board.holdsSecret()) << "our own offer";
    QCoreApplication::processEvents();
    EXPECT_EQ(fetched, 0);

    EXPECT_EQ(this->driver.readElsewhere(this->plain), text.toUtf8());
    EXPECT_TRUE(this->driver.waitFor([&] { return fetched == 1; }));
    EXPECT_EQ(this->driver.readElsewhere(this->plain), text.toUtf8());
    QCoreApplication::processEvents();
    EXPECT_EQ(fetched, 1) << "told once";
    EXPECT_TRUE(onMainThread);

    // An offer replaced by our own write, or by another client's copy, is never told.
    int stale = 0;
    ASSERT_TRUE(board.offer(QStringLiteral("first"), {}, [&] { ++stale; }));
    board.write({Pasteboard::Item{{this->plain, "restored"}}});
    EXPECT_EQ(this->driver.readElsewhere(this->plain), "restored");
    ASSERT_TRUE(board.offer(QStringLiteral("second"), {}, [&] { ++stale; }));
    ASSERT_TRUE(this->driver.copyElsewhere({Pasteboard::Item{{this->plain, "theirs"}}}));
    EXPECT_EQ(this->driver.readElsewhere(this->plain), "theirs");
    QCoreApplication::processEvents();
    EXPECT_EQ(stale, 0);
}

TYPED_TEST_P(PasteboardContract, SecretIsAPasswordManagersMarkNeverOurOwn)
{
    Pasteboard& board = this->board();
    struct Row {
        const char* name;
        std::optional<QByteArray> mark;
        bool concealed;
        bool secret;
    };
    const Row rows[] = {
        {"marked secret", QByteArrayLiteral("secret"), false, true},
        {"marked secret with a line end", QByteArrayLiteral("secret\n"), false, true},
        {"marked otherwise", QByteArrayLiteral("public"), false, false},
        {"unmarked", std::nullopt, false, false},
        {"concealed", std::nullopt, true, true},
    };
    for (const Row& row : rows) {
        Pasteboard::Item item{{this->plain, "pw"}};
        if (row.mark)
            item.insert(this->hint, *row.mark);
        if (row.concealed)
            item.insert(QStringLiteral("application/x-nspasteboard-concealed-type"), "secret");
        EXPECT_TRUE(this->copied({item})) << row.name;
        EXPECT_TRUE(this->run(board.readAll())) << row.name;
        EXPECT_EQ(board.holdsSecret(), row.secret) << row.name;
        // What a copy yields is checked too; a secret's text is not even read.
        EXPECT_EQ(this->run(board.readText()), row.secret ? std::nullopt : std::optional<QString>(QStringLiteral("pw")))
            << row.name;
        EXPECT_EQ(board.holdsSecret(), row.secret) << row.name << ", by its text";
    }
    // Our restores carry the mark for the clipboard managers' sake.
    const Pasteboard::Item restored = this->marked({{this->plain, "mine"}});
    board.write({restored});
    EXPECT_TRUE(this->run(board.readAll()));
    EXPECT_FALSE(board.holdsSecret()) << "our own restore";
    EXPECT_EQ(this->run(board.readText()), QStringLiteral("mine")) << "our own restore";
    EXPECT_FALSE(board.holdsSecret()) << "our own restore, by its text";
    // A clipboard manager serving it back after we are gone holds it byte for byte.
    EXPECT_TRUE(this->copied({restored}));
    EXPECT_TRUE(this->run(board.readAll()));
    EXPECT_FALSE(board.holdsSecret()) << "our restore, served back by another client";
}

TYPED_TEST_P(PasteboardContract, OwnerResponsiveWithoutOwnerOrWithALiveOne)
{
    Pasteboard& board = this->board();
    ASSERT_TRUE(this->copied({Pasteboard::Item{{this->plain, "theirs"}}}));
    EXPECT_TRUE(board.ownerResponsive()) << "a live owner";
    const quint64 before = this->count();
    this->driver.quitElsewhere();
    ASSERT_TRUE(this->driver.waitFor([&] { return this->count() != before; }));
    EXPECT_TRUE(board.ownerResponsive()) << "no owner";
    EXPECT_EQ(this->run(board.readAll()), QList<Pasteboard::Item>{});
    EXPECT_EQ(board.text(), std::nullopt);
    board.setText(QStringLiteral("mine"));
    EXPECT_TRUE(board.ownerResponsive()) << "our own";
}

TYPED_TEST_P(PasteboardContract, FailuresAnswerAbsentOrFalse)
{
    Pasteboard& board = this->board();
    const Pasteboard::Item item{{this->plain, "stuck"}, {QStringLiteral("image/png"), "png"}};

    // One format never answered: the snapshot cannot be whole.
    EXPECT_TRUE(this->copied({item, {}, QStringLiteral("image/png")}));
    EXPECT_EQ(this->run(board.readAll()), std::nullopt) << "one silent format";

    // An owner that answers nothing.
    EXPECT_TRUE(this->copied({item, {}, {}, true}));
    EXPECT_FALSE(board.ownerResponsive()) << "hung owner";
    EXPECT_EQ(this->run(board.readAll()), std::nullopt) << "hung owner";
    EXPECT_EQ(board.text(), std::nullopt) << "hung owner";
    // Taking the pasteboard over needs no answer from it.
    board.setText(QStringLiteral("back"));
    EXPECT_TRUE(board.ownerResponsive()) << "ours again";
    EXPECT_EQ(board.text(), QStringLiteral("back"));

    // Nothing to talk to: every read absent, and an offer that could not take it changed nothing.
    const std::unique_ptr<Pasteboard> lost = this->driver.unreachable();
    const quint64 before = lost->changeCount();
    bool fetched = false;
    EXPECT_FALSE(lost->offer(QStringLiteral("x"), {}, [&] { fetched = true; })) << "unreachable";
    EXPECT_EQ(lost->changeCount(), before) << "unreachable";
    EXPECT_FALSE(lost->ownerResponsive()) << "unreachable";
    EXPECT_EQ(this->run(lost->readAll()), std::nullopt) << "unreachable";
    EXPECT_EQ(lost->snapshot(), std::nullopt) << "unreachable";
    EXPECT_EQ(lost->text(), std::nullopt) << "unreachable";
    EXPECT_EQ(this->run(lost->readText()), std::nullopt) << "unreachable";
    QCoreApplication::processEvents();
    EXPECT_FALSE(fetched);
}

TYPED_TEST_P(PasteboardContract, ClipboardManagersHearEachPause)
{
    Pasteboard& board = this->board();
    const int before = this->driver.pausesHeard();
    board.pauseManagers();
    EXPECT_TRUE(this->driver.waitFor([&] { return this->driver.pausesHeard() == before + 1; }));
    board.pauseManagers();
    EXPECT_TRUE(this->driver.waitFor([&] { return this->driver.pausesHeard() == before + 2; }));
}

REGISTER_TYPED_TEST_SUITE_P(PasteboardContract, TextWrittenIsReadBackByUsAndOthers, TextIsReadInTheFormatsApplicationsOffer,
                            SnapshotHoldsEveryFormatByteForByte, RestoreRoundTripsByteForByteWithTheMarkers,
                            ChangeCountCountsEachChangeOnce, ClearLeavesNothingToRead,
                            OfferIsProducedOnDemandAndToldOnceWhenFetched, SecretIsAPasswordManagersMarkNeverOurOwn,
                            OwnerResponsiveWithoutOwnerOrWithALiveOne, FailuresAnswerAbsentOrFalse,
                            ClipboardManagersHearEachPause);

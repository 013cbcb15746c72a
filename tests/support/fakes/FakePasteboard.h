#pragma once

#include "platform/Pasteboard.h"

#include <QStringList>
#include <utility>

// An in-memory clipboard that counts changes, held to the X11 provider by the contract suite in
// tests/contracts/pasteboard. `events` records the order of what was done to it ("pause",
// "snapshot", "clear", "write", "offer"). copyFromApp() stands for another application taking the
// clipboard, readBy() for one reading a format of it (a paste target reading the offered text).
class FakePasteboard final : public Pasteboard {
public:
    void setText(const QString& text) override { change({Item{{plain(), text.toUtf8()}}}, true); }
    quint64 changeCount() override { return changes; }
    std::optional<QList<Item>> snapshot() override
    {
        events << QStringLiteral("snapshot");
        secret = false;
        if (!responsive)
            return std::nullopt;
        secret = markedSecret();
        return items;
    }
    bool ownerResponsive() override { return responsive; }
    bool holdsSecret() override { return secret; }
    void clear() override
    {
        events << QStringLiteral("clear");
        change({}, true);
    }
    void write(const QList<Item>& content) override
    {
        if (content.isEmpty())
            return;
        events << QStringLiteral("write");
        written = content;
        change(content, true);
    }
    // The text formats in the order the X11 provider reads them; STRING is Latin-1.
    std::optional<QString> text() override
    {
        if (!responsive)
            return std::nullopt;
        return plainText();
    }
    // Like the X11 provider, a text marked secret is not read.
    QCoro::Task<std::optional<QString>> readText() override
    {
        secret = responsive && markedSecret();
        formats.clear();
        if (!responsive || secret)
            co_return std::nullopt;
        for (const Item& item : items)
            formats << item.keys();
        co_return plainText();
    }
    QStringList readTextFormats() override { return formats; }
    std::optional<QString> plainText() const
    {
        for (const Item& item : items)
            for (const QString& f : {QStringLiteral("UTF8_STRING"), QStringLiteral("text/plain;charset=utf-8"), plain(),
                                     QStringLiteral("STRING")})
                if (item.contains(f))
                    return f == QStringLiteral("STRING") ? QString::fromLatin1(item.value(f)) : QString::fromUtf8(item.value(f));
        return std::nullopt;
    }
    bool offer(const QString& text, const Item& extra, std::function<void()> fetched) override
    {
        if (refuseOffer)
            return false;
        events << QStringLiteral("offer");
        Item item = extra;
        item.insert(plain(), text.toUtf8());
        change({item}, true);
        onFetch = std::move(fetched);
        return true;
    }
    std::optional<QString> activeSelection() override { return primary; }
    void pauseManagers() override
    {
        events << QStringLiteral("pause");
        ++pauses;
    }

    void copyFromApp(const QList<Item>& content) { change(content, false); }
    // Another application reads `format`; reading the offered text is what `fetched` waits for,
    // and it is told once.
    std::optional<QByteArray> readBy(const QString& format)
    {
        if (!responsive || items.isEmpty() || !items.first().contains(format))
            return std::nullopt;
        if (format == plain())
            if (const auto fetched = std::exchange(onFetch, nullptr))
                fetched();
        return items.first().value(format);
    }

    QList<Item> items;
    bool responsive = true;
    bool refuseOffer = false;
    std::optional<QString> primary;
    int pauses = 0;
    QStringList events;

private:
    static QString plain() { return QStringLiteral("text/plain"); }
    // Our own content is not a password manager's, also when a clipboard manager serves it back.
    bool markedSecret() const
    {
        bool marked = false;
        for (const Item& item : items)
            marked = marked || (!ours && !written.contains(item) &&
                                (item.value(QStringLiteral("x-kde-passwordManagerHint")).trimmed() == "secret" ||
                                 item.contains(QStringLiteral("application/x-nspasteboard-concealed-type"))));
        return marked;
    }
    void change(QList<Item> content, bool byUs)
    {
        // A pasteboard holds no item without a format.
        content.removeIf([](const Item& item) { return item.isEmpty(); });
        items = std::move(content);
        ++changes;
        ours = byUs;
        // We answer for what we put there.
        responsive = responsive || byUs;
        // Whatever replaces an offer ends its wait for a reader.
        onFetch = nullptr;
    }

    quint64 changes = 0;
    bool ours = false;
    bool secret = false;
    QStringList formats; // what the last readText() saw offered
    QList<Item> written;
    std::function<void()> onFetch;
};

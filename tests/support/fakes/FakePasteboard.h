#pragma once

#include "platform/Pasteboard.h"

#include <QStringList>

// An in-memory clipboard that counts changes. `events` records the order of what was done to it
// ("pause", "snapshot", "clear", "write", "offer"). copyFromApp() stands for another application
// taking the clipboard.
class FakePasteboard final : public Pasteboard {
public:
    void setText(const QString& text) override
    {
        items = {Item{{QStringLiteral("text/plain"), text.toUtf8()}}};
        touch(true);
    }
    quint64 changeCount() override { return changes; }
    std::optional<QList<Item>> snapshot() override
    {
        events << QStringLiteral("snapshot");
        if (!responsive)
            return std::nullopt;
        return items;
    }
    bool ownerResponsive() override { return responsive; }
    bool holdsSecret() override
    {
        if (ours)
            return false;
        for (const Item& item : items)
            if (item.value(QStringLiteral("x-kde-passwordManagerHint")) == "secret")
                return true;
        return false;
    }
    void clear() override
    {
        events << QStringLiteral("clear");
        items.clear();
        touch(true);
    }
    void write(const QList<Item>& written) override
    {
        events << QStringLiteral("write");
        items = written;
        touch(true);
    }
    std::optional<QString> text() override
    {
        for (const Item& item : items)
            if (item.contains(QStringLiteral("text/plain")))
                return QString::fromUtf8(item.value(QStringLiteral("text/plain")));
        return std::nullopt;
    }
    bool offer(const QString& text, const Item& extra, std::function<void()> fetched) override
    {
        if (refuseOffer)
            return false;
        events << QStringLiteral("offer");
        Item item = extra;
        item.insert(QStringLiteral("text/plain"), text.toUtf8());
        items = {item};
        onFetch = std::move(fetched);
        touch(true);
        return true;
    }
    std::optional<QString> activeSelection() override { return primary; }
    void pauseManagers() override
    {
        events << QStringLiteral("pause");
        ++pauses;
    }

    void copyFromApp(const QList<Item>& content)
    {
        items = content;
        touch(false);
    }
    // The paste target reads the offered text.
    void fetch()
    {
        if (onFetch)
            onFetch();
    }

    QList<Item> items;
    quint64 changes = 0;
    bool responsive = true;
    bool refuseOffer = false;
    bool ours = false;
    std::optional<QString> primary;
    int pauses = 0;
    QStringList events;
    std::function<void()> onFetch;

private:
    void touch(bool byUs)
    {
        ++changes;
        ours = byUs;
    }
};

#pragma once

#include "platform/Pasteboard.h"
#include "platform/linux/X11SelectionReader.h"

#include <QObject>

// The CLIPBOARD through QClipboard, with the reads that could block (owner check, PRIMARY) done
// on a raw connection with short deadlines. The change count counts other clients' ownership
// changes (XFixes) and our own writes. Main thread only.
class QtPasteboard final : public QObject, public Pasteboard {
    Q_OBJECT
public:
    QtPasteboard();

    void setText(const QString& text) override;
    quint64 changeCount() override { return reader.foreignClipboardChanges() + ownWrites; }
    std::optional<QList<Item>> snapshot() override;
    bool ownerResponsive() override;
    bool holdsSecret() override;
    void clear() override;
    void write(const QList<Item>& items) override;
    std::optional<QString> text() override;
    bool offer(const QString& text, const Item& extra, std::function<void()> fetched) override;
    std::optional<QString> activeSelection() override;
    void pauseManagers() override;

    // Qt's meta formats, never saved as data.
    static bool isMetaFormat(const QString& format);

private:
    X11SelectionReader reader;
    quint64 ownWrites = 0;
};

#pragma once

#include "platform/Pasteboard.h"
#include "platform/linux/X11Clipboard.h"

#include <QObject>

// The CLIPBOARD over raw XCB (X11Clipboard): read on a thread of its own with deadlines, served
// back byte for byte, handed to the clipboard manager after each restore. PRIMARY is read by the
// same engine with a short deadline. The change count counts other clients' ownership changes
// (XFixes) and our own takings. Main thread only.
class X11Pasteboard final : public QObject, public Pasteboard {
    Q_OBJECT
public:
    X11Pasteboard();

    void setText(const QString& text) override;
    quint64 changeCount() override { return clipboard.foreignChanges() + ownWrites; }
    std::optional<QList<Item>> snapshot() override;
    QCoro::Task<std::optional<QList<Item>>> readAll() override;
    bool ownerResponsive() override;
    bool holdsSecret() override;
    void clear() override;
    void write(const QList<Item>& items) override;
    std::optional<QString> text() override;
    QCoro::Task<std::optional<QString>> readText() override;
    QStringList readTextFormats() override { return lastFormats; }
    bool offer(const QString& text, const Item& extra, std::function<void()> fetched) override;
    std::optional<QString> activeSelection() override;
    void pauseManagers() override;

    // Gives what this program holds on CLIPBOARD to the clipboard manager, waiting at most
    // `timeoutMs` for it (at quit: nothing would serve it afterwards). False without a manager.
    bool handOverToManager(int timeoutMs);

private:
    std::optional<QList<Item>> take(const std::optional<X11Clipboard::Snapshot>& snapshot);

    X11Clipboard clipboard;
    quint64 ownWrites = 0;
    // The last snapshot came from another client and was marked secret.
    bool lastSecret = false;
    QStringList lastFormats;
    // What the last restore put back, markers included.
    Item written;
};

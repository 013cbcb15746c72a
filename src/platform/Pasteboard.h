#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// The general pasteboard (on X11 the CLIPBOARD selection). Main thread only.
class Pasteboard {
public:
    // One item's formats (MIME types or selection target names) with their bytes.
    using Item = QMap<QString, QByteArray>;

    virtual ~Pasteboard() = default;

    // Only setText is required. The rest serves the copy fallback; the defaults describe a pasteboard
    // that cannot be snapshot, on which the fallback never presses a key.

    // Clears the pasteboard and puts `text` on it as plain text.
    virtual void setText(const QString& text) = 0;

    // Counts changes of the pasteboard's content, ours and everyone else's: each setText, clear,
    // write and taken offer of ours once, at the call; reads change nothing.
    virtual quint64 changeCount() { return 0; }

    // Every item with every format and its bytes, without the system's meta formats. Absent when
    // it cannot be read whole (the owner does not answer one format within its deadline, a format
    // is too large); a format the owner refuses is left out. Blocks while it reads: use readAll().
    virtual std::optional<QList<Item>> snapshot() { return std::nullopt; }
    // The same snapshot, read without holding up the caller's event loop (the result comes back on
    // the main thread). The default checks ownerResponsive() and then takes snapshot().
    virtual QCoro::Task<std::optional<QList<Item>>> readAll();
    // The owner answers within a short deadline (also true when the pasteboard has no owner).
    virtual bool ownerResponsive() { return false; }
    // The content is marked secret by a password manager (x-kde-passwordManagerHint "secret", or
    // application/x-nspasteboard-concealed-type), asked right after a snapshot or a readText().
    // Never for what this program wrote, also when another client (a clipboard manager) serves it back.
    virtual bool holdsSecret() { return false; }

    virtual void clear() {}
    // Replaces the content with these items, byte for byte under their own names (a platform with
    // one item per pasteboard keeps the first), and has the desktop's clipboard manager, if any,
    // take a copy, so the content outlives this process. No items: nothing happens.
    virtual void write(const QList<Item>& /*items*/) {}
    // The plain text on the pasteboard, absent when there is none.
    virtual std::optional<QString> text() { return std::nullopt; }
    // The same text, read without holding up the caller's event loop; the default takes text().
    // Text marked secret is not read at all: absent, and holdsSecret() then says why.
    virtual QCoro::Task<std::optional<QString>> readText();
    // The format names the owner offered at the last readText(); empty when it listed none, or
    // for what this program serves.
    virtual QStringList readTextFormats() { return {}; }

    // Offers `text` as plain text plus `extra` formats; the text is produced only when a reader asks
    // for it, and `fetched` is called (on the main thread) the first time that happens. False when
    // the pasteboard could not be taken (a paste chord would then paste the old content).
    virtual bool offer(const QString& /*text*/, const Item& /*extra*/, std::function<void()> /*fetched*/) { return false; }

    // The selected text of the frontmost window without any key press (X11: PRIMARY, only when its
    // owner belongs to the frontmost window's client). Absent otherwise.
    virtual std::optional<QString> activeSelection() { return std::nullopt; }

    // Tells clipboard managers to ignore the next change (session-bus signal com.fenlark.clipboard.pause).
    virtual void pauseManagers() {}
};

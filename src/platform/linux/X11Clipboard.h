#pragma once

#include <QByteArray>
#include <QFuture>
#include <QMap>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

// The X selections over raw XCB, on a connection and a thread of its own: reading every target of
// CLIPBOARD or PRIMARY with a deadline while the GUI thread runs on, and owning CLIPBOARD, serving
// what this program puts there byte for byte under each target's own name and type (UTF-16
// markup, a trailing NUL, raw non-ASCII URIs and large images over INCR included), which Qt's
// MIME conversions cannot. It also hands its content to the desktop's clipboard manager
// (CLIPBOARD_MANAGER, SAVE_TARGETS), so the user's data outlives this process. Every public call
// is made on the GUI thread; callbacks come back there. Failures (an owner that does not answer,
// an X error) are told in the logging category quillbay.x11.clipboard.
class X11Clipboard {
public:
    // Target name → bytes.
    using Content = QMap<QString, QByteArray>;

    struct Snapshot {
        Content content;
        // Read from another client (not this program's own content).
        bool foreign = false;
    };

    // Which selection a read is of. Only CLIPBOARD is ever owned here.
    enum class Selection { clipboard, primary };

    // ownClientBase: any resource id of this program's GUI connection, whose selections count as ours.
    explicit X11Clipboard(unsigned ownClientBase);
    ~X11Clipboard();
    X11Clipboard(const X11Clipboard&) = delete;
    X11Clipboard& operator=(const X11Clipboard&) = delete;

    // Every target but the meta ones, read on the clipboard thread. Ends with nothing when any
    // target does not answer within its deadline, grows past the size cap, or the server is gone;
    // a target the owner refuses is left out. An unowned clipboard gives empty content.
    QFuture<std::optional<Snapshot>> snapshot(Selection selection = Selection::clipboard);
    // The owner answers TARGETS within `timeoutMs` (true when nobody owns the selection). Blocks.
    bool ownerAnswers(Selection selection, int timeoutMs);
    // The plain text of the selection, read on the clipboard thread (each target within its deadline).
    QFuture<std::optional<QString>> text(Selection selection = Selection::clipboard);
    // The same text, unless another client's content is marked secret by a password manager
    // (x-kde-passwordManagerHint "secret", or application/x-nspasteboard-concealed-type listed):
    // that text is never read, and the result says it was marked.
    struct MarkedText {
        std::optional<QString> text;
        bool secret = false;
        QStringList formats; // the owner's targets, as it listed them
    };
    QFuture<MarkedText> markedText(Selection selection = Selection::clipboard);
    // The plain text of the selection when its owner window belongs to the X client of the front
    // (active) window, its owner answering within `timeoutMs`; absent otherwise. Blocks for
    // about that long at most.
    std::optional<QString> frontClientText(Selection selection, int timeoutMs);

    // Takes CLIPBOARD and serves exactly these bytes (a taking the server refuses is retried once
    // with a fresh time stamp). False when the server did not give it to us.
    bool own(const Content& content);
    // Takes CLIPBOARD offering `text` in the usual text targets, after the calls made before it,
    // without waiting.
    void ownText(const QString& text);
    // Takes CLIPBOARD offering `text` in the usual text targets plus `extra`; the text is encoded
    // only when a reader asks for it, and `fetched` runs once, on the GUI thread, when the first
    // reader other than a clipboard manager does.
    bool offer(const QString& text, const Content& extra, std::function<void()> fetched);

    // Asks the clipboard manager to take a copy of what this program serves, and returns at once.
    void handOver();
    // The same, waiting up to `timeoutMs` for the manager to say it has taken everything (for the
    // end of the process). False without a manager, when the clipboard is not ours, or on time-out.
    bool handOverAndWait(int timeoutMs);

    // Ownership changes of CLIPBOARD by other clients since start.
    quint64 foreignChanges() const;

private:
    class Engine;
    template <typename R>
    QFuture<R> onThread(std::function<R()> job);
    std::unique_ptr<Engine> engine;
};

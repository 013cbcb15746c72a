#include "platform/linux/X11Pasteboard.h"

#include "platform/MainThread.h"
#include "platform/linux/Diagnostics.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QCoro/QCoroFuture>
#include <xcb/xcb.h>

QUILLBAY_LOGGING_CATEGORY(lcPasteboard, "quillbay.x11.clipboard")

namespace {

// A live owner answers TARGETS in well under a millisecond; a hung one never does.
constexpr int ownerDeadlineMs = 300;
constexpr int primaryDeadlineMs = 300;

unsigned qtClientBase()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 && x11->connection() ? xcb_get_setup(x11->connection())->resource_id_base : 0;
}

}

X11Pasteboard::X11Pasteboard() : clipboard(qtClientBase()) {}

void X11Pasteboard::setText(const QString& text)
{
    assertMainThread();
    clipboard.ownText(text);
    ++ownWrites;
    // What the user copied must outlive this process too.
    clipboard.handOver();
}

bool X11Pasteboard::ownerResponsive()
{
    assertMainThread();
    return clipboard.ownerAnswers(X11Clipboard::Selection::clipboard, ownerDeadlineMs);
}

std::optional<QList<Pasteboard::Item>> X11Pasteboard::take(const std::optional<X11Clipboard::Snapshot>& snapshot)
{
    lastSecret = false;
    if (!snapshot)
        return std::nullopt;
    static const QString hint = QStringLiteral("x-kde-passwordManagerHint");
    static const QString concealed = QStringLiteral("application/x-nspasteboard-concealed-type");
    // Our own restores carry the marker for the managers' sake; they are not a password manager's,
    // also when a clipboard manager serves them back after the hand-over.
    lastSecret = snapshot->foreign && snapshot->content != written &&
                 (snapshot->content.value(hint).trimmed() == "secret" || snapshot->content.contains(concealed));
    if (snapshot->content.isEmpty())
        return QList<Item>{};
    return QList<Item>{snapshot->content};
}

std::optional<QList<Pasteboard::Item>> X11Pasteboard::snapshot()
{
    assertMainThread();
    QFuture<std::optional<X11Clipboard::Snapshot>> future = clipboard.snapshot();
    future.waitForFinished();
    return take(future.resultCount() > 0 ? future.result() : std::nullopt);
}

QCoro::Task<std::optional<QList<Pasteboard::Item>>> X11Pasteboard::readAll()
{
    assertMainThread();
    const std::optional<X11Clipboard::Snapshot> snapshot = co_await clipboard.snapshot();
    co_return take(snapshot);
}

bool X11Pasteboard::holdsSecret()
{
    assertMainThread();
    return lastSecret;
}

void X11Pasteboard::clear()
{
    assertMainThread();
    // Owned empty rather than given up: a clipboard manager would fill an unowned clipboard at once.
    clipboard.own({});
    ++ownWrites;
}

void X11Pasteboard::write(const QList<Item>& items)
{
    assertMainThread();
    if (items.isEmpty())
        return;
    clipboard.own(items.first());
    written = items.first();
    ++ownWrites;
    // Served by this process alone, the content would go with it.
    clipboard.handOver();
}

std::optional<QString> X11Pasteboard::text()
{
    assertMainThread();
    QFuture<std::optional<QString>> future = clipboard.text();
    future.waitForFinished();
    return future.resultCount() > 0 ? future.result() : std::nullopt;
}

QCoro::Task<std::optional<QString>> X11Pasteboard::readText()
{
    assertMainThread();
    const X11Clipboard::MarkedText read = co_await clipboard.markedText();
    lastSecret = read.secret;
    lastFormats = read.formats;
    co_return read.text;
}

bool X11Pasteboard::offer(const QString& text, const Item& extra, std::function<void()> fetched)
{
    assertMainThread();
    const bool taken = clipboard.offer(text, extra, std::move(fetched));
    // Not taken, nothing changed: the content stays the previous owner's.
    if (taken)
        ++ownWrites;
    return taken;
}

std::optional<QString> X11Pasteboard::activeSelection()
{
    assertMainThread();
    return clipboard.frontClientText(X11Clipboard::Selection::primary, primaryDeadlineMs);
}

void X11Pasteboard::pauseManagers()
{
    assertMainThread();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.send(QDBusMessage::createSignal(QStringLiteral("/com/fenlark/clipboard"), QStringLiteral("com.fenlark.clipboard"),
                                             QStringLiteral("pause"))))
        qCWarning(lcPasteboard) << "asking clipboard managers to pause failed:" << bus.lastError().name() << bus.lastError().message();
}

bool X11Pasteboard::handOverToManager(int timeoutMs)
{
    assertMainThread();
    return clipboard.handOverAndWait(timeoutMs);
}

#include "platform/linux/QtPasteboard.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <xcb/xcb.h>

namespace {

// A live owner answers TARGETS in well under a millisecond; a hung one never does.
constexpr int ownerDeadlineMs = 300;
constexpr int primaryDeadlineMs = 300;
// Above this a format is not kept in memory; the snapshot then fails as a whole.
constexpr qsizetype formatCap = 64 * 1024 * 1024;

// The offered text is produced when a reader asks for it; the first ask is reported.
class DeferredText final : public QMimeData {
public:
    DeferredText(QString text, Pasteboard::Item extra, std::function<void()> fetched)
        : text(std::move(text)), extra(std::move(extra)), fetched(std::move(fetched))
    {
    }
    QStringList formats() const override { return QStringList{QStringLiteral("text/plain")} + extra.keys(); }
    bool hasFormat(const QString& mime) const override { return formats().contains(mime); }

protected:
    QVariant retrieveData(const QString& mime, QMetaType) const override
    {
        if (extra.contains(mime))
            return extra.value(mime);
        if (!mime.startsWith(QStringLiteral("text/plain")))
            return {};
        if (fetched) {
            // Called from inside Qt's selection request handling: report on a later turn.
            QTimer::singleShot(0, qApp, fetched);
            fetched = nullptr;
        }
        return text;
    }

private:
    QString text;
    Pasteboard::Item extra;
    mutable std::function<void()> fetched;
};

unsigned qtClientBase()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 && x11->connection() ? xcb_get_setup(x11->connection())->resource_id_base : 0;
}

}

QtPasteboard::QtPasteboard() : reader(qtClientBase()) {}

bool QtPasteboard::isMetaFormat(const QString& format)
{
    static const QStringList names{QStringLiteral("TARGETS"), QStringLiteral("TIMESTAMP"), QStringLiteral("MULTIPLE"),
                                   QStringLiteral("SAVE_TARGETS"), QStringLiteral("DELETE"),
                                   QStringLiteral("application/x-qt-image")};
    return names.contains(format) || format.startsWith(QStringLiteral("INSERT_")) || format.startsWith(QStringLiteral("_QT_"));
}

void QtPasteboard::setText(const QString& text)
{
    QGuiApplication::clipboard()->setText(text);
    ++ownWrites;
}

bool QtPasteboard::ownerResponsive()
{
    if (reader.clipboardIsOurs())
        return true;
    return reader.ownerAnswers("CLIPBOARD", ownerDeadlineMs);
}

std::optional<QList<Pasteboard::Item>> QtPasteboard::snapshot()
{
    if (!ownerResponsive())
        return std::nullopt;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data)
        return QList<Item>{};
    Item item;
    for (const QString& format : data->formats()) {
        if (isMetaFormat(format))
            continue;
        const QByteArray bytes = data->data(format);
        if (bytes.size() > formatCap)
            return std::nullopt;
        item.insert(format, bytes);
    }
    if (item.isEmpty())
        return QList<Item>{};
    return QList<Item>{item};
}

bool QtPasteboard::holdsSecret()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Our own restores carry the marker for the managers' sake; they are not a password manager's.
    if (reader.clipboardIsOurs())
        return false;
    const QMimeData* data = clipboard->mimeData();
    static const QString hint = QStringLiteral("x-kde-passwordManagerHint");
    return data && data->formats().contains(hint) && data->data(hint).trimmed() == "secret";
}

void QtPasteboard::clear()
{
    QGuiApplication::clipboard()->clear();
    ++ownWrites;
}

void QtPasteboard::write(const QList<Item>& items)
{
    if (items.isEmpty())
        return;
    auto* data = new QMimeData;
    for (auto it = items.first().begin(); it != items.first().end(); ++it)
        data->setData(it.key(), it.value());
    QGuiApplication::clipboard()->setMimeData(data);
    ++ownWrites;
}

std::optional<QString> QtPasteboard::text()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasText())
        return std::nullopt;
    return data->text();
}

bool QtPasteboard::offer(const QString& text, const Item& extra, std::function<void()> fetched)
{
    QGuiApplication::clipboard()->setMimeData(new DeferredText(text, extra, std::move(fetched)));
    ++ownWrites;
    // WORKAROUND: Qt stamps the ownership with the last event time it has seen; when that is older
    // than the current owner's, the server refuses and Qt only prints a warning.
    return reader.clipboardIsOurs();
}

std::optional<QString> QtPasteboard::activeSelection()
{
    return reader.primaryOfActiveWindow(primaryDeadlineMs);
}

void QtPasteboard::pauseManagers()
{
    QDBusConnection::sessionBus().send(QDBusMessage::createSignal(
        QStringLiteral("/com/fenlark/clipboard"), QStringLiteral("com.fenlark.clipboard"), QStringLiteral("pause")));
}

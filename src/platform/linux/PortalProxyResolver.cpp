/*
 * Asks the portal over D-Bus which proxies apply to a URL, in a coroutine that suspends until the
 * reply or the timeout instead of blocking the thread. A missing bus and an error reply both end
 * in nullopt, while a successful reply is passed on unchanged, even an empty list.
 */
#include "platform/linux/PortalProxyResolver.h"

#include "platform/linux/Diagnostics.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QCoro/QCoroSignal>

#include <memory>

using namespace Qt::Literals::StringLiterals;

QUILLBAY_LOGGING_CATEGORY(lcProxy, "quillbay.proxy")

PortalProxyResolver::PortalProxyResolver(QString service) : service_(std::move(service)) {}

QCoro::Task<std::optional<QStringList>> PortalProxyResolver::lookup(QUrl url)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        qCDebug(lcProxy) << "no session bus:" << bus.lastError().name();
        co_return std::nullopt;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service_, u"/org/freedesktop/portal/desktop"_s,
                                                       u"org.freedesktop.portal.ProxyResolver"_s, u"Lookup"_s);
    // Only where the request goes: never its path or query.
    call << url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
    // Not activated for us: a portal that is not running is not waited for.
    call.setAutoStartService(false);
    // Owned by the coroutine frame, so the watcher outlasts the suspension and is freed on each
    // way out.
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(call, 1000));
    // Awaited only while pending: a finished signal that has already gone out would not resume the
    // coroutine.
    if (!watcher->isFinished())
        co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    const QDBusPendingReply<QStringList> reply = *watcher;
    if (reply.isError()) {
        qCDebug(lcProxy) << "no answer from" << service_ << ":" << reply.error().name() << reply.error().message();
        co_return std::nullopt;
    }
    co_return reply.value();
}

#pragma once

#include "platform/ProxyResolver.h"

#include <QString>

// The desktop portal's ProxyResolver (org.freedesktop.portal.ProxyResolver.Lookup) on the
// session bus: the proxies GNOME, KDE and the others configure, with their exceptions applied.
// An answer is awaited for at most a second; no bus, no portal or an error gives no answer.
class PortalProxyResolver final : public ProxyResolver {
public:
    // `service`: the portal's bus name (tests name a stand-in of their own).
    explicit PortalProxyResolver(QString service = QStringLiteral("org.freedesktop.portal.Desktop"));

    QCoro::Task<std::optional<QStringList>> lookup(QUrl url) override;

private:
    QString service_;
};

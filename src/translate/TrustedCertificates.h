#pragma once

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QSslCertificate>
#include <QString>

// The certificates a request trusts when the setting "caFile" names a PEM file with any: the
// system's and the file's (Qt's own default would load the system's only while no certificate
// has been added). Kept from one request to the next, read again when the file changes.
// Safe on any thread: the first read may be made ahead on the pool.
class TrustedCertificates {
public:
    // Empty when the file is absent, unreadable or holds none: Qt's default applies.
    QList<QSslCertificate> forFile(const QString& path);

private:
    QMutex mutex_;
    QString path_;
    qint64 size_ = -1;
    QDateTime modified_;
    QList<QSslCertificate> certificates_;
};

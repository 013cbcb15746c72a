#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QSslCertificate>
#include <QString>

// The certificates a request trusts when the setting "caFile" names a PEM file with any: the
// system's and the file's (trusting the file alone would make the public endpoints untrusted).
// Kept from one request to the next, read again when the file changes.
// Safe on any thread: the first read may be made ahead on the pool.
class TrustedCertificates {
public:
    // Empty when the file is absent, unreadable or holds none: the system's apply.
    QList<QSslCertificate> forFile(const QString& path);
    // The same as one PEM text, for the transport.
    QByteArray pemForFile(const QString& path);

private:
    void refresh(const QString& path);

    QMutex mutex_;
    QString path_;
    qint64 size_ = -1;
    QDateTime modified_;
    QList<QSslCertificate> certificates_;
    QByteArray pem_;
};

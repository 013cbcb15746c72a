#pragma once

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QSslCertificate>
#include <QString>

// The certificates a request trusts when the setting "caFile" names a PEM file with any: the
// system's and the file's (trusting the file alone would make the public endpoints untrusted).
// The file is kept from one request to the next and read again when it changes.
// Safe on any thread: the first read may be made ahead on the pool.
class TrustedCertificates {
public:
    // Empty when the file is absent, unreadable or holds none: the system's apply.
    QList<QSslCertificate> forFile(const QString& path);
    // Whether the file holds a certificate, so that the transport trusts it beside the system's.
    // Reads only the file: the system's roots are looked up by the TLS library when a
    // certificate names one, not parsed before every connection.
    bool holdsCertificates(const QString& path);

private:
    void refresh(const QString& path);

    QMutex mutex_;
    QString path_;
    qint64 size_ = -1;
    QDateTime modified_;
    QList<QSslCertificate> fromFile_;
    QList<QSslCertificate> system_;
};

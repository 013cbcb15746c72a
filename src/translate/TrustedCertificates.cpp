#include "translate/TrustedCertificates.h"

#include <QFileInfo>
#include <QSslConfiguration>

void TrustedCertificates::refresh(const QString& path)
{
    // Reading and parsing the file took about a millisecond before every request went out.
    const QFileInfo info(path);
    const qint64 size = path.isEmpty() || !info.exists() ? -1 : info.size();
    const QDateTime modified = size < 0 ? QDateTime() : info.lastModified();
    if (path == path_ && size == size_ && modified == modified_)
        return;
    path_ = path;
    size_ = size;
    modified_ = modified;
    certificates_ = size < 0 ? QList<QSslCertificate>()
                             : QSslCertificate::fromPath(path, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
    if (!certificates_.isEmpty())
        certificates_ = QSslConfiguration::systemCaCertificates() + certificates_;
    pem_.clear();
    for (const QSslCertificate& c : certificates_)
        pem_ += c.toPem();
}

QList<QSslCertificate> TrustedCertificates::forFile(const QString& path)
{
    QMutexLocker lock(&mutex_);
    refresh(path);
    return certificates_;
}

QByteArray TrustedCertificates::pemForFile(const QString& path)
{
    QMutexLocker lock(&mutex_);
    refresh(path);
    return pem_;
}

/*
 * Keeps the certificates of one PEM file, read again only when its path, size or modification time
 * differs. forFile() and holdsCertificates() lock the mutex before they call refresh(), which
 * takes no lock itself.
 */
#include "translate/TrustedCertificates.h"

#include <QFileInfo>
#include <QSslConfiguration>

void TrustedCertificates::refresh(const QString& path)
{
    // Reading and parsing the file took about a millisecond before every request went out.
    const QFileInfo info(path);
    // -1 marks no file, as distinct from an empty one of size 0.
    const qint64 size = path.isEmpty() || !info.exists() ? -1 : info.size();
    const QDateTime modified = size < 0 ? QDateTime() : info.lastModified();
    if (path == path_ && size == size_ && modified == modified_)
        return;
    path_ = path;
    size_ = size;
    modified_ = modified;
    // FixedString takes a * or [ in the path literally.
    fromFile_ = size < 0 ? QList<QSslCertificate>() : QSslCertificate::fromPath(path, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
}

QList<QSslCertificate> TrustedCertificates::forFile(const QString& path)
{
    QMutexLocker lock(&mutex_);
    refresh(path);
    if (fromFile_.isEmpty())
        return {};
    if (system_.isEmpty())
        system_ = QSslConfiguration::systemCaCertificates();
    return system_ + fromFile_;
}

bool TrustedCertificates::holdsCertificates(const QString& path)
{
    QMutexLocker lock(&mutex_);
    refresh(path);
    return !fromFile_.isEmpty();
}

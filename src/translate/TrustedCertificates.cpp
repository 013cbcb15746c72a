#include "translate/TrustedCertificates.h"

#include <QFileInfo>
#include <QSslConfiguration>

QList<QSslCertificate> TrustedCertificates::forFile(const QString& path)
{
    // Reading and parsing the file took about a millisecond before every request went out.
    const QFileInfo info(path);
    const qint64 size = path.isEmpty() || !info.exists() ? -1 : info.size();
    const QDateTime modified = size < 0 ? QDateTime() : info.lastModified();
    QMutexLocker lock(&mutex_);
    if (path != path_ || size != size_ || modified != modified_) {
        path_ = path;
        size_ = size;
        modified_ = modified;
        certificates_ = size < 0 ? QList<QSslCertificate>()
                                  : QSslCertificate::fromPath(path, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
        if (!certificates_.isEmpty())
            certificates_ = QSslConfiguration::systemCaCertificates() + certificates_;
    }
    return certificates_;
}

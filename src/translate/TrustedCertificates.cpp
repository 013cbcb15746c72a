/*
 * Answers from a cached certificate list, matched by the file's path, size and modification time,
 * and rebuilds it under the mutex when one of the three differs.
 */
#include "translate/TrustedCertificates.h"

#include <QFileInfo>
#include <QSslConfiguration>

QList<QSslCertificate> TrustedCertificates::forFile(const QString& path)
{
    // Reading and parsing the file took about a millisecond before every request went out.
    const QFileInfo info(path);
    const qint64 size = path.isEmpty() || !info.exists() ? -1 : info.size();
    const QDateTime modified = size < 0 ? QDateTime() : info.lastModified();
    QMutexLocker lock(&m_mutex);
    if (path != m_path || size != m_size || modified != m_modified) {
        m_path = path;
        m_size = size;
        m_modified = modified;
        // FixedString keeps characters such as * or [ in the path from acting as a pattern.
        m_certificates = size < 0 ? QList<QSslCertificate>()
                                  : QSslCertificate::fromPath(path, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
        if (!m_certificates.isEmpty())
            m_certificates = QSslConfiguration::systemCaCertificates() + m_certificates;
    }
    return m_certificates;
}

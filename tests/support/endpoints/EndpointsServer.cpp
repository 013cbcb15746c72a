/*
 * Starts the endpoints program as a child process, waits until it publishes its ports, and from
 * then on talks to it through files in one temporary folder. setControl() writes the file that
 * shapes the answers, and requests() reads back the log the child appends to. A failed start
 * leaves the HTTPS port at 0 and a reason in the error text, so check ok() before use.
 */
#include "EndpointsServer.h"

#include "WaitUntil.h"

#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

EndpointsServer::EndpointsServer()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return;
    }
    // Written before the start, so that the first request already finds a control file, with the
    // default answers.
    setControl({});
    const QString ready = m_dir.filePath(QStringLiteral("ready"));
    const QString plainReady = m_dir.filePath(QStringLiteral("plain-ready"));
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->setStandardOutputFile(QProcess::nullDevice());
    m_process->start(executable(), {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--ready-file"), ready, QStringLiteral("--plain-ready-file"), plainReady,
                                    QStringLiteral("--log"), logFile(), QStringLiteral("--control"), controlFile(),
                                    QStringLiteral("--certs"), m_dir.path()});
    if (!m_process->waitForStarted(5000)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(executable(), m_process->errorString());
        return;
    }
    // The ready file is written (atomically) once the port listens.
    const bool settled = waitUntil(
        [&] {
            QFile f(ready);
            QFile plain(plainReady); // written first
            if (plain.open(QIODevice::ReadOnly))
                m_plainPort = plain.readAll().trimmed().toInt();
            if (f.open(QIODevice::ReadOnly))
                m_port = f.readAll().trimmed().toInt();
            // A child that exits early ends the wait too, so its exit status is reported at once
            // instead of after 10 s.
            return m_port > 0 || m_process->state() == QProcess::NotRunning;
        },
        10'000, WhileWaiting::holdEvents);
    if (m_port > 0)
        return;
    m_error = settled ? QStringLiteral("quillbay-endpoints exited with status %1").arg(m_process->exitCode())
                      : QStringLiteral("quillbay-endpoints did not become ready within 10 s");
}

EndpointsServer::~EndpointsServer()
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(2000);
        }
    }
}

void EndpointsServer::setControl(const QJsonObject& control)
{
    // Replaced atomically: the server reads the file on every request.
    QSaveFile f(controlFile());
    if (f.open(QIODevice::WriteOnly)) {
        f.write(QJsonDocument(control).toJson(QJsonDocument::Compact));
        // The new content takes the file's place only here; until then a reader sees the old one.
        f.commit();
    }
}

QList<QJsonObject> EndpointsServer::requests() const
{
    QList<QJsonObject> out;
    QFile f(logFile());
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (!line.trimmed().isEmpty())
            out.append(QJsonDocument::fromJson(line).object());
    }
    return out;
}

void EndpointsServer::clearRequests()
{
    // The child opens the log afresh for each line, so the file comes back with the next request.
    QFile::remove(logFile());
}

QString EndpointsServer::executable()
{
    return QStringLiteral(QUILLBAY_ENDPOINTS_EXECUTABLE);
}

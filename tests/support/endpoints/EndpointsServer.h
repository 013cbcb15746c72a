#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

// Runs quillbay-endpoints on a free loopback port for the life of the object: its own folder
// for the certificates, the request log and the control file. The process is ended by its own
// id when the object goes.
class EndpointsServer {
public:
    EndpointsServer();
    ~EndpointsServer();
    EndpointsServer(const EndpointsServer&) = delete;
    EndpointsServer& operator=(const EndpointsServer&) = delete;

    // False when the server did not come up; error() says why.
    bool ok() const { return m_port > 0; }
    QString error() const { return m_error; }

    int port() const { return m_port; }
    // The same answers over plain HTTP (a LibreTranslate server on the user's machine).
    int plainPort() const { return m_plainPort; }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    QString caFile() const { return m_dir.filePath(QStringLiteral("ca.pem")); }
    QString logFile() const { return m_dir.filePath(QStringLiteral("requests.jsonl")); }
    QString controlFile() const { return m_dir.filePath(QStringLiteral("control.json")); }

    // What each endpoint answers from the next request on: {"gtx": {...}, "dict": {...}}.
    void setControl(const QJsonObject& control);
    // Every request logged so far, oldest first.
    QList<QJsonObject> requests() const;
    void clearRequests();

    // The executable, for tests that run it themselves.
    static QString executable();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    int m_port = 0;
    int m_plainPort = 0;
    QString m_error;
};

#pragma once

#include "platform/KeyStore.h"

#include <QMutex>
#include <QString>

// The keys in a file only the user may read or write (mode 0600, in a folder of mode 0700),
// for a desktop without a Secret Service: $XDG_CONFIG_HOME/Quillbay/keys, one
// "service=key" line each, the key percent-encoded. Written whole to a new file, then renamed.
class KeyFile final : public KeyStore {
public:
    // `path` empty: the default path, read at each use.
    explicit KeyFile(QString path = {});

    std::optional<QString> read(const QString& service) override;
    bool write(const QString& service, const QString& key) override;
    bool inKeyring() const override { return false; }

    static QString defaultPath();

private:
    QString path() const;

    QMutex mutex_;
    QString path_;
};

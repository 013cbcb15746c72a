#pragma once

#include <QMutex>
#include <QString>
#include <memory>
#include <optional>
#include <sys/types.h>

class QSettings;

// The user defaults store: text values by key, kept across launches.
// Reads and writes are safe from any thread.
class Defaults {
public:
    virtual ~Defaults() = default;

    // Absent when nothing is stored under the key (or the stored value is not text).
    virtual std::optional<QString> string(const QString& key) const = 0;
    virtual void setString(const QString& key, const QString& value) = 0;
};

// QSettings under organisation "fenlark", application "Quillbay":
// $XDG_CONFIG_HOME/fenlark/Quillbay.conf. One QSettings is kept; a read looks at the file's
// stamp (one stat) and reloads it only when the file changed, so an edit counts at the next read.
class SettingsDefaults final : public Defaults {
public:
    SettingsDefaults();
    ~SettingsDefaults() override;
    std::optional<QString> string(const QString& key) const override;
    void setString(const QString& key, const QString& value) override;

private:
    struct Stamp {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;
        bool operator==(const Stamp&) const = default;
    };
    // Made on first use, under m_mutex; reloaded when the file's stamp moved.
    QSettings& settings() const;
    Stamp stampNow() const;

    mutable QMutex m_mutex;
    mutable std::unique_ptr<QSettings> m_settings;
    mutable QByteArray m_path;
    mutable Stamp m_stamp;
};

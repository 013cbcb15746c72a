#pragma once

#include <QString>
#include <optional>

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
// $XDG_CONFIG_HOME/fenlark/Quillbay.conf.
class SettingsDefaults final : public Defaults {
public:
    std::optional<QString> string(const QString& key) const override;
    void setString(const QString& key, const QString& value) override;
};

#pragma once

#include <QString>
#include <chrono>
#include <memory>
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
// $XDG_CONFIG_HOME/fenlark/Quillbay.conf. Reads are served from memory and writes land there at
// once; the file is looked at (one stat) and reloaded when it changed, and written, by a thread of
// its own. A caller waits for that thread at most `wait` (so on a healthy disk an edit counts at
// the next read, and a write is in the file when setString returns); while the thread is held by
// a home that stops answering, nobody waits at all and the last known settings stay in use.
class SettingsDefaults final : public Defaults {
public:
    static constexpr std::chrono::milliseconds wait{30};
    // A write is waited for longer: it is rare (a choice in the menu), and another store reading
    // the file next should find it there.
    static constexpr std::chrono::milliseconds writeWait{80};
    // The first load, at start, is waited for longer: the languages and the hot key come from it.
    static constexpr std::chrono::milliseconds firstWait{500};
    // At the end, for the thread to let go of Qt's objects before Qt's statics go.
    static constexpr std::chrono::milliseconds endWait{500};

    SettingsDefaults();
    ~SettingsDefaults() override;
    std::optional<QString> string(const QString& key) const override;
    void setString(const QString& key, const QString& value) override;

private:
    struct Store;
    std::shared_ptr<Store> store_;
};

#pragma once

#include "platform/LoginItem.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class Env;

// Launch at login as an XDG autostart entry, "quillbay.desktop". Ours lives in
// $XDG_CONFIG_HOME/autostart and overrides one of the same name under $XDG_CONFIG_DIRS/autostart.
// Folders are read from the environment at each call. The files are looked at and written on a
// thread of their own, waited for at most `deadline`: when the home does not answer by then, the
// state read is the last known one and a change fails; while the thread is still held, nobody
// waits at all.
class XdgLoginItem final : public LoginItem {
public:
    static constexpr std::chrono::milliseconds deadline{30};

    // executable: the absolute path the entry starts.
    XdgLoginItem(const Env& env, QString executable);

    bool enabled() const override;
    bool setEnabled(bool on) override;

    QString userEntryPath() const;
    // The first system entry of our name, or empty.
    QString systemEntryPath() const;

    // The Exec value for one program path, quoted and escaped as a desktop entry needs.
    static QString execValue(const QString& program);

private:
    bool write(bool hidden) const;
    bool readEnabled() const;
    bool change(bool on);
    template <typename R>
    std::optional<R> offThread(std::function<R()> job) const;

    mutable bool lastEnabled_ = false;
    std::shared_ptr<std::atomic<bool>> busy_ = std::make_shared<std::atomic<bool>>(false);

    const Env& env_;
    QString executable_;
};

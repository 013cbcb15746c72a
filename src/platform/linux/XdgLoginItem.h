#pragma once

#include "platform/LoginItem.h"

#include <QString>
#include <QStringList>

class Env;

// Launch at login as an XDG autostart entry, "quillbay.desktop". Ours lives in
// $XDG_CONFIG_HOME/autostart and overrides one of the same name under $XDG_CONFIG_DIRS/autostart.
// Folders are read from the environment at each call.
class XdgLoginItem final : public LoginItem {
public:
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

    const Env& env_;
    QString executable_;
};

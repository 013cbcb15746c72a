#pragma once

#include "platform/SingleInstance.h"

#include <QString>

struct DBusConnection;

// The single-instance rule on the session bus: the first process to own the name runs; the name
// is requested without queueing and without allowing replacement, so a second claim fails at
// once. Without a reachable session bus, an flock on a file in the runtime folder stands in.
// Works before any Qt application object exists (libdbus, no event loop); the connection or
// the lock is held until this object is destroyed.
class DBusSingleInstance final : public SingleInstance {
public:
    explicit DBusSingleInstance(QString name = QStringLiteral("com.fenlark.quillbay"));
    ~DBusSingleInstance() override;

    bool claim() override;

    // How the last claim was decided, for tests and the log.
    enum class Via { None, Bus, LockFile };
    Via via() const { return via_; }

private:
    bool claimOnBus(bool& reachable);
    bool claimLockFile();

    QString name_;
    DBusConnection* bus_ = nullptr;
    int lockFd_ = -1;
    Via via_ = Via::None;
};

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

    // After a failed claim: asks the instance that holds the name to open its menu (see
    // DBusInstanceMenu), waiting up to `deadlineMs` for one that is still starting. Opened: it
    // did. Gone: the name has no owner any more. Stranger: its owner does not answer as this
    // program (ownerPid, when the bus tells). NoBus: there is no bus to ask (the lock file
    // decided).
    enum class Answer { Opened, Gone, Stranger, NoBus };
    struct Asked {
        Answer answer = Answer::NoBus;
        qint64 ownerPid = -1;
    };
    Asked askToOpenMenu(int deadlineMs = 3000);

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

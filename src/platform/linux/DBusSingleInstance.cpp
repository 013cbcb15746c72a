/*
 * Settles which process may run by owning a name on the session bus, or by holding an flock when
 * the bus gives no answer. claim() tries the bus first and turns to the lock file only if the name
 * request went unanswered; what it wins stays in `bus_` or `lockFd_` until destruction, since
 * closing either gives the claim up. A process that lost can call askToOpenMenu(), which works
 * over a second, short-lived connection and talks to the service that DBusInstanceMenu registers.
 * The calls block, each bounded by a timeout, and need no event loop.
 */
#include "platform/linux/DBusSingleInstance.h"

#include "platform/linux/DBusInstanceMenu.h"
#include "platform/linux/Diagnostics.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <cerrno>
#include <cstring>
#include <dbus/dbus.h>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

QUILLBAY_LOGGING_CATEGORY(lcInstance, "quillbay.dbus.instance")

namespace {

// A bus that accepts the connection but never answers must not hold the start-up for libdbus's
// default 25 s; the lock file takes over then.
constexpr int kBusTimeoutMs = 2000;

struct MessageUnref {
    void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// The session bus address without autolaunching a daemon: the variable, else the per-user
// socket that systemd and dbus-broker provide.
QByteArray sessionBusAddress()
{
    QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address.isEmpty())
        return address;
    // With XDG_RUNTIME_DIR=/run/user/1000 this gives "unix:path=/run/user/1000/bus", provided that
    // path is a socket owned by our user. An empty result means no bus to the callers.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat st{};
    if (!runtime.isEmpty() && ::stat((runtime + "/bus").constData(), &st) == 0 && S_ISSOCK(st.st_mode)
        && st.st_uid == ::getuid())
        return "unix:path=" + runtime + "/bus";
    return {};
}

// Says which call failed, with the D-Bus error's name and message, then frees the error.
void report(const char* doing, DBusError& error)
{
    if (dbus_error_is_set(&error))
        qCWarning(lcInstance).nospace() << doing << " failed: " << error.name << " (" << error.message << ")";
    dbus_error_free(&error);
}

// Takes the request over and frees it on return. Null stands for every failure alike: a timeout, a
// lost connection or an error reply, each logged under the request's member name.
Message call(DBusConnection* bus, Message request)
{
    DBusError error;
    dbus_error_init(&error);
    Message reply(dbus_connection_send_with_reply_and_block(bus, request.get(), kBusTimeoutMs, &error));
    report(dbus_message_get_member(request.get()), error);
    return reply;
}

} // namespace

DBusSingleInstance::DBusSingleInstance(QString name)
    : name_(std::move(name))
{
}

DBusSingleInstance::~DBusSingleInstance()
{
    // A private connection must be closed before its last reference goes. Closing it makes the bus
    // release the name, as closing the descriptor below releases the flock.
    if (bus_) {
        dbus_connection_close(bus_);
        dbus_connection_unref(bus_);
    }
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

bool DBusSingleInstance::claim()
{
    if (via_ != Via::None)
        return true; // this process holds it already
    // `reachable` tells "someone else owns the name" from "nobody could say". Without it, a second
    // instance refused by the bus would go on to the lock file, find it free because the first one
    // holds only the name, and run as well.
    bool reachable = false;
    const bool owned = claimOnBus(reachable);
    if (reachable) {
        if (owned)
            via_ = Via::Bus;
        return owned;
    }
    if (!claimLockFile())
        return false;
    via_ = Via::LockFile;
    return true;
}

bool DBusSingleInstance::claimOnBus(bool& reachable)
{
    reachable = false;
    const QByteArray address = sessionBusAddress();
    if (address.isEmpty()) {
        qCWarning(lcInstance) << "no session bus: DBUS_SESSION_BUS_ADDRESS is unset and $XDG_RUNTIME_DIR/bus is no socket of ours";
        return false;
    }
    DBusError error;
    dbus_error_init(&error);
    // Private, because libdbus does not let a shared connection be closed, and closing is how both
    // drop() and the destructor give the name up.
    DBusConnection* bus = dbus_connection_open_private(address.constData(), &error);
    report(("connecting to " + address).constData(), error);
    if (!bus)
        return false;
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    auto drop = [&] {
        dbus_connection_close(bus);
        dbus_connection_unref(bus);
    };

    // A connection opened by address is not yet registered with the bus; Hello has to be the first
    // call, or the bus refuses the ones after it.
    Message hello(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello"));
    if (!hello || !call(bus, std::move(hello))) {
        drop();
        return false;
    }
    Message request(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "RequestName"));
    const QByteArray name = name_.toUtf8();
    const char* namePtr = name.constData();
    dbus_uint32_t flags = DBUS_NAME_FLAG_DO_NOT_QUEUE; // and never ALLOW_REPLACEMENT / REPLACE_EXISTING
    dbus_message_append_args(request.get(), DBUS_TYPE_STRING, &namePtr, DBUS_TYPE_UINT32, &flags, DBUS_TYPE_INVALID);
    Message reply = call(bus, std::move(request));
    if (!reply) {
        drop();
        return false;
    }
    // The bus has answered, so its word is final from here on: the failures below make claim()
    // return false without trying the lock file.
    reachable = true;
    dbus_uint32_t result = 0;
    DBusError argsError;
    dbus_error_init(&argsError);
    const bool parsed = dbus_message_get_args(reply.get(), &argsError, DBUS_TYPE_UINT32, &result, DBUS_TYPE_INVALID);
    report("reading RequestName's answer", argsError);
    if (!parsed || (result != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER && result != DBUS_REQUEST_NAME_REPLY_ALREADY_OWNER)) {
        if (parsed)
            qCWarning(lcInstance).nospace() << "the bus name " << name.constData() << " is taken (RequestName answered " << result
                                            << "): another instance runs";
        drop();
        return false;
    }
    // Kept open and never read: the bus frees the name when this process ends, however it ends.
    bus_ = bus;
    return true;
}

// Returns false in one case only, when another open file holds the lock. Any other trouble (a
// foreign folder, a failed open, a file system without locks) returns true, so that it cannot keep
// the program from starting.
bool DBusSingleInstance::claimLockFile()
{
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        // For uid 1000 the folder is /tmp/quillbay-1000. The result of mkdir is not needed, since
        // the lstat below judges a new and an existing folder alike; lstat rather than stat, so
        // that a symlink of that name is not taken for a folder.
        folder = QStringLiteral("/tmp/quillbay-%1").arg(::getuid());
        const QByteArray path = QFile::encodeName(folder);
        ::mkdir(path.constData(), 0700);
        struct stat st{};
        // Someone else's folder of that name is not ours to lock in.
        if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
            qCWarning(lcInstance) << "no lock file: the folder" << folder << "is not ours; running without one";
            return true;
        }
    }
    const QByteArray file = QFile::encodeName(folder + QLatin1Char('/') + name_ + QStringLiteral(".lock"));
    // O_CLOEXEC keeps a program we start from inheriting the descriptor, which would hold the lock
    // after our own end. The file may exist already: the lock counts, not the file, which is why
    // it is not deleted afterwards.
    const int fd = ::open(file.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        qCWarning(lcInstance) << "no lock file: opening" << file.constData() << "failed:" << std::strerror(errno);
        return true; // cannot tell: rather run than refuse to start
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved at once, because close() and the logging may overwrite errno.
        const int cause = errno;
        const bool taken = cause == EWOULDBLOCK;
        ::close(fd);
        if (taken)
            qCWarning(lcInstance) << "the lock file" << file.constData() << "is held: another instance runs";
        else
            qCWarning(lcInstance) << "locking" << file.constData() << "failed:" << std::strerror(cause);
        return !taken;
    }
    lockFd_ = fd;
    return true;
}

namespace {

// A bus call whose error is kept for the caller: its name, or empty on success.
Message callKeepingError(DBusConnection* bus, DBusMessage* request, int timeoutMs, QByteArray& errorName)
{
    // Unlike call(), this leaves the request with the caller and hands out the error's name,
    // copied before dbus_error_free releases it.
    DBusError error;
    dbus_error_init(&error);
    Message reply(dbus_connection_send_with_reply_and_block(bus, request, timeoutMs, &error));
    errorName = dbus_error_is_set(&error) ? QByteArray(error.name) : QByteArray();
    if (dbus_error_is_set(&error))
        qCDebug(lcInstance).nospace() << dbus_message_get_member(request) << " failed: " << error.name << " (" << error.message << ")";
    dbus_error_free(&error);
    return reply;
}

} // namespace

DBusSingleInstance::Asked DBusSingleInstance::askToOpenMenu(int deadlineMs)
{
    // Starts as NoBus with ownerPid -1, which is what the early returns below report.
    Asked asked;
    const QByteArray address = sessionBusAddress();
    if (address.isEmpty())
        return asked;
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* bus = dbus_connection_open_private(address.constData(), &error);
    report(("connecting to " + address).constData(), error);
    if (!bus)
        return asked;
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    const std::unique_ptr<DBusConnection, void (*)(DBusConnection*)> owned(bus, [](DBusConnection* b) {
        dbus_connection_close(b);
        dbus_connection_unref(b);
    });
    Message hello(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello"));
    if (!hello || !call(bus, std::move(hello)))
        return asked;

    const QByteArray name = name_.toUtf8();
    const QByteArray menu = DBusInstanceMenu::serviceName(name_).toUtf8();
    const auto busAsk = [&](const char* member) {
        Message m(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, member));
        const char* n = name.constData();
        dbus_message_append_args(m.get(), DBUS_TYPE_STRING, &n, DBUS_TYPE_INVALID);
        QByteArray ignored;
        return callKeepingError(bus, m.get(), kBusTimeoutMs, ignored);
    };
    // Asks about the instance's own name, not the menu's: that one is taken first, so it is
    // already owned while the menu service is still missing. A question without an answer counts
    // as no owner.
    const auto nameOwned = [&] {
        Message reply = busAsk("NameHasOwner");
        dbus_bool_t has = FALSE;
        return reply && dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_BOOLEAN, &has, DBUS_TYPE_INVALID) && has;
    };

    QElapsedTimer clock;
    clock.start();
    for (;;) {
        Message open(dbus_message_new_method_call(menu.constData(), DBusInstanceMenu::path, DBusInstanceMenu::interface, "OpenMenu"));
        QByteArray failure;
        // A running instance answers within a turn of its loop; a hung one must not hold us.
        if (callKeepingError(bus, open.get(), 1000, failure)) {
            asked.answer = Answer::Opened;
            return asked;
        }
        if (!nameOwned()) {
            asked.answer = Answer::Gone;
            return asked;
        }
        // No menu service yet: an instance that is still starting, or a stranger.
        const bool absent = failure == DBUS_ERROR_SERVICE_UNKNOWN || failure == DBUS_ERROR_NAME_HAS_NO_OWNER;
        // Only a missing menu service is worth waiting for. With the default 3000 ms it is asked
        // for again about every 50 ms; a check at 2990 ms still sleeps and asks once more, one at
        // 3040 ms ends the loop. An owner that lets the 1000 ms call time out yields another error
        // and ends it at once.
        if (!absent || clock.elapsed() >= deadlineMs)
            break;
        ::usleep(50 * 1000);
    }
    asked.answer = Answer::Stranger;
    Message pid = busAsk("GetConnectionUnixProcessID");
    dbus_uint32_t value = 0;
    if (pid && dbus_message_get_args(pid.get(), nullptr, DBUS_TYPE_UINT32, &value, DBUS_TYPE_INVALID))
        asked.ownerPid = value;
    qCWarning(lcInstance).nospace() << "the bus name " << name.constData() << " is held by a process that does not answer as Quillbay";
    return asked;
}

#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <optional>

struct xcb_connection_t;

// Raw reads of X selections on a connection of its own, each bounded by a deadline: Qt's reads
// block the GUI thread for 5 s on a hung owner. Main thread only.
class X11SelectionReader {
public:
    // ownClientBase: any resource id of this program's own X client (to tell its changes apart).
    explicit X11SelectionReader(unsigned ownClientBase);
    ~X11SelectionReader();
    X11SelectionReader(const X11SelectionReader&) = delete;
    X11SelectionReader& operator=(const X11SelectionReader&) = delete;

    // The owner of the selection ("CLIPBOARD", "PRIMARY") answers a TARGETS request in time.
    // True when nobody owns it.
    bool ownerAnswers(const char* selection, int timeoutMs);
    // The target's bytes, absent on refusal, time-out or an incremental transfer.
    std::optional<QByteArray> read(const char* selection, const char* target, int timeoutMs);
    // PRIMARY's text when its owner window belongs to the X client of the active window.
    std::optional<QString> primaryOfActiveWindow(int timeoutMs);

    // Ownership changes of CLIPBOARD made by other clients (XFixes), counted since start.
    quint64 foreignClipboardChanges();
    // This program's own X client owns CLIPBOARD.
    bool clipboardIsOurs();

private:
    void handle(const void* xcbEvent);
    unsigned atom(const char* name);
    unsigned owner(unsigned selection);
    unsigned activeWindow();

    xcb_connection_t* connection = nullptr;
    unsigned window = 0;
    unsigned root = 0;
    unsigned idMask = 0;
    unsigned ownBase = 0;
    int xfixesEvent = -1;
    quint64 foreignChanges = 0;
};

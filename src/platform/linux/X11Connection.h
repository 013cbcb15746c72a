#pragma once

#include <QByteArray>
#include <QList>
#include <QLoggingCategory>
#include <QString>
#include <memory>
#include <optional>
#include <xcb/xcb.h>

// Qt's own X connection and the small property helpers the providers share. Main thread only.
// Every request here takes its reply or error explicitly, so a stale window id ends in an
// absent value, never in Xlib's default error handler.
namespace X11Connection {

// Replies, errors and events are malloc'd by xcb and owned by whoever takes them: always one of these.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;
using Error = Reply<xcb_generic_error_t>;
using Event = Reply<xcb_generic_event_t>;

// What a log line says of an X error: "BadWindow (error 3), request 20.0" (major.minor opcode).
QString describe(const xcb_generic_error_t& error);
// Takes an error that came back (null for none) and says in `category` what `doing` met. True
// when there was one. Every error is read before it goes: none is freed unread.
bool report(const QLoggingCategory& category, const char* doing, xcb_generic_error_t* error);

// Whether an X server answers at $DISPLAY, checked on a connection of its own before any
// application object exists (Qt would abort without one); `problem` says why not.
bool displayReachable(QString* problem);

// Null when the application does not run on the xcb platform (offscreen, Wayland).
xcb_connection_t* connection();
int screenNumber();
xcb_window_t root();

xcb_atom_t atom(const char* name);

// Adds event bits to this client's mask on the root window, keeping what Qt and others selected.
void addRootEventMask(uint32_t mask);

std::optional<xcb_window_t> windowProperty(xcb_window_t window, xcb_atom_t property);
std::optional<uint32_t> cardinalProperty(xcb_window_t window, xcb_atom_t property);
QList<xcb_window_t> windowListProperty(xcb_window_t window, xcb_atom_t property);
// The class part of WM_CLASS ("instance\0class\0"); empty when absent.
QString wmClass(xcb_window_t window);

} // namespace X11Connection

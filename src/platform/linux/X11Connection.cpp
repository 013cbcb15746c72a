#include "platform/linux/X11Connection.h"

#include "platform/linux/Diagnostics.h"

#include <QGuiApplication>
#include <QHash>
#include <cstring>

QUILLBAY_LOGGING_CATEGORY(lcX11, "quillbay.x11")

namespace X11Connection {

QString describe(const xcb_generic_error_t& error)
{
    static const char* const core[] = {nullptr,     "BadRequest", "BadValue",    "BadWindow",   "BadPixmap",   "BadAtom",
                                       "BadCursor", "BadFont",    "BadMatch",    "BadDrawable", "BadAccess",   "BadAlloc",
                                       "BadColor",  "BadGC",      "BadIDChoice", "BadName",     "BadLength",   "BadImplementation"};
    const int code = error.error_code;
    const QString name = code > 0 && code < int(std::size(core)) ? QString::fromLatin1(core[code]) : QStringLiteral("X error");
    return QStringLiteral("%1 (error %2), request %3.%4").arg(name).arg(code).arg(error.major_code).arg(error.minor_code);
}

bool report(const QLoggingCategory& category, const char* doing, xcb_generic_error_t* raw)
{
    const Error error(raw);
    if (!error)
        return false;
    qCWarning(category) << doing << "failed:" << qPrintable(describe(*error));
    return true;
}

xcb_connection_t* connection()
{
    auto* x11 = qApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

int screenNumber()
{
    static const int number = [] {
        // xcb_parse_display writes every out-parameter it is given, without null checks.
        char* host = nullptr;
        int display = 0;
        int screen = 0;
        const bool parsed = xcb_parse_display(nullptr, &host, &display, &screen);
        Reply<char> owned(host);
        return parsed ? screen : 0;
    }();
    return number;
}

xcb_window_t root()
{
    xcb_connection_t* c = connection();
    if (!c)
        return XCB_NONE;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Screen records vary in length, so they can only be walked, not indexed. A screen number past
    // the last one falls through to XCB_NONE.
    for (int i = 0; it.rem > 0; ++i, xcb_screen_next(&it)) {
        if (i == screenNumber())
            return it.data->root;
    }
    return XCB_NONE;
}

xcb_atom_t atom(const char* name)
{
    // An atom keeps its value for the server's lifetime, so each name costs one round trip and
    // entries never expire.
    static QHash<QByteArray, xcb_atom_t> cache;
    const QByteArray key(name);
    if (auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    xcb_connection_t* c = connection();
    if (!c)
        return XCB_NONE;
    // The 0 is only_if_exists: an unknown name is created, so XCB_NONE here means a failed request
    // and not a missing atom.
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(key.size()), key.constData()), nullptr));
    const xcb_atom_t value = reply ? reply->atom : XCB_NONE;
    // A failure is not remembered, so the next call asks again.
    if (value != XCB_NONE)
        cache.insert(key, value);
    return value;
}

void addRootEventMask(uint32_t mask)
{
    xcb_connection_t* c = connection();
    if (!c)
        return;
    Reply<xcb_get_window_attributes_reply_t> attrs(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, root()), nullptr));
    const uint32_t current = attrs ? attrs->your_event_mask : 0;
    if ((current & mask) == mask)
        return;
    // Setting the event mask replaces this client's whole selection on the window, hence the old
    // bits go back in: current 0x1 with mask 0x2 sends 0x3.
    const uint32_t value = current | mask;
    xcb_change_window_attributes(c, root(), XCB_CW_EVENT_MASK, &value);
    xcb_flush(c);
}

namespace {

Reply<xcb_get_property_reply_t> property(xcb_window_t window, xcb_atom_t prop, xcb_atom_t type, uint32_t longs)
{
    xcb_connection_t* c = connection();
    if (!c || window == XCB_NONE || prop == XCB_NONE)
        return {};
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, prop, type, 0, longs), &error));
    report(lcX11(), "reading a window property", error); // BadWindow: the window is gone
    if (!reply || reply->type == XCB_NONE)
        return {};
    return reply;
}

} // namespace

std::optional<xcb_window_t> windowProperty(xcb_window_t window, xcb_atom_t prop)
{
    auto reply = property(window, prop, XCB_ATOM_ANY, 1);
    // An empty property also has a reply; without the length test the read below would run past
    // its end. The value is copied out before the reply is freed.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return std::nullopt;
    return *static_cast<xcb_window_t*>(xcb_get_property_value(reply.get()));
}

std::optional<uint32_t> cardinalProperty(xcb_window_t window, xcb_atom_t prop)
{
    auto reply = property(window, prop, XCB_ATOM_ANY, 1);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return std::nullopt;
    return *static_cast<uint32_t*>(xcb_get_property_value(reply.get()));
}

QList<xcb_window_t> windowListProperty(xcb_window_t window, xcb_atom_t prop)
{
    QList<xcb_window_t> list;
    // Room for 16384 window ids (64 KiB); a longer list is cut.
    auto reply = property(window, prop, XCB_ATOM_WINDOW, 16384);
    if (!reply || reply->format != 32)
        return list;
    const auto* values = static_cast<xcb_window_t*>(xcb_get_property_value(reply.get()));
    const int n = xcb_get_property_value_length(reply.get()) / 4;
    list.reserve(n);
    for (int i = 0; i < n; ++i)
        list.append(values[i]);
    return list;
}

QString wmClass(xcb_window_t window)
{
    auto reply = property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 256);
    if (!reply || reply->format != 8)
        return {};
    const char* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
    const int length = xcb_get_property_value_length(reply.get());
    const char* end = data + length;
    const char* instanceEnd = static_cast<const char*>(std::memchr(data, '\0', length));
    // For "app\0App\0" (8 bytes) the first NUL is at 3, so the class starts at 4 and ends at the
    // NUL at 7. "app\0" alone has nothing after its NUL and gives an empty string; a class without
    // a closing NUL runs to the end of the data.
    if (!instanceEnd || instanceEnd + 1 >= end)
        return {};
    const char* cls = instanceEnd + 1;
    const char* clsEnd = static_cast<const char*>(std::memchr(cls, '\0', end - cls));
    return QString::fromLocal8Bit(cls, (clsEnd ? clsEnd : end) - cls);
}

bool displayReachable(QString* problem)
{
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) {
        *problem = QStringLiteral("no X display: DISPLAY is not set");
        return false;
    }
    xcb_connection_t* probe = xcb_connect(display.constData(), nullptr);
    const bool ok = xcb_connection_has_error(probe) == 0;
    // xcb_connect returns an object even when it fails, so it is released on both paths.
    xcb_disconnect(probe);
    if (!ok)
        *problem = QStringLiteral("cannot connect to the X display %1").arg(QString::fromLocal8Bit(display));
    return ok;
}

} // namespace X11Connection

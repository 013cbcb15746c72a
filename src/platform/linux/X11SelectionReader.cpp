/*
 * Asks selection owners for their data over a private XCB connection and waits for each owner's
 * answer only until a deadline. A read sends a conversion request on behalf of a small unmapped
 * window, then drains the event queue and sleeps in turn until the answer comes. XFixes
 * notifications share that queue, so the read loop passes them to handle() and ownership changes
 * that arrive during a read are still counted. Without a connection the public calls return at
 * once: nothing, false, or the count so far.
 */
#include "platform/linux/X11SelectionReader.h"

#include "platform/linux/X11Connection.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <poll.h>

namespace {

template <typename T>
X11Connection::Reply<T> reply(T* p)
{
    return X11Connection::Reply<T>(p);
}

}

X11SelectionReader::X11SelectionReader(unsigned ownClientBase) : ownBase(ownClientBase)
{
    connection = xcb_connect(nullptr, nullptr);
    // xcb_connect() returns an object even on failure, and that object has to be freed with
    // xcb_disconnect(). The null left here is what every public method tests first.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        connection = nullptr;
        return;
    }
    const xcb_setup_t* setup = xcb_get_setup(connection);
    // The bits outside this mask identify the X client. With a mask of 0x1fffff, windows 0x3a00001
    // and 0x3a00007 both reduce to 0x3a00000, so they belong to one client.
    idMask = setup->resource_id_mask;
    xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
    root = screen->root;
    window = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      screen->root_visual, 0, nullptr);
    // One notification per ownership change, even when the same window takes it again.
    if (const xcb_query_extension_reply_t* ext = xcb_get_extension_data(connection, &xcb_xfixes_id); ext && ext->present) {
        // The server assigns extension event numbers at run time. Without XFixes the field stays
        // -1 and handle() counts nothing.
        xfixesEvent = ext->first_event + XCB_XFIXES_SELECTION_NOTIFY;
        // XFixes expects the client to state its version before it uses other requests; the
        // reply's content is not needed.
        reply(xcb_xfixes_query_version_reply(connection, xcb_xfixes_query_version(connection, 5, 0), nullptr));
        xcb_xfixes_select_selection_input(connection, window, atom("CLIPBOARD"),
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    }
    xcb_flush(connection);
}

void X11SelectionReader::handle(const void* xcbEvent)
{
    const auto* event = static_cast<const xcb_generic_event_t*>(xcbEvent);
    // The high bit only marks events sent by another client through SendEvent, so it is masked off
    // before comparing types.
    if (xfixesEvent >= 0 && (event->response_type & ~0x80) == xfixesEvent) {
        const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
        // An owner of None names no client, so a selection left without an owner counts as foreign
        // whoever gave it up.
        if (notify->owner == XCB_WINDOW_NONE || (notify->owner & ~idMask) != (ownBase & ~idMask))
            ++foreignChanges;
    }
}

quint64 X11SelectionReader::foreignClipboardChanges()
{
    if (!connection)
        return foreignChanges;
    // Changes are counted only when the queue is drained, here or in read(). Late answers to
    // timed-out reads are dropped on the way, as handle() ignores them.
    while (const X11Connection::Event event{xcb_poll_for_event(connection)})
        handle(event.get());
    return foreignChanges;
}

bool X11SelectionReader::clipboardIsOurs()
{
    if (!connection)
        return false;
    const xcb_window_t w = owner(atom("CLIPBOARD"));
    return w != XCB_WINDOW_NONE && (w & ~idMask) == (ownBase & ~idMask);
}

X11SelectionReader::~X11SelectionReader()
{
    if (connection)
        xcb_disconnect(connection);
}

unsigned X11SelectionReader::atom(const char* name)
{
    auto r = reply(xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr));
    return r ? r->atom : unsigned(XCB_ATOM_NONE);
}

unsigned X11SelectionReader::owner(unsigned selection)
{
    auto r = reply(xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr));
    return r ? r->owner : unsigned(XCB_WINDOW_NONE);
}

unsigned X11SelectionReader::activeWindow()
{
    const xcb_atom_t active = atom("_NET_ACTIVE_WINDOW");
    auto r = reply(xcb_get_property_reply(connection, xcb_get_property(connection, 0, root, active, XCB_ATOM_WINDOW, 0, 1), nullptr));
    // An absent property, or one of another type, arrives as a reply with no value bytes; four are
    // needed for one window id.
    if (!r || xcb_get_property_value_length(r.get()) < 4)
        return XCB_WINDOW_NONE;
    return *static_cast<xcb_window_t*>(xcb_get_property_value(r.get()));
}

std::optional<QByteArray> X11SelectionReader::read(const char* selection, const char* target, int timeoutMs)
{
    if (!connection)
        return std::nullopt;
    const xcb_atom_t sel = atom(selection);
    const xcb_atom_t tgt = atom(target);
    const xcb_atom_t property = atom("QUILLBAY_SELECTION");
    xcb_convert_selection(connection, window, sel, tgt, property, XCB_CURRENT_TIME);
    // The request must leave the output buffer before the wait, or poll() would sleep on a
    // question never sent.
    xcb_flush(connection);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The queue comes before the sleep: earlier round trips may already have read events off
        // the socket, and poll() would not report those.
        while (const X11Connection::Event event{xcb_poll_for_event(connection)}) {
            const auto type = event->response_type & ~0x80;
            if (type == XCB_SELECTION_NOTIFY) {
                const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event.get());
                const bool matches = notify->requestor == window && notify->selection == sel;
                const bool refused = notify->property == XCB_ATOM_NONE;
                if (!matches)
                    continue;
                // A late answer to an earlier request that timed out also matches; the
                // property then holds that request's data, which is the same target's.
                if (refused)
                    return std::nullopt;
                // Reads at most 0x1000000 four-byte units (64 MiB); the delete flag removes the
                // property once it has been read to its end.
                auto r = reply(xcb_get_property_reply(
                    connection, xcb_get_property(connection, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0x1000000), nullptr));
                // INCR announces a transfer in pieces, and the property then holds no data of the
                // target itself.
                if (!r || r->type == atom("INCR"))
                    return std::nullopt;
                return QByteArray(static_cast<const char*>(xcb_get_property_value(r.get())), xcb_get_property_value_length(r.get()));
            }
            handle(event.get());
        }
        // Recomputed on each turn because unrelated events also wake poll(). A broken connection
        // has to end the loop too, since its descriptor could keep waking it.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || xcb_connection_has_error(connection))
            return std::nullopt;
        pollfd fd{xcb_get_file_descriptor(connection), POLLIN, 0};
        ::poll(&fd, 1, int(left));
    }
}

bool X11SelectionReader::ownerAnswers(const char* selection, int timeoutMs)
{
    if (!connection)
        return false;
    if (owner(atom(selection)) == XCB_WINDOW_NONE)
        return true;
    // A refusal gives no value either, so it counts as not answering, just like a time-out.
    return read(selection, "TARGETS", timeoutMs).has_value();
}

std::optional<QString> X11SelectionReader::primaryOfActiveWindow(int timeoutMs)
{
    if (!connection)
        return std::nullopt;
    const xcb_window_t ownerWindow = owner(atom("PRIMARY"));
    const xcb_window_t active = activeWindow();
    // PRIMARY is the last selection anywhere, often stale; only the front client's counts.
    if (ownerWindow == XCB_WINDOW_NONE || active == XCB_WINDOW_NONE || (ownerWindow & ~idMask) != (active & ~idMask))
        return std::nullopt;
    const auto bytes = read("PRIMARY", "UTF8_STRING", timeoutMs);
    if (!bytes)
        return std::nullopt;
    return QString::fromUtf8(*bytes);
}

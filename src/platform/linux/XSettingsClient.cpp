/*
 * Finds the XSETTINGS manager as the owner of a per-screen selection, fetches its settings
 * property and picks single values out of the bytes. An object follows one manager window: a
 * change of its property, its destruction or the announcement of a successor ends in the callback.
 * The callback carries no data, so a listener has to call value() again, which looks up the
 * current owner itself and does not depend on the followed window.
 */
#include "platform/linux/XSettingsClient.h"

#include "platform/MainThread.h"
#include "platform/linux/Diagnostics.h"
#include "platform/linux/X11Connection.h"

#include <QtEndian>

namespace X = X11Connection;

QUILLBAY_LOGGING_CATEGORY(lcXSettings, "quillbay.xsettings")

XSettingsClient::XSettingsClient(X11EventHub& hub, std::function<void()> changed) : changed_(std::move(changed))
{
    if (!X::connection())
        return;
    X::addRootEventMask(XCB_EVENT_MASK_STRUCTURE_NOTIFY); // a new manager announces itself there
    // Looked up after the root mask is set: a manager that starts in between still announces
    // itself to us.
    manager_ = watchManager();
    subscriptions_.push_back(hub.on<xcb_property_notify_event_t>(XCB_PROPERTY_NOTIFY, [this](const xcb_property_notify_event_t& e) {
        if (manager_ && e.window == manager_ && e.atom == X::atom("_XSETTINGS_SETTINGS"))
            changed_();
    }));
    subscriptions_.push_back(hub.on<xcb_destroy_notify_event_t>(XCB_DESTROY_NOTIFY, [this](const xcb_destroy_notify_event_t& e) {
        if (manager_ && e.window == manager_) {
            // Forgotten before the callback runs, and so that a later window given the same id is
            // not mistaken for the manager.
            manager_ = 0;
            changed_();
        }
    }));
    subscriptions_.push_back(hub.on<xcb_client_message_event_t>(XCB_CLIENT_MESSAGE, [this](const xcb_client_message_event_t& e) {
        if (announcesManager(e)) {
            manager_ = watchManager();
            changed_();
        }
    }));
}

xcb_atom_t XSettingsClient::selection()
{
    // Screen 0 gives "_XSETTINGS_S0".
    const QByteArray name = "_XSETTINGS_S" + QByteArray::number(X::screenNumber());
    return X::atom(name.constData());
}

namespace {

xcb_window_t manager(xcb_connection_t* c)
{
    const xcb_atom_t selection = XSettingsClient::selection();
    if (selection == XCB_NONE)
        return XCB_NONE;
    const X::Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    return owner ? owner->owner : XCB_NONE;
}

} // namespace

quint32 XSettingsClient::watchManager()
{
    assertMainThread();
    xcb_connection_t* c = X::connection();
    const xcb_window_t window = c ? manager(c) : XCB_NONE;
    if (window == XCB_NONE)
        return 0;
    // Our own mask on the manager's window: its settings property, and its going away.
    const quint32 mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // An event mask is kept per client, so the manager's own is untouched. Each call sets ours
    // whole, and repeating it on the same window changes nothing.
    xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
    return window;
}

bool XSettingsClient::announcesManager(const xcb_client_message_event_t& e)
{
    // In a MANAGER message the first item is a timestamp and the second the selection taken.
    // Managers of other selections announce themselves in the same way, hence the comparison.
    return e.type == X::atom("MANAGER") && e.format == 32 && e.data.data32[1] == selection();
}

QVariant XSettingsClient::value(const QByteArray& name)
{
    assertMainThread();
    xcb_connection_t* c = X::connection();
    if (!c)
        return {};
    const xcb_atom_t property = X::atom("_XSETTINGS_SETTINGS");
    const xcb_window_t window = manager(c);
    if (window == XCB_NONE || property == XCB_NONE)
        return {};
    xcb_generic_error_t* error = nullptr;
    // The length is in four-byte units: 1 << 16 of them make 256 KiB.
    const X::Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_ANY, 0, 1 << 16), &error));
    X::report(lcXSettings(), "reading the XSETTINGS manager's settings", error); // it may have just gone
    if (!reply)
        return {};
    return parse(QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())), xcb_get_property_value_length(reply.get())),
                 name);
}

QVariant XSettingsClient::parse(const QByteArray& data, const QByteArray& wanted)
{
    // Byte order, 3 pad, serial, count; then each setting: type, pad, name length, name padded
    // to 4, last-change serial, and its value (int: 4; string: length then bytes padded to 4;
    // colour: 8).
    if (data.size() < 12)
        return {};
    const bool big = data[0] == 'B';
    auto card32 = [&](qsizetype at) -> quint32 {
        const auto* p = reinterpret_cast<const uchar*>(data.constData() + at);
        return big ? qFromBigEndian<quint32>(p) : qFromLittleEndian<quint32>(p);
    };
    auto card16 = [&](qsizetype at) -> quint16 {
        const auto* p = reinterpret_cast<const uchar*>(data.constData() + at);
        return big ? qFromBigEndian<quint16>(p) : qFromLittleEndian<quint16>(p);
    };
    // Rounds up to a multiple of four: 5 becomes 8, and 8 stays 8.
    auto pad4 = [](qsizetype n) { return (n + 3) & ~qsizetype(3); };
    const quint32 count = card32(8);
    qsizetype at = 12;
    // The count comes from the data, so the size also bounds the loop. Eight bytes are the least
    // that a setting takes before its value.
    for (quint32 i = 0; i < count && at + 8 <= data.size(); ++i) {
        const int type = uchar(data[at]);
        const qsizetype nameLength = card16(at + 2);
        const QByteArray name = data.mid(at + 4, nameLength);
        // Moves to the value. For a first setting named "Xft/DPI" (7 bytes), that is 12 + 4 + 8 +
        // 4 = 28.
        at += 4 + pad4(nameLength) + 4;
        if (type == 0) {
            // The name length may have moved the position beyond the end, so the value needs a
            // check of its own.
            if (at + 4 > data.size())
                break;
            // The unsigned word is returned as signed: 0xffffffff becomes -1.
            if (name == wanted)
                return int(card32(at));
            at += 4;
        } else if (type == 1) {
            if (at + 4 > data.size())
                break;
            const qsizetype length = card32(at);
            // mid() stops at the end of the data. A length that reaches beyond it also moves the
            // position past the end, which finishes the loop.
            const QByteArray value = data.mid(at + 4, length);
            at += 4 + pad4(length);
            if (name == wanted)
                return QString::fromUtf8(value);
        } else if (type == 2) {
            // Stepped over without comparing the name, so asking for a colour gives an invalid
            // value.
            at += 8;
        } else {
            qCWarning(lcXSettings) << "the XSETTINGS property holds a setting of unknown type" << type << "; the rest is skipped";
            // The size of an unknown value is unknown too, so the start of the next setting cannot
            // be found.
            break;
        }
    }
    return {};
}

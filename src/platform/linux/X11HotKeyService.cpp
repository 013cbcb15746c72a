#include "platform/linux/X11HotKeyService.h"

#include "platform/linux/Diagnostics.h"
#include "platform/linux/X11Connection.h"

#include <QGuiApplication>
#include <xcb/xinput.h>

namespace X = X11Connection;

QUILLBAY_LOGGING_CATEGORY(lcHotKey, "quillbay.x11.hotkey")

namespace {

constexpr quint16 kShift = XCB_MOD_MASK_SHIFT, kLock = XCB_MOD_MASK_LOCK, kControl = XCB_MOD_MASK_CONTROL,
                  kMod1 = XCB_MOD_MASK_1, kMod4 = XCB_MOD_MASK_4;
constexpr quint32 kNumLockKeysym = 0xff7f;

// The modifier bit that NumLock sets on this server; Mod2 when it cannot be found.
quint16 findNumLockMask(xcb_connection_t* c)
{
    const xcb_setup_t* setup = xcb_get_setup(c);
    const quint8 first = setup->min_keycode;
    // Keycodes lie between 8 and 255, so the count is at most 248 and fits the quint8 of the
    // request.
    const int count = setup->max_keycode - first + 1;
    X::Reply<xcb_get_keyboard_mapping_reply_t> keys(
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, first, quint8(count)), nullptr));
    X::Reply<xcb_get_modifier_mapping_reply_t> mods(
        xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
    if (!keys || !mods)
        return XCB_MOD_MASK_2;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(keys.get());
    const int perCode = keys->keysyms_per_keycode;
    const xcb_keycode_t* modCodes = xcb_get_modifier_mapping_keycodes(mods.get());
    const int perMod = mods->keycodes_per_modifier;
    for (int mod = 0; mod < 8; ++mod) {
        for (int k = 0; k < perMod; ++k) {
            // Eight rows of perMod codes, the row number being the modifier bit: with perMod 4,
            // index 17 is in row 4, which gives 1 << 4 = 0x10. Unused slots hold 0 and fail the
            // range test below.
            const int code = modCodes[mod * perMod + k];
            if (code < first || code - first >= count)
                continue;
            // Each keycode has perCode keysyms, one per shift level and group; NumLock may stand
            // in any of them.
            for (int s = 0; s < perCode; ++s) {
                if (syms[(code - first) * perCode + s] == kNumLockKeysym)
                    return quint16(1 << mod);
            }
        }
    }
    return XCB_MOD_MASK_2;
}

} // namespace

std::optional<quint8> X11HotKeyService::keycodeOf(quint32 key)
{
    // Positions of the US layout as evdev codes + 8: the same physical key on every layout.
    static const QHash<quint32, quint8> table = [] {
        QHash<quint32, quint8> t;
        const char* rows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
        const quint8 starts[] = {24, 38, 52};
        // The place in the row is the offset from the row's first keycode: S is at 1 in the second
        // row, so 38 + 1 = 39.
        for (int r = 0; r < 3; ++r)
            for (int i = 0; rows[r][i]; ++i)
                t.insert(quint32(Qt::Key_A + (rows[r][i] - 'A')), quint8(starts[r] + i));
        for (int d = 1; d <= 9; ++d)
            t.insert(quint32(Qt::Key_0 + d), quint8(9 + d));
        // 0 comes after 9 on the keyboard: 1 to 9 take 10 to 18, and 0 takes 19.
        t.insert(Qt::Key_0, 19);
        for (int f = 0; f < 10; ++f)
            t.insert(quint32(Qt::Key_F1 + f), quint8(67 + f));
        // F1 to F10 fill 67 to 76; F11 and F12 do not continue that run.
        t.insert(Qt::Key_F11, 95);
        t.insert(Qt::Key_F12, 96);
        const std::pair<Qt::Key, quint8> others[] = {
            {Qt::Key_Escape, 9}, {Qt::Key_Minus, 20}, {Qt::Key_Equal, 21}, {Qt::Key_Tab, 23},
            {Qt::Key_BracketLeft, 34}, {Qt::Key_BracketRight, 35}, {Qt::Key_Return, 36},
            {Qt::Key_Semicolon, 47}, {Qt::Key_Apostrophe, 48}, {Qt::Key_QuoteLeft, 49},
            {Qt::Key_Backslash, 51}, {Qt::Key_Comma, 59}, {Qt::Key_Period, 60}, {Qt::Key_Slash, 61},
            {Qt::Key_Space, 65},
        };
        for (const auto& [k, code] : others)
            t.insert(quint32(k), code);
        return t;
    }();
    if (auto it = table.constFind(key); it != table.constEnd())
        return *it;
    return std::nullopt;
}

std::optional<quint16> X11HotKeyService::modifiersOf(quint32 modifiers)
{
    const std::pair<quint32, quint16> map[] = {
        {Qt::ShiftModifier, kShift}, {Qt::ControlModifier, kControl}, {Qt::AltModifier, kMod1},
        {Qt::MetaModifier, kMod4},
    };
    quint16 mask = 0;
    for (const auto& [qt, x] : map) {
        if (modifiers & qt) {
            mask |= x;
            // Translated bits are struck out, so what remains has no X counterpart here and
            // rejects the chord; ignoring it would grab a different chord than asked for. Control
            // with Shift gives 0x4 | 0x1 = 0x5.
            modifiers &= ~qt;
        }
    }
    if (modifiers != 0)
        return std::nullopt;
    return mask;
}

X11HotKeyService::X11HotKeyService(X11EventHub& hub, Clock& clock)
    : clock_(clock)
{
    xcb_connection_t* c = X::connection();
    if (!c)
        return;
    numLockMask_ = findNumLockMask(c);
    if (const xcb_query_extension_reply_t* xi = xcb_get_extension_data(c, &xcb_input_id); xi && xi->present) {
        xinputOpcode_ = xi->major_opcode;
        releases_ = hub.onGeneric<xcb_input_raw_key_release_event_t>(
            xinputOpcode_, XCB_INPUT_RAW_KEY_RELEASE,
            [this](const xcb_input_raw_key_release_event_t& release) { held_.remove(quint8(release.detail)); });
    }
    presses_ = hub.on<xcb_key_press_event_t>(XCB_KEY_PRESS,
                                              [this](const xcb_key_press_event_t& press) { return keyPressed(press); });
    claim_ = hub.claimPresses([this](quint32 keycode, quint16 state) { return ownsPress(keycode, state); });
}

X11HotKeyService::~X11HotKeyService()
{
    // One release per combination, however many registrations it still counts.
    for (const auto& [grab, count] : grabCount_)
        ungrab(grab);
    if (xcb_connection_t* c = X::connection())
        xcb_flush(c);
}

void X11HotKeyService::installHandler(std::function<void(quint32 id)> handler)
{
    handler_ = std::move(handler);
}

HotKeyService::Registration X11HotKeyService::registerChord(quint32 id, KeyChord chord)
{
    const auto keycode = keycodeOf(chord.key);
    const auto modifiers = modifiersOf(chord.modifiers);
    if (!X::connection() || !keycode || !modifiers)
        return 0;
    const Grab g{*keycode, *modifiers};
    // X keeps one grab per client and combination: count our own registrations of it.
    if (grabCount_[g] == 0 && !grab(g)) {
        // The lookup above has inserted a zero count. Left in place it would make ownsPress and
        // keyPressed, which only test for presence, take the chord as ours.
        grabCount_.erase(g);
        return 0;
    }
    ++grabCount_[g];
    selectRawReleases();
    // Numbers start at 1, which leaves 0 to mean failure, and they rise, so the map's order is the
    // order of registration.
    const Registration registration = nextRegistration_++;
    entries_[registration] = Entry{id, g};
    return registration;
}

void X11HotKeyService::unregisterChord(Registration registration)
{
    auto it = entries_.find(registration);
    if (it == entries_.end())
        return;
    const Grab g = it->second.grab;
    entries_.erase(it);
    // With two registrations of a chord, the first removal goes from 2 to 1 and keeps the grab;
    // the second reaches 0 and releases it.
    if (--grabCount_[g] == 0) {
        grabCount_.erase(g);
        ungrab(g);
        xcb_flush(X::connection());
    }
}

bool X11HotKeyService::grab(const Grab& g)
{
    xcb_connection_t* c = X::connection();
    const quint16 variants[] = {0, kLock, numLockMask_, quint16(kLock | numLockMask_)};
    xcb_void_cookie_t cookies[4];
    for (int i = 0; i < 4; ++i)
        cookies[i] = xcb_grab_key_checked(c, 0, X::root(), quint16(g.modifiers | variants[i]), g.keycode,
                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    bool all = true;
    bool held[4];
    for (int i = 0; i < 4; ++i) {
        xcb_generic_error_t* error = xcb_request_check(c, cookies[i]);
        held[i] = !error;
        all = all && held[i];
        X::report(lcHotKey(), "grabbing the hot key", error); // BadAccess: another client holds it
    }
    if (!all) {
        for (int i = 0; i < 4; ++i)
            if (held[i])
                xcb_ungrab_key(c, g.keycode, X::root(), quint16(g.modifiers | variants[i]));
        xcb_flush(c);
    }
    return all;
}

void X11HotKeyService::ungrab(const Grab& g)
{
    xcb_connection_t* c = X::connection();
    if (!c)
        return;
    const quint16 variants[] = {0, kLock, numLockMask_, quint16(kLock | numLockMask_)};
    for (quint16 v : variants)
        xcb_ungrab_key(c, g.keycode, X::root(), quint16(g.modifiers | v));
    // A later registration of this key must not take its first press for auto-repeat.
    held_.remove(g.keycode);
}

// Raw releases reach us whatever window has the focus and whoever grabs the keyboard, and are
// never synthesized for auto-repeat: they tell when a key that fired is physically up again.
// Selected for XIAllDevices, a mask apart from the one other listeners keep for the masters.
void X11HotKeyService::selectRawReleases()
{
    if (rawReleases_ || !xinputOpcode_)
        return;
    xcb_connection_t* c = X::connection();
    struct {
        xcb_input_event_mask_t head;
        uint32_t mask;
    } mask{{XCB_INPUT_DEVICE_ALL, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE};
    xcb_generic_error_t* error = xcb_request_check(c, xcb_input_xi_select_events_checked(c, X::root(), 1, &mask.head));
    rawReleases_ = !error;
    X::report(lcHotKey(), "selecting raw key releases", error);
}

bool X11HotKeyService::ownsPress(quint32 keycode, quint16 state) const
{
    // A larger keycode would be cut to 8 bits and match another key. The mask drops the pointer
    // buttons and both locks: with NumLock on 0x10, state 0x114 becomes 0x04, plain Control.
    return keycode <= 0xff && grabCount_.count(Grab{quint8(keycode), quint16(state & 0xff & ~ignoredMask())});
}

bool X11HotKeyService::keyPressed(const xcb_key_press_event_t& press)
{
    if (entries_.empty() || (press.response_type & 0x80))
        return false;
    if (press.event != X::root())
        return false;
    const Grab g{press.detail, quint16(press.state & 0xff & ~ignoredMask())};
    if (!grabCount_.count(g))
        return false;

    // WORKAROUND: the passive grab turned into an active keyboard grab, and the focused window
    // got FocusOut(NotifyGrab): GTK then drops its focus, and the accessibility reader would find
    // no focused object. Give the keyboard back at once, before the queued action reads.
    xcb_connection_t* c = X::connection();
    xcb_ungrab_keyboard(c, press.time);
    xcb_flush(c);
    keyboardReturned_ = clock_.now();
    keyboardReturnObservers_.notify(keyboardReturned_);

    if (held_.contains(press.detail))
        return true; // auto-repeat of a press that already fired
    if (rawReleases_)
        held_.insert(press.detail);
    Registration newest = 0;
    for (const auto& [registration, entry] : entries_)
        if (!(entry.grab < g) && !(g < entry.grab))
            newest = registration;
    if (handler_ && newest)
        handler_(entries_[newest].id);
    return true;
}

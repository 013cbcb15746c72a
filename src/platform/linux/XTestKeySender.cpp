/*
 * Sends Ctrl+C or Ctrl+V, with Shift on request, as XTEST key events on an Xlib connection of its
 * own. Modifiers still held would join the chord, so they can be queried and released before
 * press(), which does not do so itself. Without a display no keys are sent and no modifier is
 * reported as held.
 */
#include "platform/linux/XTestKeySender.h"

#include "platform/MainThread.h"
#include "platform/linux/Diagnostics.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

QUILLBAY_LOGGING_CATEGORY(lcKeys, "quillbay.x11.keys")

XTestKeySender::XTestKeySender()
{
    display = XOpenDisplay(nullptr);
    if (!display) {
        qCWarning(lcKeys) << "no keys can be sent: opening the display" << XDisplayName(nullptr) << "failed";
        return;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor))
        qCWarning(lcKeys) << "the X server has no XTEST extension: the keys sent go nowhere";
}

XTestKeySender::~XTestKeySender()
{
    if (display)
        XCloseDisplay(display);
}

std::vector<unsigned> XTestKeySender::heldModifierKeys()
{
    std::vector<unsigned> held;
    if (!display)
        return held;
    char keys[32];
    XQueryKeymap(display, keys);
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) {
        qCWarning(lcKeys) << "reading the modifier mapping failed: held modifiers are not released";
        return held;
    }
    // Num Lock usually sits in a modifier row, but it is a toggle and not part of a held chord.
    const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
    for (int mod = 0; mod < 8; ++mod) {
        if (mod == LockMapIndex)
            continue; // releasing Lock would flip CapsLock
        for (int i = 0; i < map->max_keypermod; ++i) {
            // The map has eight rows of max_keypermod codes, unused places being 0. With four per
            // row, Control (row 2) starts at index 8.
            const KeyCode code = map->modifiermap[mod * map->max_keypermod + i];
            if (code == 0 || code == numLock)
                continue;
            // One bit per key code: code 37 is bit 5 of byte 4.
            if (keys[code / 8] & (1 << (code % 8)))
                held.push_back(code);
        }
    }
    XFreeModifiermap(map);
    return held;
}

bool XTestKeySender::modifiersDown()
{
    assertMainThread();
    return !heldModifierKeys().empty();
}

void XTestKeySender::releaseModifiers()
{
    assertMainThread();
    // Without a display the list is empty, so no event is sent through a null pointer.
    for (const unsigned code : heldModifierKeys())
        XTestFakeKeyEvent(display, code, False, CurrentTime);
    if (display)
        XSync(display, False);
}

void XTestKeySender::press(Key key, bool withShift)
{
    assertMainThread();
    if (!display)
        return;
    // Looked up by letter, so that a layout which moves C or V still gets the right key. The
    // result is 0 when the layout has no such letter.
    KeyCode code = XKeysymToKeycode(display, key == Key::C ? XK_c : XK_v);
    if (code == 0)
        code = key == Key::C ? 54 : 55; // the physical C and V keys (evdev + 8)
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    // The whole chord in one batch: a press left without its release would stay down.
    XTestFakeKeyEvent(display, control, True, CurrentTime);
    if (withShift)
        XTestFakeKeyEvent(display, shift, True, CurrentTime);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    if (withShift)
        XTestFakeKeyEvent(display, shift, False, CurrentTime);
    XTestFakeKeyEvent(display, control, False, CurrentTime);
    // Sends the buffered events and waits until the server has processed them.
    XSync(display, False);
}

/*
 * Reads and drives the keyboard of an X server for tests. KeyboardState asks the server which
 * modifier keys are down, while UserKeyboard injects key events, through XTest or an opened
 * keyboard device. Each object has its own connection, so a press shows up in the other's queries
 * only once the server has processed it. Pressed codes stay recorded until released, which lets
 * the destructor lift what is left.
 */
#include "DesktopSupport.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>
#include <algorithm>

namespace {

KeySym keysymOf(Display* display, KeyCode code)
{
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(display, code, 1, &per);
    const KeySym sym = syms && per > 0 ? syms[0] : NoSymbol;
    if (syms)
        XFree(syms);
    return sym;
}

}

KeyboardState::KeyboardState() : display(XOpenDisplay(nullptr)) {}

KeyboardState::~KeyboardState()
{
    if (display)
        XCloseDisplay(display);
}

QStringList KeyboardState::heldModifiers()
{
    QStringList held;
    // One bit per keycode: code 133 is byte 16, bit 5.
    char keys[32];
    XQueryKeymap(display, keys);
    XModifierKeymap* map = XGetModifierMapping(display);
    for (int mod = 0; mod < 8; ++mod) {
        if (mod == LockMapIndex)
            continue;
        for (int i = 0; i < map->max_keypermod; ++i) {
            // The map is eight rows of max_keypermod keycodes, with 0 in unused slots.
            const KeyCode code = map->modifiermap[mod * map->max_keypermod + i];
            if (code == 0 || !(keys[code / 8] & (1 << (code % 8))))
                continue;
            const char* name = XKeysymToString(keysymOf(display, code));
            const QString text = QString::fromLatin1(name ? name : "?");
            if (text != QLatin1StringView("Num_Lock") && !held.contains(text))
                held << text;
        }
    }
    XFreeModifiermap(map);
    return held;
}

unsigned KeyboardState::modifierMask()
{
    Window rootReturn, child;
    int rx, ry, wx, wy;
    unsigned mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &rootReturn, &child, &rx, &ry, &wx, &wy, &mask);
    // The pointer query also reports mouse buttons: Shift, Mod2 and Button1 (1 + 16 + 256 = 273)
    // come out as 1.
    return mask & (ShiftMask | ControlMask | Mod1Mask | Mod3Mask | Mod4Mask | Mod5Mask);
}

UserKeyboard::UserKeyboard(Source source) : source(source), display(XOpenDisplay(nullptr))
{
    if (source == Source::xtest)
        return;
    int count = 0;
    XDeviceInfo* devices = display ? XListInputDevices(display, &count) : nullptr;
    // Without a match device stays null and usable() is false.
    for (int i = 0; i < count && !device; ++i)
        if (devices[i].use == IsXExtensionKeyboard && QLatin1StringView(devices[i].name) == QLatin1StringView("Xvfb keyboard"))
            device = XOpenDevice(display, devices[i].id);
    if (devices)
        XFreeDeviceList(devices);
}

UserKeyboard::~UserKeyboard()
{
    // Iterates over a copy because release() erases from held; the device and display must still
    // be open here.
    for (const unsigned code : std::vector<unsigned>(held))
        release(code);
    if (device)
        XCloseDevice(display, static_cast<XDevice*>(device));
    if (display)
        XCloseDisplay(display);
}

unsigned UserKeyboard::code(const char* keysym)
{
    return XKeysymToKeycode(display, XStringToKeysym(keysym));
}

void UserKeyboard::press(unsigned code)
{
    if (source == Source::xtest)
        XTestFakeKeyEvent(display, code, True, CurrentTime);
    else
        XTestFakeDeviceKeyEvent(display, static_cast<XDevice*>(device), code, True, nullptr, 0, CurrentTime);
    // Waits until the server has handled the event, so a query from another connection sees it.
    XSync(display, False);
    held.push_back(code);
}

void UserKeyboard::release(unsigned code)
{
    if (source == Source::xtest)
        XTestFakeKeyEvent(display, code, False, CurrentTime);
    else
        XTestFakeDeviceKeyEvent(display, static_cast<XDevice*>(device), code, False, nullptr, 0, CurrentTime);
    XSync(display, False);
    std::erase(held, code);
}

/*
 * Pins the mapping from Qt keys and modifiers to X11 keycodes and modifier masks, calling the
 * service's static functions without creating one.
 */
#include "platform/linux/X11HotKeyService.h"

#include <gtest/gtest.h>

namespace {

TEST(X11HotKeyKeys, PhysicalPositionsOfTheUsLayout)
{
    const std::pair<int, int> keys[] = {
        {Qt::Key_E, 26}, {Qt::Key_Q, 24}, {Qt::Key_P, 33}, {Qt::Key_A, 38}, {Qt::Key_L, 46},
        {Qt::Key_Z, 52}, {Qt::Key_M, 58}, {Qt::Key_1, 10}, {Qt::Key_9, 18}, {Qt::Key_0, 19},
        {Qt::Key_F1, 67}, {Qt::Key_F10, 76}, {Qt::Key_F11, 95}, {Qt::Key_F12, 96}, {Qt::Key_Space, 65},
    };
    for (const auto& [key, code] : keys)
        EXPECT_EQ(X11HotKeyService::keycodeOf(quint32(key)), std::optional<quint8>(quint8(code))) << std::hex << key;
    EXPECT_FALSE(X11HotKeyService::keycodeOf(Qt::Key_Eacute)) << "a key without a US position";
    EXPECT_FALSE(X11HotKeyService::keycodeOf(Qt::Key_Meta));
}

TEST(X11HotKeyKeys, Modifiers)
{
    EXPECT_EQ(X11HotKeyService::modifiersOf(Qt::MetaModifier), 0x40);
    // The X11 bits combine by OR: Shift 0x01, Control 0x04 and Alt as Mod1 0x08 give 0x0d.
    EXPECT_EQ(X11HotKeyService::modifiersOf(Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier), 0x0d);
    EXPECT_EQ(X11HotKeyService::modifiersOf(0), 0);
    // One unsupported modifier rejects the whole combination, instead of yielding the 0x40 of Meta
    // alone.
    EXPECT_FALSE(X11HotKeyService::modifiersOf(Qt::MetaModifier | Qt::KeypadModifier));
}

} // namespace

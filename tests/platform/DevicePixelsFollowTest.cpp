// The font resolution kept between presses must follow the desktop when it changes.
#include "platform/linux/DevicePixels.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11EventHub.h"

#include "DesktopWait.h"

#include <gtest/gtest.h>

namespace {

// Replaces the whole resource string on the root window, so entries of an earlier call are gone.
// The flush sends the request without waiting for the server's answer.
void setResources(const QByteArray& text)
{
    xcb_connection_t* c = X11Connection::connection();
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, X11Connection::root(), XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 8,
                        quint32(text.size()), text.constData());
    xcb_flush(c);
}

TEST(DevicePixelsFollow, KeptResolutionFollowsTheResources)
{
    ASSERT_NE(X11Connection::connection(), nullptr);
    X11EventHub hub;
    setResources("Xft.dpi:\t120\n");
    ASSERT_TRUE(waitUntil([] { return DevicePixels::desktopDpi() == 120; })) << "read while nothing is kept";
    {
        DevicePixels::Follow follow(hub);
        EXPECT_EQ(DevicePixels::desktopDpi(), 120);
        struct Row {
            const char* resources;
            double dpi;
        };
        // The middle row has no Xft.dpi entry: the expected 96 shows that the 144 kept before it
        // is dropped, not carried over.
        for (const Row row : {Row{"Xft.dpi:\t144\n", 144}, Row{"Xcursor.size: 24\n", 96}, Row{"Xft.dpi: 192\n", 192}}) {
            setResources(row.resources);
            EXPECT_TRUE(waitUntil([&row] { return DevicePixels::desktopDpi() == row.dpi; })) << row.resources;
        }
    }
    // No polling here: the follower ended with the block above, so the very next read must give
    // the new value.
    setResources("Xft.dpi: 96\n");
    EXPECT_EQ(DevicePixels::desktopDpi(), 96) << "nothing is kept once the last follower goes";
    setResources("");
}

} // namespace

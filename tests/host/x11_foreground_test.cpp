#include "host/linux/x11_foreground.h"
#include "host/x_display.h"

#include <gtest/gtest.h>

namespace {
// Xvfb has no window manager, so the test sets the properties a window manager would.
TEST(X11Foreground, ReadsThePidOfTheActiveWindow)
{
    EXPECT_EQ(activeWindowProcess(":987654"), 0); // no such display
    const VirtualDisplay display;
    if (display.name().isEmpty())
        GTEST_SKIP() << "Xvfb is not installed";

    xcb_connection_t *connection = xcb_connect(display.name().constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(connection));
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    EXPECT_EQ(activeWindowProcess(display.name().constData()), 0); // nothing active yet

    const xcb_window_t window = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    setActiveWindow(connection, window);
    EXPECT_EQ(activeWindowProcess(display.name().constData()), 0); // the window names no process

    const quint32 pid = 4242;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, internAtom(connection, "_NET_WM_PID"),
                        XCB_ATOM_CARDINAL, 32, 1, &pid);
    syncDisplay(connection);
    EXPECT_EQ(activeWindowProcess(display.name().constData()), 4242);

    xcb_disconnect(connection);
}
} // namespace

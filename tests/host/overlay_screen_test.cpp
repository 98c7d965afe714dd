/*
 * Shows the overlay panel on a real X display and checks which of two monitors it lands on. A
 * plain xcb window plays the active window: the test moves it over its own connection, then sends
 * an "overlay" call through the channel and compares the panel's geometry with panelOn. The order
 * matters, since the first check needs no active window and the last one needs it gone again.
 */
#include "host/host_channel.h"
#include "host/linux/linux_services.h"
#include "host/linux/overlay_window.h"
#include "host/x_display.h"
#include "testsupport/test_support.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

namespace {
// The panel's place in the top-right (corner 1) or bottom-left (corner 2) of a screen's work area.
QRect panelOn(const QScreen *screen, int corner)
{
    const QRect work = screen->availableGeometry();
    // QRect::right() is the last column inside the rectangle, so + 1 gives the edge itself. A work
    // area of columns 0 to 1919 puts the panel at 1919 + 1 - 17 - 340 = 1563.
    const int x = corner & 1 ? work.right() + 1 - 17 - 340 : work.left() + 17;
    const int y = corner >= 2 ? work.bottom() + 1 - 17 - 118 : work.top() + 17;
    return QRect(x, y, 340, 118);
}

// Two monitors side by side (on_two_monitors): the panel goes to the monitor of the active window,
// as the Windows panel goes to the foreground window's monitor; the primary one when there is none.
TEST(OverlayOnScreen, FollowsTheMonitorOfTheActiveWindow)
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2) << "needs a display with two monitors";
    const QRect left = screens[0]->geometry();
    const QRect right = screens[1]->geometry();
    ASSERT_EQ(QGuiApplication::primaryScreen(), screens[0]);
    // The cases below count pixels from the shared border, so the second monitor must start
    // exactly where the first one ends.
    ASSERT_EQ(right.left(), left.right() + 1);

    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(connection));
    const xcb_window_t game = xcb_generate_id(connection);
    const xcb_screen_t *root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, game, root->root, 0, 0, 640, 480, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, root->root_visual, 0, nullptr);
    xcb_map_window(connection, game);
    // The values follow the order of the mask bits, x before y. xcb only queues the request, so
    // the display is synced before the overlay looks for the window.
    const auto moveGame = [&](int x, int y) {
        const uint32_t place[] = {uint32_t(x), uint32_t(y)};
        xcb_configure_window(connection, game, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
        syncDisplay(connection);
    };

    LinuxNativeServices native;
    ChannelMessenger messenger;
    HostChannel host(&messenger, &native);
    MethodChannel app(hostChannelName, &messenger, ChannelMessenger::End::App);
    // Sends one call, expects a null answer and returns where the panel now is, or a null
    // rectangle if no window was made.
    const auto overlay = [&](int corner) {
        EXPECT_TRUE(
            runTask(app.invokeMethod("overlay", ChannelValue{{"title", "Dota 2"}, {"corner", corner}}))
                .isNull());
        return native.overlayWindow() ? native.overlayWindow()->geometry() : QRect();
    };

    overlay(1); // no active window yet: the primary monitor
    ASSERT_NE(native.overlayWindow(), nullptr);
    EXPECT_EQ(native.overlayWindow()->geometry(), panelOn(screens[0], 1));

    setActiveWindow(connection, game);
    // The game window is 640 wide. Starting 200 left of the border leaves 440 columns on the
    // second monitor; starting 400 left of it leaves only 240 there, so the first one wins. The
    // last two cases touch neither monitor, and the nearest one is expected.
    const struct
    {
        const char *name;
        QPoint at;
        int corner;
        int screen;
    } cases[] = {
        {"on_the_second", right.topLeft() + QPoint(100, 100), 1, 1},
        {"on_the_first", left.topLeft() + QPoint(100, 100), 2, 0},
        {"mostly_on_the_second", QPoint(right.left() - 200, 50), 1, 1},
        {"mostly_on_the_first", QPoint(right.left() - 400, 50), 1, 0},
        {"beyond_the_second", QPoint(right.right() + 900, 100), 2, 1},
        {"below_the_first", QPoint(left.left() + 50, left.bottom() + 900), 1, 0},
    };
    for (const auto &c : cases) {
        moveGame(c.at.x(), c.at.y());
        EXPECT_EQ(overlay(c.corner), panelOn(screens[c.screen], c.corner)) << c.name;
        EXPECT_EQ(native.overlayWindow()->screen(), screens[c.screen]) << c.name;
    }

    // The active window goes: the primary monitor again.
    xcb_delete_property(connection, root->root, internAtom(connection, "_NET_ACTIVE_WINDOW"));
    // The property was deleted over this connection, so the sync comes before the overlay call
    // that must no longer find it.
    syncDisplay(connection);
    EXPECT_EQ(overlay(1), panelOn(screens[0], 1));
    xcb_disconnect(connection);
}
} // namespace

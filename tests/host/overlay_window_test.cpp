/*
 * Tests the overlay window through the messages that control it, then the choice of a screen by
 * itself. The first test sends "overlay" calls from the app's end of the channel and watches the
 * one native window they create: its flags, place, opacity and number of paints. Its steps build
 * on each other, because the window and its last arguments carry over from call to call. The
 * second test gives screenHolding plain rectangles and needs no window.
 */
#include "host/fake_native.h"
#include "host/host_channel.h"
#include "host/linux/linux_services.h"
#include "host/linux/overlay_window.h"
#include "testsupport/test_support.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

namespace {
TEST(OverlayWindow, FollowsTheChannelWithoutFocusAndRepaintsOnlyOnChange)
{
    ChannelMessenger messenger;
    LinuxNativeServices native;
    HostChannel host(&messenger, &native);
    MethodChannel app(hostChannelName, &messenger, ChannelMessenger::End::App);
    const auto overlay = [&](const ChannelValue &arguments) {
        EXPECT_TRUE(runTask(app.invokeMethod("overlay", arguments)).isNull());
    };

    overlay(ChannelValue{{"title", ""}});
    EXPECT_EQ(native.overlayWindow(), nullptr); // hiding before any show does nothing

    overlay(ChannelValue{{"title", "Dota 2"}});
    OverlayWindow *window = native.overlayWindow();
    ASSERT_NE(window, nullptr);
    // Exposure and the first paint come from the event loop after the call has been answered, so
    // they are waited for.
    ASSERT_TRUE(spinUntil([&] { return window->isExposed() && window->paints() >= 1; }));
    const Qt::WindowFlags flags = window->flags();
    for (const Qt::WindowType flag : {Qt::WindowTransparentForInput, Qt::WindowDoesNotAcceptFocus,
                                      Qt::WindowStaysOnTopHint, Qt::FramelessWindowHint})
        EXPECT_TRUE(flags.testFlag(flag)) << flag;
    EXPECT_NE(QGuiApplication::focusWindow(), window);
    // No opacity was sent, so this is the default: the same alpha of 165 that alphaOf gives for
    // 0.65.
    EXPECT_DOUBLE_EQ(window->opacity(), 165 / 255.0);

    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    // The row with -1 must stay last. The repeated calls further down send the same title and
    // corner, and they count as unchanged only because the panel is already there.
    const struct
    {
        int corner;
        QPoint at;
    } corners[] = {
        {0, {work.left() + 17, work.top() + 17}},
        {1, {work.right() + 1 - 17 - 340, work.top() + 17}},
        {2, {work.left() + 17, work.bottom() + 1 - 17 - 118}},
        {3, {work.right() + 1 - 17 - 340, work.bottom() + 1 - 17 - 118}},
        {5, {work.right() + 1 - 17 - 340, work.bottom() + 1 - 17 - 118}},
        {-1, {work.right() + 1 - 17 - 340, work.top() + 17}},
    };
    for (const auto &c : corners) {
        overlay(ChannelValue{{"title", "Dota 2"}, {"corner", c.corner}});
        EXPECT_EQ(window->geometry(), QRect(c.at, QSize(340, 118))) << "corner " << c.corner;
    }

    spin(std::chrono::milliseconds(100)); // a paint still pending from the moves lands first
    const int paints = window->paints();
    for (int i = 0; i < 3; ++i)
        overlay(ChannelValue{{"title", "Dota 2"}, {"corner", -1}});
    spin(std::chrono::milliseconds(100)); // a repaint, had one been asked for, would land here
    EXPECT_EQ(window->paints(), paints);
    // New ping and loss values change the tiles but not the place, which must cost exactly one
    // more paint.
    overlay(ChannelValue{{"title", "Dota 2"}, {"corner", -1}, {"ping", 40}, {"loss", 0}});
    EXPECT_TRUE(spinUntil([&] { return window->paints() == paints + 1; }));

    // An empty title hides the window but keeps the object, so the same pointer is used for the
    // next show.
    overlay(ChannelValue{{"title", ""}});
    EXPECT_FALSE(window->isVisible());
    // An opacity above 1 is capped at 1.
    overlay(ChannelValue{{"title", "Dota 2"}, {"opacity", 3.0}});
    EXPECT_TRUE(window->isVisible());
    EXPECT_DOUBLE_EQ(window->opacity(), 1.0);
}
} // namespace

namespace {
TEST(OverlayWindow, TheScreenHoldingMostOfTheWindowElseTheNearest)
{
    const QList<QRect> screens = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024),
                                  QRect(0, 1080, 1920, 1080)};
    // The largest shared area decides. Across three screens, the window covers 120 x 180 = 21600
    // pixels of the first, 180 x 124 = 22320 of the second and 120 x 820 = 98400 of the third. A
    // window that touches no screen goes to the nearest: x 5000 is 1800 past the second screen's
    // edge at 3200, but 3080 past the others' at 1920.
    const struct
    {
        const char *name;
        QRect window;
        qsizetype screen;
    } cases[] = {
        {"inside_the_first", QRect(100, 100, 800, 600), 0},
        {"inside_the_second", QRect(2000, 100, 800, 600), 1},
        {"fullscreen_on_the_third", QRect(0, 1080, 1920, 1080), 2},
        {"mostly_on_the_second", QRect(1800, 100, 800, 600), 1},
        {"mostly_on_the_first", QRect(1500, 100, 800, 600), 0},
        {"across_three_most_on_the_third", QRect(1800, 900, 300, 1000), 2},
        {"right_of_everything", QRect(5000, 500, 100, 100), 1},
        {"below_everything", QRect(100, 4000, 100, 100), 2},
        {"above_everything", QRect(100, -900, 100, 100), 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(screenHolding(c.window, screens), c.screen) << c.name;
    // With no screens there is no index to give, hence -1.
    EXPECT_EQ(screenHolding(QRect(0, 0, 10, 10), {}), -1);
}
} // namespace

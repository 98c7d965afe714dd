#include "host/linux/host_window.h"
#include "testsupport/test_support.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

namespace {
// Without a tray (no tray on the test display, no widgets application) a close really closes.
TEST(HostWindow, WithoutATrayCloseClosesAndRestoreReportsVisible)
{
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QWindow window;
    window.resize(200, 100);
    window.show();
    HostWindow host(&window);
    QList<bool> reports;
    QObject::connect(&host, &HostWindow::visibilityChanged, [&](bool visible) { reports.append(visible); });

    host.requestClose();
    EXPECT_TRUE(window.isVisible()); // handled on a later turn
    ASSERT_TRUE(spinUntil([&] { return !window.isVisible(); }));
    EXPECT_TRUE(reports.isEmpty());

    host.restore();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(reports, QList<bool>{true});
}

// Without a tray, "hide" minimises the window; it never closes it.
TEST(HostWindow, WithoutATrayHideMinimises)
{
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QWindow window;
    window.resize(200, 100);
    window.show();
    HostWindow host(&window);
    QList<bool> reports;
    QObject::connect(&host, &HostWindow::visibilityChanged, [&](bool visible) { reports.append(visible); });

    host.requestHide();
    ASSERT_TRUE(spinUntil([&] { return window.windowStates().testFlag(Qt::WindowMinimized); }));
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(reports.isEmpty());
}
} // namespace

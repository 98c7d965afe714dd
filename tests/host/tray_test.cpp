#include "host/host_channel.h"
#include "host/linux/host_window.h"
#include "host/linux/linux_services.h"
#include "host/x_display.h"
#include "testsupport/test_support.h"

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>

using namespace std::chrono_literals;

namespace {
struct Display
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    ~Display() { xcb_disconnect(connection); }
};

// Opens the tray icon's menu with a real right click and picks an item with the keyboard, as a
// person would: Down picks the first item, Up the last. Each click waits until the tray shows the
// icon and goes to its place then; one left unanswered (the program not yet listening on the icon,
// or the icon moved) is repeated. The first click lands on the half of the icon given by `side` (-1
// or 1) and later ones on alternate halves: clicks close together in time and place would make a
// double click, which opens no menu. (The server takes the move before the click; xdotool's --sync
// would wait in vain when the pointer is already there.) True once `picked` says the item took effect.
bool pickFromTrayMenu(xcb_connection_t *connection,
                      quint32 pid,
                      int side,
                      const QString &key,
                      const std::function<bool()> &menuOpen,
                      const std::function<bool()> &picked)
{
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!picked()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        if (menuOpen()) {
            // A menu that has only just opened may not take keys yet: they are pressed again while it stays.
            if (!xdotool({"key", key, "Return"}))
                return false;
            spinUntil([&] { return picked() || !menuOpen(); }, 5s);
            continue;
        }
        // The tray embeds the icon before it maps it.
        xcb_window_t icon = XCB_WINDOW_NONE;
        const bool iconShown = spinUntil(
            [&] {
                icon = embeddedWindowOf(connection, pid);
                return picked() || (icon != XCB_WINDOW_NONE && isViewable(connection, icon));
            },
            30s);
        if (picked())
            return true;
        if (!iconShown)
            return false;
        const std::optional<std::pair<int, int>> centre = centreOnRoot(connection, icon);
        if (!centre || !xdotool({"mousemove", QString::number(centre->first + 6 * side),
                                 QString::number(centre->second), "click", "3"}))
            return false;
        side = -side;
        spinUntil([&] { return menuOpen() || picked(); }, 10s);
    }
    return true;
}

// The main window, its tray and the channel as the program wires them, with a watched engine.
TEST(Tray, CloseHidesToTheTrayWhoseMenuRestoresOrQuitsAndTheEngineEnds)
{
    SystemTray tray;
    if (!tray.started())
        GTEST_SKIP() << "trayer is not installed";
    ASSERT_TRUE(spinUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 30s));
    const Display x;
    ASSERT_FALSE(xcb_connection_has_error(x.connection));

    QGuiApplication::setWindowIcon(QIcon(":/host/brand/kestrix.png")); // as the program sets it
    QWindow window;
    window.setTitle("Ferrowin Kestrix");
    window.resize(400, 300);
    window.show();
    ASSERT_TRUE(spinUntil([&] { return window.isExposed(); }));
    HostWindow host(&window);
    auto native = std::make_unique<LinuxNativeServices>(&host);
    ChannelMessenger messenger;
    HostChannel channel(&messenger, native.get());
    QObject::connect(&host, &HostWindow::visibilityChanged,
                     [&](bool visible) { channel.sendWindowVisible(visible); });
    QList<ChannelValue> visibility;
    MethodChannel app(hostChannelName, &messenger, ChannelMessenger::End::App);
    app.setMethodCallHandler([&](const QString &method, const ChannelValue &arguments) {
        if (method == "windowVisible")
            visibility.append(arguments);
        return MethodReply::success();
    });
    int quits = 0;
    QObject::connect(&host, &HostWindow::quitRequested, [&] { ++quits; });
    QProcess engine;
    engine.start("sleep", {"600"});
    ASSERT_TRUE(engine.waitForStarted());
    ASSERT_TRUE(native->watchProcess(engine.processId()));
    const quint32 self = quint32(QCoreApplication::applicationPid());
    // Open once it is on the screen: keys sent before then would not reach it.
    const auto menuOpen = [] {
        const QMenu *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        return menu && menu->windowHandle() && menu->windowHandle()->isExposed();
    };

    // The close button hides the window into the tray, which now holds the program's icon.
    EXPECT_EQ(host.trayIcon(), nullptr); // no icon before the first close
    closeLikeAWindowManager(x.connection, xcb_window_t(window.winId()));
    ASSERT_TRUE(spinUntil([&] { return !window.isVisible() && visibility.size() == 1; }));
    EXPECT_EQ(visibility, QList<ChannelValue>{false});
    ASSERT_TRUE(spinUntil([&] { return embeddedWindowOf(x.connection, self) != XCB_WINDOW_NONE; }, 20s))
        << "the tray did not take the icon";

    // Its menu's first item brings the window back.
    ASSERT_TRUE(pickFromTrayMenu(x.connection, self, -1, "Down", menuOpen,
                                 [&] { return window.isVisible() && visibility.size() == 2; }));
    ASSERT_TRUE(spinUntil([&] { return window.isVisible() && visibility.size() == 2; }));
    EXPECT_EQ(visibility.last(), ChannelValue(true));
    EXPECT_TRUE(isViewable(x.connection, xcb_window_t(window.winId())));

    // Hidden again, its last item ends the program: the icon goes and, as the program then takes the
    // native services down, the watched engine ends.
    closeLikeAWindowManager(x.connection, xcb_window_t(window.winId()));
    ASSERT_TRUE(spinUntil([&] { return !window.isVisible() && visibility.size() == 3; }));
    ASSERT_TRUE(pickFromTrayMenu(x.connection, self, 1, "Up", menuOpen, [&] { return quits >= 1; }));
    ASSERT_TRUE(spinUntil([&] { return quits == 1; }));
    EXPECT_FALSE(host.trayIcon()->isVisible());
    EXPECT_TRUE(spinUntil([&] { return embeddedWindowOf(x.connection, self) == XCB_WINDOW_NONE; }));
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(visibility.size(), 3);
    EXPECT_EQ(engine.state(), QProcess::Running);
    native.reset();
    ASSERT_TRUE(engine.waitForFinished(10000));
    EXPECT_EQ(engine.exitStatus(), QProcess::CrashExit);
}

// The program itself on a desktop with a tray: the close button hides it, the tray menu brings it
// back, and its quit item ends it with 0.
TEST(Tray, TheProgramHidesToTheTrayAndQuitsFromItsMenu)
{
    SystemTray tray;
    if (!tray.started())
        GTEST_SKIP() << "trayer is not installed";
    const Display x;
    QTemporaryDir data;
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LOCALAPPDATA", data.path());
    environment.insert("XDG_RUNTIME_DIR", data.path());
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(KESTRIX_PROGRAM, {});
    ASSERT_TRUE(program.waitForStarted());
    const auto end = qScopeGuard([&] {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished();
        }
    });
    const quint32 pid = quint32(program.processId());
    xcb_window_t window = XCB_WINDOW_NONE;
    ASSERT_TRUE(
        spinUntil([&] { return (window = mappedWindowOf(x.connection, pid)) != XCB_WINDOW_NONE; }, 60s));

    closeLikeAWindowManager(x.connection, window);
    ASSERT_TRUE(spinUntil([&] { return !isViewable(x.connection, window); }, 20s));
    ASSERT_TRUE(spinUntil([&] { return embeddedWindowOf(x.connection, pid) != XCB_WINDOW_NONE; }, 20s));
    EXPECT_EQ(program.state(), QProcess::Running);

    // The menu is a window of the program's above everything else once it opens.
    const auto menuOpen = [&] {
        const xcb_window_t shown = mappedWindowOf(x.connection, pid);
        return shown != XCB_WINDOW_NONE && shown != window;
    };
    ASSERT_TRUE(pickFromTrayMenu(x.connection, pid, -1, "Down", menuOpen,
                                 [&] { return isViewable(x.connection, window); }));
    ASSERT_TRUE(spinUntil([&] { return isViewable(x.connection, window); }, 20s));

    closeLikeAWindowManager(x.connection, window);
    ASSERT_TRUE(spinUntil([&] { return !isViewable(x.connection, window); }, 20s));
    ASSERT_TRUE(pickFromTrayMenu(x.connection, pid, 1, "Up", menuOpen,
                                 [&] { return program.state() == QProcess::NotRunning; }));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}
} // namespace

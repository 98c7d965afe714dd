#include "host/host_channel.h"
#include "host/linux/linux_services.h"
#include "host/x_display.h"
#include "testsupport/test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {
constexpr char wineLoader[] = "/usr/lib/wine/wine64";

// Sets an environment variable for the life of the object.
class ScopedVariable
{
public:
    ScopedVariable(const char *name, const QByteArray &value)
        : variable(name), previous(qgetenv(name)), hadPrevious(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~ScopedVariable()
    {
        if (hadPrevious)
            qputenv(variable, previous);
        else
            qunsetenv(variable);
    }

private:
    const char *variable;
    QByteArray previous;
    bool hadPrevious;
};

// A Windows game (a small program built with MinGW) run by the real Wine loader, in a private network
// namespace where it holds a TCP connection to 192.0.2.1, with its window made the active one. The
// host must name it by its Windows image and find its peers, though Wine keeps the sockets in its
// wineserver.
TEST(WineGame, IsTheForegroundProgramAndItsConnectionsAreItsPeers)
{
    if (!QFile::exists(wineLoader) || !QFile::exists(KESTRIX_WINE_GAME))
        GTEST_SKIP() << "Wine or the MinGW-built game is missing";
    const VirtualDisplay display;
    if (display.name().isEmpty())
        GTEST_SKIP() << "Xvfb is not installed";

    // A library folder with a blank in its name, as Steam's are.
    QTemporaryDir library;
    const QString folder = library.path() + "/Steam Library/steamapps/common/Kestrix Game";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString image = folder + "/KestrixGame.EXE";
    ASSERT_TRUE(QFile::copy(KESTRIX_WINE_GAME, image));

    // The loader's pid is printed first; after the game ends, its wineserver is ended from inside the
    // namespace, where it runs.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("WINEPREFIX", KESTRIX_WINE_PREFIX);
    environment.insert("WINEDEBUG", "-all");
    environment.insert("WINEDLLOVERRIDES", "mscoree,mshtml="); // no Mono or Gecko installer dialogs
    environment.insert("DISPLAY", QString::fromLatin1(display.name()));
    QProcess game;
    game.setProcessEnvironment(environment);
    game.start("unshare", {"-rn", "sh", "-c",
                           "ip link set lo up && ip addr add 192.0.2.1/32 dev lo || exit 1\n"
                           "\"$0\" \"$1\" 192.0.2.1 & echo \"loader $!\"\n"
                           "wait $!\n"
                           "server=\"$(dirname \"$0\")/wineserver\"; \"$server\" -k; \"$server\" -w",
                           wineLoader, image});
    ASSERT_TRUE(game.waitForStarted());
    qint64 loader = 0;
    int port = 0;
    const auto readLines = [&] {
        while (game.canReadLine()) {
            const QList<QByteArray> words = game.readLine().trimmed().split(' ');
            if (words.size() == 2 && words[0] == "loader")
                loader = words[1].toLongLong();
            else if (words.size() == 2 && words[0] == "ready")
                port = words[1].toInt();
        }
        return port != 0 || game.state() == QProcess::NotRunning;
    };
    const auto end = qScopeGuard([&] {
        if (loader > 0)
            ::kill(pid_t(loader), SIGKILL);
        game.waitForFinished(60000);
    });
    // The first start makes the Wine prefix, which takes a while on a loaded machine.
    ASSERT_TRUE(spinUntil(readLines, std::chrono::minutes(5)));
    if (game.state() == QProcess::NotRunning && loader == 0)
        GTEST_SKIP() << "no private network namespace here: " << game.readAllStandardError().toStdString();
    ASSERT_GT(loader, 0);
    ASSERT_NE(port, 0) << game.readAllStandardError().toStdString();

    // The game's window, made the active one as a window manager would.
    xcb_connection_t *connection = xcb_connect(display.name().constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(connection));
    xcb_window_t window = XCB_WINDOW_NONE;
    ASSERT_TRUE(
        spinUntil([&] { return (window = mappedWindowOf(connection, quint32(loader))) != XCB_WINDOW_NONE; },
                  std::chrono::seconds(60)));
    setActiveWindow(connection, window);

    const ScopedVariable displayVariable("DISPLAY", display.name());
    LinuxNativeServices native;
    ChannelMessenger messenger;
    HostChannel host(&messenger, &native);
    MethodChannel app(hostChannelName, &messenger, ChannelMessenger::End::App);
    EXPECT_EQ(native.foregroundProcess(), loader);
    EXPECT_EQ(runTask(app.invokeMethod("foreground")), ChannelValue("kestrixgame"));

    const ChannelValue reply = runTask(app.invokeMethod("gamePeers", ChannelValue{{"exe", "kestrixgame"}}));
    EXPECT_EQ(reply.value("pid"), ChannelValue(loader));
    const ChannelValue::List peers = reply.value("peers").toList();
    ASSERT_EQ(peers.size(), 2) << "both ends of the game's connection to itself";
    QList<qint64> ports;
    for (const ChannelValue &peer : peers) {
        EXPECT_EQ(peer.value("host"), ChannelValue("192.0.2.1"));
        ports.append(peer.value("port").toInteger());
    }
    EXPECT_TRUE(ports.contains(port)) << "the client's end, connected to the game's listening port";
    xcb_disconnect(connection);
}
} // namespace

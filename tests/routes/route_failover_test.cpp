// The watch of the active route, through the real test engine against the route lab.
#include "core/settings.h"
#include "fixtures/route_lab.h"
#include "fixtures/route_server_switch.h"
#include "testsupport/service_fixture.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

using namespace std::chrono_literals;

namespace {
// A game that connects to the tunnel port every 100 ms and sends a few bytes, as one does while its route
// is being replaced; counts its connections and the ones whose bytes came back.
class ReconnectingGame : public QObject
{
public:
    // Each tick drops the previous connection and opens a new one, so a connection has about 100
    // ms to bring its bytes back. The first attempt comes one interval after construction, and
    // ticks come only while the event loop runs, which the waits of the test see to.
    explicit ReconnectingGame(quint16 port)
    {
        connect(&tick, &QTimer::timeout, this, [this, port] {
            // The assignment destroys the socket of the previous tick, so a late answer on it can
            // no longer raise `carried`.
            socket = std::make_unique<QTcpSocket>();
            // The inner handlers take the socket itself as their context object, so Qt disconnects
            // them when the next tick destroys it and the raw pointer is not used after that.
            QTcpSocket *s = socket.get();
            connect(s, &QTcpSocket::connected, s, [s] { s->write("game"); });
            connect(s, &QTcpSocket::readyRead, s, [this, s] {
                if (s->readAll().contains("game"))
                    ++carried;
            });
            s->connectToHost(QHostAddress::LocalHost, port);
            // Counted when the connection is begun, not when it succeeds, so the number keeps
            // growing while nothing answers on the port.
            ++attempts;
        });
        tick.start(100ms);
    }

    int attempts = 0;
    int carried = 0;

private:
    QTimer tick;
    std::unique_ptr<QTcpSocket> socket;
};

class RouteFailover : public ServiceTest
{
protected:
    // The handler and the sign-in come before any route is added: without a signed-in account the
    // route service refuses to store routes.
    RouteFailover()
    {
        messenger.setHandler(ChannelMessenger::End::Host, kestrixChannelName,
                             [this](const QString &method, const ChannelValue &arguments) {
                                 // The "watch" call is answered here with true; every other method
                                 // still goes to `host`.
                                 if (method == "watch")
                                     return MethodReply::success(true);
                                 return host(method, arguments);
                             });
        signIn(*controller);
        routes().setDefaultEngine(RouteLab::enginePath());
    }

    // Returns all stored routes, not only the ones just added, so a caller that adds more than
    // once should count from the end of the list.
    QList<ProxyProfile> addRoutes(const QStringList &links)
    {
        runTask(routes().addProxy(parseProfiles(links.join('\n'))));
        return routes().profiles();
    }

    // What comes back of `bytes` through the tunnel port; like a game, it connects again until a
    // connection carries them (the machine may be loaded).
    QByteArray throughTunnel(quint16 port, const QByteArray &bytes)
    {
        // Kept outside the predicate so that, on a timeout, the caller's comparison shows what the
        // last connected try received.
        QByteArray echoed;
        spinUntil(
            [&] {
                // A fresh socket for each try: one that was refused or cut off while the route
                // changes is given up and the next starts clean.
                QTcpSocket game;
                game.connectToHost(QHostAddress::LocalHost, port);
                if (!spinUntil([&] { return game.state() == QAbstractSocket::ConnectedState; }, 3s))
                    return false;
                game.write(bytes);
                // Bytes left from a try that was cut short must go, or a partial "bef" followed by
                // a full "before" would never equal what was sent.
                echoed.clear();
                // The echo may arrive in pieces, so the condition itself collects them: "be" and
                // then "fore" make 6 of 6 bytes and end the wait. Only the length ends it; the
                // content is compared afterwards.
                spinUntil([&] { return (echoed += game.readAll()).size() >= bytes.size(); }, 3s);
                return echoed == bytes;
            },
            30s);
        return echoed;
    }

    // The notice the bench shows after a switch, with the tag of the route that stopped answering
    // first and the tag of its replacement second.
    QString replacedText(const QString &dead, const QString &replacement) const
    {
        return QString::fromUtf8("مسیر «") + dead + QString::fromUtf8("» پاسخ نداد؛ «") + replacement +
               QString::fromUtf8("» جایگزین شد.");
    }

    // Must stay declared before `target`, which is initialised from it; members are initialised in
    // the order of their declaration.
    RouteLab lab;
    const RouteTarget target = lab.gameTarget();
};

// Both ways of losing a server run through one fixture, so each pass has to leave the route list
// empty for the next. A local program must notice nothing but a pause: the tunnel port and the
// SOCKS5 port stay the same.
TEST_F(RouteFailover, ADeadOrDroppingServerIsReplacedOnTheSameLocalPort)
{
    for (const bool dies : {true, false}) {
        SCOPED_TRACE(dies ? "server dies" : "server drops");
        // Only the first route goes through this switch. The trojan route reaches the lab
        // directly, so breaking the switch leaves it able to take over.
        RouteServerSwitch server(lab.vmessServerPort());
        // The third route points at a closed port, so the watch has one alternative that works and
        // one that must not be chosen.
        const QList<ProxyProfile> stored =
            addRoutes({lab.vmessLink(dies ? "A" : "A2", server.port()), lab.trojanLink(dies ? "B" : "B2"),
                       lab.vmessLink(dies ? "Missing" : "Missing2", lab.closedPort())});
        const ProxyProfile first = stored[stored.size() - 3];
        const ProxyProfile second = stored[stored.size() - 2];
        runTask(routes().startProxy(first, target));
        ASSERT_TRUE(routes().hasProxy());
        ASSERT_TRUE(routes().watchingRoute());
        // Both ports are noted before the break, to be compared with those of the new engine. The
        // tunnel port has a value here because the route was started with a target.
        const quint16 port = quint16(*routes().proxy()->tunnelPort());
        const int socks = routes().proxy()->socksPort();
        // Shows that the first route really carried bytes; without this, a later switch could be
        // due to a route that never worked.
        EXPECT_EQ(throughTunnel(port, "before"), "before");

        // The game keeps connecting while the route is replaced: the new engine's tunnel may answer before
        // its SOCKS5 port does, and the switch must come all the same.
        ReconnectingGame game(port);
        if (dies)
            server.kill();
        else
            server.drop();
        // The engine is checked first, so the active profile is compared only while one is up. The
        // long limit leaves time to notice the loss, try the alternatives and start the new
        // engine.
        ASSERT_TRUE(
            spinUntil([&] { return routes().hasProxy() && routes().activeProfile() == second; }, 60s));
        // Connections made before the break have raised the counter already, so only growth from
        // this point shows that the same game gets through again.
        const int carriedAtSwitch = game.carried;
        EXPECT_TRUE(spinUntil([&] { return game.carried > carriedAtSwitch; }, 30s));
        // At one attempt every 100 ms, more than 20 means the game kept knocking for over two
        // seconds around the switch.
        EXPECT_GT(game.attempts, 20);
        EXPECT_EQ(*routes().proxy()->tunnelPort(), port);
        EXPECT_EQ(routes().proxy()->socksPort(), socks);
        EXPECT_EQ(bench().message(), replacedText(first.tag, second.tag));
        EXPECT_EQ(throughTunnel(port, "after the switch"), "after the switch");
        EXPECT_TRUE(routes().watchingRoute());
        // The route is stopped before the three entries are removed. The empty second field of
        // each entry marks a pasted route, one without a subscription.
        routes().stopProxy();
        runTask(routes().removeProxy(RouteEntry{first, {}}));
        runTask(routes().removeProxy(RouteEntry{second, {}}));
        runTask(routes().removeProxy(RouteEntry{stored.last(), {}}));
    }
}

TEST_F(RouteFailover, NoAlternativeKeepsTheEngineAndSaysSoOnce)
{
    RouteServerSwitch server(lab.vmessServerPort());
    const QList<ProxyProfile> stored =
        addRoutes({lab.vmessLink("A", server.port()), lab.vmessLink("Missing", lab.closedPort())});
    runTask(routes().startProxy(stored[0], target));
    ASSERT_TRUE(routes().hasProxy());
    // The process id tells a kept engine from one restarted on the same port, which the port alone
    // could not.
    const qint64 pid = routes().proxy()->pid();
    const quint16 port = quint16(*routes().proxy()->tunnelPort());

    QStringList notices;
    // The signal can come several times with the same message, so a message is noted only when it
    // differs from the last one: "x", "x", "y" gives two notices.
    QObject::connect(&bench(), &Workbench::changed, &bench(), [&] {
        if (notices.isEmpty() || notices.last() != bench().message())
            notices.append(bench().message());
    });
    server.kill();
    const QString none = QString::fromUtf8("هیچ مسیر جایگزینی پاسخ نداد.");
    ASSERT_TRUE(spinUntil([&] { return notices.contains(none); }, 60s));
    EXPECT_EQ(notices.count(none), 1);
    // The engine stays up although its server is gone, and the watch goes on.
    EXPECT_TRUE(routes().hasProxy());
    EXPECT_EQ(routes().activeProfile(), stored[0]);
    EXPECT_EQ(routes().proxy()->pid(), pid);
    EXPECT_EQ(*routes().proxy()->tunnelPort(), port);
    EXPECT_TRUE(routes().watchingRoute());
}

TEST_F(RouteFailover, TheWatchEndsWithTheRouteAndFollowsTheSetting)
{
    const QList<ProxyProfile> stored = addRoutes({lab.vmessLink("A"), lab.trojanLink("B")});
    runTask(routes().startProxy(stored[0], target));
    ASSERT_TRUE(routes().watchingRoute());

    // The setting acts on a running route at once: turning it off ends the watch but leaves the
    // engine alone, and turning it on again needs no new start.
    bench().settings()->setRouteFailover(false);
    EXPECT_FALSE(routes().watchingRoute());
    EXPECT_TRUE(routes().hasProxy());
    bench().settings()->setRouteFailover(true);
    EXPECT_TRUE(routes().watchingRoute());

    routes().stopProxy();
    EXPECT_FALSE(routes().watchingRoute());

    runTask(routes().startProxy(stored[1], std::nullopt)); // a SOCKS5 route is watched too
    EXPECT_TRUE(routes().watchingRoute());
    // Removing the route in use also stops its engine, and the watch with it.
    runTask(routes().removeProxy(RouteEntry{stored[1], {}}));
    EXPECT_FALSE(routes().hasProxy());
    EXPECT_FALSE(routes().watchingRoute());

    runTask(routes().startProxy(stored[0], target));
    ASSERT_TRUE(routes().watchingRoute());
    runTask(account().logoutTask());
    // Waited for rather than checked directly, since the engine may still be going down when the
    // logout task returns.
    EXPECT_TRUE(spinUntil([&] { return !routes().hasProxy(); }));
    EXPECT_FALSE(routes().watchingRoute());
}
} // namespace

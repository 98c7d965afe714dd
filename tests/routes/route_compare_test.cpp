// Route comparison and the active route, through the real test engine against the route lab.
#include "fixtures/route_lab.h"
#include "testsupport/service_fixture.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <csignal>

using namespace std::chrono_literals;

namespace {
const QString directText = QString::fromUtf8(
    "اتصال مستقیم برای مقصد انتخابی پایدارتر یا سریع‌تر بود.");
const QString noRouteText = QString::fromUtf8(
    "مسیر قابل اتکایی پیدا نشد. برای پیشنهاد، دست‌کم دو پاسخ از سه آزمون لازم است.");
const QString referenceText = QString::fromUtf8("پیشنهاد بر پایهٔ آزمون HTTPS مرجع آماده است.");
// A route that needs Xray. Nothing has to listen on its port: with v2ray as the engine it is
// neither compared nor started.
const char *const realityLink = "vless://6f0b4a26-1c3e-4b8f-9d52-7a1e0c9b3d41@127.0.0.1:9"
                                "?security=reality&pbk=abc&sni=www.example.com#Reality";

// Drives a signed-in controller with a real engine and the lab's local servers. The fixture stands
// in for the host that supervises engines: it notes the pid of each engine it is asked to watch,
// which lets the tests count engine starts and check that none outlives its use.
class RouteCompare : public ServiceTest
{
protected:
    RouteCompare()
    {
        // Only watch is taken over; other calls go on to the base fixture's host(). The order
        // inside matters: the pid is noted before the hook runs and before the answer, so an
        // engine counts even if supervision is then refused.
        messenger.setHandler(ChannelMessenger::End::Host, kestrixChannelName,
                             [this](const QString &method, const ChannelValue &arguments) {
                                 if (method != "watch")
                                     return host(method, arguments);
                                 watched.append(arguments.value("pid").toInteger());
                                 if (onWatch)
                                     onWatch();
                                 return MethodReply::success(watchAnswer);
                             });
        signIn(*controller);
        routes().setDefaultEngine(RouteLab::enginePath());
    }

    // Gives the list as stored, in the order of the links, so a test can name a route by its
    // index.
    QList<ProxyProfile> addRoutes(const QStringList &links)
    {
        const QList<ProxyProfile> parsed = parseProfiles(links.join('\n'));
        runTask(routes().addProxy(parsed));
        return routes().profiles();
    }

    // Sends bytes into the active route's tunnel and gives what comes back.
    QByteArray throughTunnel(const QByteArray &bytes)
    {
        QTcpSocket game;
        // The tunnel port exists only for a route started with a target, so assert that such a
        // route is active before calling this.
        game.connectToHost(QHostAddress::LocalHost, quint16(*routes().proxy()->tunnelPort()));
        if (!game.waitForConnected(3000))
            return {};
        game.write(bytes);
        QByteArray echoed;
        // The echo may come in pieces, so they are gathered until the full length is there. When
        // the wait runs out, the partial bytes are returned and the caller's comparison fails.
        spinUntil([&] { return (echoed += game.readAll()).size() >= bytes.size(); });
        return echoed;
    }

    // True while a watched engine other than the active one is still alive. Processes take a
    // moment to end, so tests poll this with spinUntil instead of asking once.
    bool enginesLeft() const
    {
        return std::any_of(watched.cbegin(), watched.cend(), [this](qint64 pid) {
            return processAlive(pid) &&
                   (!controller->routes()->proxy() || controller->routes()->proxy()->pid() != pid);
        });
    }

    // A curl that answers every reference fetch in 50 ms.
    QString answeringCurl()
    {
        const QString path = tools.path() + "/curl";
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return {};
        // The script ignores its arguments and prints seconds: 0.050 is read as 50 ms. The file is
        // closed when f goes out of scope, before the caller can use the path.
        f.write("#!/bin/sh\nprintf 0.050\n");
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
        return path;
    }

    RouteLab lab;
    const RouteTarget target = lab.gameTarget(); // only the routes reach the game server there
    QList<qint64> watched;
    // False makes the host refuse supervision, which the service treats as a failed start.
    bool watchAnswer = true;
    // Runs inside the watch call, before the answer, to let a test change things while a start is
    // half done.
    std::function<void()> onWatch;
    QTemporaryDir tools;
};

TEST_F(RouteCompare, RanksRoutesAndActivatesTheBest)
{
    // The indexes follow the links: 0 is V, 1 is Dead, 2 is T.
    const QList<ProxyProfile> stored =
        addRoutes({lab.vmessLink("V"), lab.refusedLink("Dead"), lab.trojanLink("T")});
    runTask(routes().compareProxy(target, true));

    EXPECT_EQ(routes().proxyResults().size(), 3);
    EXPECT_EQ(routes().proxyResults()[stored[1]], Sample({}, 3)); // the engine refused it: three losses
    EXPECT_EQ(routes().proxyResults()[stored[0]].replies(), 3);
    EXPECT_EQ(routes().proxyResults()[stored[2]].replies(), 3);
    ASSERT_TRUE(routes().directResult());
    EXPECT_EQ(routes().directResult()->replies(), 0);
    EXPECT_FALSE(routes().directRecommended());
    const std::optional<ProxyProfile> best = routes().recommendedProxy();
    ASSERT_TRUE(best);
    // Timing decides whether V or T wins, so the test takes the loser from the result instead of
    // fixing it. A comparison of 0 or less means that best ranks no worse.
    const ProxyProfile other = *best == stored[0] ? stored[2] : stored[0];
    EXPECT_LE(compareRoutes(routes().proxyResults()[*best], routes().proxyResults()[other]), 0);
    EXPECT_EQ(routes().comparedTarget(), target);
    EXPECT_FALSE(routes().comparingProxies());

    // The winner carries the game.
    ASSERT_TRUE(routes().hasProxy());
    EXPECT_EQ(routes().activeProfile(), best);
    EXPECT_EQ(bench().message(), QString::fromUtf8("مسیر بازی آماده است. در بازی به 127.0.0.1:") +
                                     QString::number(*routes().proxy()->tunnelPort()) +
                                     QString::fromUtf8(" وصل شو."));
    EXPECT_EQ(throughTunnel("ready to play"), "ready to play");
    EXPECT_EQ(watched.size(), 4); // three compared, one active
    EXPECT_TRUE(spinUntil([&] { return !enginesLeft(); }));

    // Another route replaces it: the old engine ends.
    const qint64 first = routes().proxy()->pid();
    // Without a target the route offers only its SOCKS5 port: no tunnel is opened, and the message
    // names the SOCKS5 port instead.
    runTask(routes().startProxy(other, std::nullopt));
    ASSERT_TRUE(routes().hasProxy());
    EXPECT_EQ(routes().activeProfile(), other);
    EXPECT_FALSE(routes().proxy()->tunnelPort());
    EXPECT_EQ(bench().message(), QString::fromUtf8("SOCKS5 محلی روی 127.0.0.1:") +
                                     QString::number(routes().proxy()->socksPort()) +
                                     QString::fromUtf8(" فعال است."));
    EXPECT_TRUE(spinUntil([&] { return !processAlive(first); }));

    // Refused supervision leaves the active route as it was.
    watchAnswer = false;
    const qint64 second = routes().proxy()->pid();
    // The running engine may be stopped only once its successor is supervised, so a refusal leaves
    // the old pid alive and the new engine is the one that ends.
    runTask(routes().startProxy(*best, target));
    EXPECT_EQ(bench().message(), Workbench::genericFailureText());
    EXPECT_EQ(routes().activeProfile(), other);
    EXPECT_TRUE(processAlive(second));
    EXPECT_TRUE(spinUntil([&] { return !enginesLeft(); }));

    // The engine's own end clears the route.
    ::kill(pid_t(second), SIGKILL);
    EXPECT_TRUE(spinUntil([&] { return !routes().hasProxy(); }));
    EXPECT_FALSE(routes().activeProfile());
}

TEST_F(RouteCompare, OnlyRoutesThatCrossTheirServerAreRankedAndStarted)
{
    // Three ways to be worse than the clean route: a relay that adds 80 ms each way, a server that
    // never answers, and a port with no listener. The last two lose all replies; the slow one
    // stays usable but ranks lower.
    SlowRelay slow(lab.vmessServerPort(), 80ms);
    SilentServer silent;
    const QList<ProxyProfile> stored =
        addRoutes({lab.vmessLink("Clean"), lab.vmessLink("Slow", slow.port()),
                   lab.vmessLink("Dropping", silent.port()), lab.vmessLink("Missing", lab.closedPort())});
    // More time than usual, because probes through the silent server can end only by running out
    // of time.
    runTask(routes().compareProxy(target, true), 60s);

    const QHash<ProxyProfile, Sample> &results = routes().proxyResults();
    ASSERT_EQ(results.size(), 4);
    EXPECT_EQ(results[stored[0]].replies(), 3);
    EXPECT_EQ(results[stored[1]].replies(), 3);
    EXPECT_EQ(results[stored[2]], Sample({}, 3));
    EXPECT_EQ(results[stored[3]], Sample({}, 3));
    // 80 ms each way: the round trip crosses the slow path at least once in each direction.
    EXPECT_GE(*results[stored[1]].median(), 160);
    EXPECT_LT(compareRoutes(results[stored[0]], results[stored[1]]), 0);
    EXPECT_EQ(routes().directResult(), Sample({}, 3));

    EXPECT_EQ(routes().recommendedProxy(), stored[0]);
    ASSERT_TRUE(routes().hasProxy());
    EXPECT_EQ(routes().activeProfile(), stored[0]);
    EXPECT_EQ(throughTunnel("ready to play"), "ready to play");
    EXPECT_TRUE(spinUntil([&] { return !enginesLeft(); }));
}

TEST_F(RouteCompare, AGameServerThatIsDownLeavesNoDependableRoute)
{
    // Both routes work, but the port behind them is closed: a route is judged by the target's
    // reply, not by reaching its own server.
    const QList<ProxyProfile> stored = addRoutes({lab.vmessLink("Clean"), lab.shadowsocksLink("S")});
    // Armed for the game: its start fires the comparison, which has nothing to start.
    routes().configureAutoRoute(QString("game.exe"),
                                RouteTarget{"127.0.0.1", lab.closedPort(), RouteTransport::tcp});
    // Firing only starts the work and returns true; the runner's busy state is what shows when the
    // comparison is over.
    ASSERT_TRUE(routes().fireAutoRoute("game.exe", 20));
    ASSERT_TRUE(spinUntil([&] { return !bench().busy(); }, 30s));
    EXPECT_EQ(routes().proxyResults().value(stored[0]), Sample({}, 3));
    EXPECT_EQ(routes().proxyResults().value(stored[1]), Sample({}, 3));
    EXPECT_EQ(routes().directResult(), Sample({}, 3));
    EXPECT_FALSE(routes().recommendedProxy());
    EXPECT_FALSE(routes().hasProxy());
    EXPECT_EQ(
        bench().message(),
        QString::fromUtf8(
            "مسیر قابل اتکایی پیدا نشد. برای پیشنهاد، دست‌کم دو "
            "پاسخ از سه آزمون لازم است."));
    EXPECT_TRUE(spinUntil([&] { return !enginesLeft(); }));
}

TEST_F(RouteCompare, WithoutATargetTheReferenceCheckCrossesEachRoute)
{
    const QList<ProxyProfile> stored =
        addRoutes({lab.vmessLink("Clean"), lab.vmessLink("Missing", lab.closedPort())});
    // The fixture's own service is the reference, so the check needs no outside network.
    EXPECT_EQ(routes().referencePoint().url,
              QString("https://127.0.0.1:%1/kestrix/catalog").arg(service->port()));
    // With no target there is nothing to measure directly, hence no direct result, and no start
    // was asked for.
    runTask(routes().compareProxy(std::nullopt));
    EXPECT_EQ(routes().proxyResults().value(stored[0]).replies(), 3);
    EXPECT_EQ(routes().proxyResults().value(stored[1]), Sample({}, 3));
    EXPECT_FALSE(routes().comparedTarget());
    EXPECT_FALSE(routes().directResult());
    EXPECT_EQ(routes().recommendedProxy(), stored[0]);
    EXPECT_FALSE(routes().hasProxy());
    EXPECT_EQ(bench().message(), QString::fromUtf8("پیشنهاد بر پایهٔ آزمون HTTPS مرجع آماده است."));
    EXPECT_TRUE(spinUntil([&] { return !enginesLeft(); }));
}

TEST_F(RouteCompare, DirectPathStopsTheActiveRoute)
{
    const QList<ProxyProfile> stored = addRoutes({lab.vmessLink("V")});
    runTask(routes().startProxy(stored[0], std::nullopt));
    ASSERT_TRUE(routes().hasProxy());
    const qint64 active = routes().proxy()->pid();
    // From now on every engine started ends at once: only the direct path to the game server answers.
    QTemporaryDir dir;
    QFile broken(dir.path() + "/xray");
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("#!/bin/sh\nexit 1\n");
    broken.setPermissions(broken.permissions() | QFileDevice::ExeOwner);
    // Closed before use: the script must be on disk in full, and Linux refuses to execute a file
    // still open for writing.
    broken.close();
    // This setting takes precedence over the default engine chosen in the constructor.
    bench().settings()->setEngine(broken.fileName());

    // Unlike the fixture's target, this address is the game server's own port, so the direct path
    // reaches it. Asking to activate then means stopping the active route, as the direct path is
    // the recommendation.
    runTask(routes().compareProxy(RouteTarget{"127.0.0.1", lab.gamePort(), RouteTransport::tcp}, true));
    EXPECT_EQ(routes().proxyResults().value(stored[0]), Sample({}, 3));
    EXPECT_TRUE(routes().directRecommended());
    EXPECT_FALSE(routes().hasProxy());
    EXPECT_EQ(bench().message(), directText);
    EXPECT_TRUE(spinUntil([&] { return !processAlive(active) && !enginesLeft(); }));
}

TEST_F(RouteCompare, StopDuringAnActivatingComparisonPreventsTheStart)
{
    addRoutes({lab.vmessLink("V"), lab.trojanLink("T")});
    // The task runs up to its first suspension at the call, so stopProxy() comes while the
    // comparison is under way. It withdraws only the start: results and recommendation are still
    // completed.
    QCoro::Task<> comparing = routes().compareProxy(target, true);
    routes().stopProxy();
    runTask(std::move(comparing));
    EXPECT_EQ(routes().proxyResults().size(), 2);
    EXPECT_TRUE(routes().recommendedProxy());
    EXPECT_FALSE(routes().hasProxy());
    EXPECT_EQ(bench().message(), QString::fromUtf8("پیشنهاد برای مقصد TCP انتخابی آماده است."));
    EXPECT_TRUE(spinUntil([&] { return !enginesLeft(); }));
}

TEST_F(RouteCompare, AccountChangeDuringAComparisonDiscardsIt)
{
    addRoutes({lab.vmessLink("V"), lab.trojanLink("T"), lab.shadowsocksLink("S"), lab.refusedLink("Dead")});
    const ordered_json body = {{"username", "player_two"},
                               {"email", "player_two@example.com"},
                               {"password", "long-enough-1"},
                               {"source", AccountService::registrationSource()}};
    // Registered in advance and not yet accepted, so that the account change itself is the only
    // step taken during the comparison.
    const ordered_json other = runTask(account().request("POST", "/auth/register/email", body));
    QCoro::Task<> comparing = routes().compareProxy(target, true);
    runTask(account().acceptAccount(other));
    runTask(std::move(comparing));
    // The interrupted comparison must leave neither results nor a message to the new account.
    EXPECT_TRUE(routes().proxyResults().isEmpty());
    EXPECT_FALSE(routes().hasProxy());
    EXPECT_EQ(bench().message(), QString());
    EXPECT_TRUE(spinUntil([&] { return !enginesLeft(); }));
}

TEST_F(RouteCompare, ArmedChoiceFiresOncePerGameProcess)
{
    addRoutes({lab.vmessLink("V")});
    routes().configureAutoRoute(QString("game.exe"), target);
    EXPECT_FALSE(routes().fireAutoRoute("other.exe", 10));
    // The number stands for the game's process: the first sight of 10 fires, the same 10 later
    // does not, although the choice is still armed.
    EXPECT_TRUE(routes().fireAutoRoute("game.exe", 10));
    EXPECT_TRUE(spinUntil([&] { return !bench().busy(); }));
    EXPECT_TRUE(routes().routeActive());
    EXPECT_FALSE(routes().fireAutoRoute("game.exe", 10));
    EXPECT_EQ(throughTunnel("auto"), "auto");

    // A UDP target cannot be armed; no game disarms.
    routes().configureAutoRoute(QString("game.exe"), RouteTarget{"127.0.0.1", 3074, RouteTransport::udp});
    // The refused UDP choice leaves the earlier one armed instead of clearing it.
    EXPECT_EQ(routes().autoRoute(), target);
    routes().configureAutoRoute(std::nullopt, target);
    EXPECT_FALSE(routes().autoRoute());
    routes().stopProxy();
    // 11 is a new process, so only the disarming can explain the refusal.
    EXPECT_FALSE(routes().fireAutoRoute("game.exe", 11));
}

TEST_F(RouteCompare, SignedOutOrCustomerSessionsRunNoEngine)
{
    WorkbenchOptions o;
    o.messenger = &messenger;
    o.service = endpoint();
    o.customerSession = true;
    controller.reset();
    auto customer = std::make_unique<KestrixController>(o);
    signIn(*customer, "customer_one");
    RouteService &r = *customer->routes();
    r.setDefaultEngine(RouteLab::enginePath());
    // An engine is set, yet a customer session reports none. Storing routes still works, which
    // gives startProxy() something to refuse.
    EXPECT_EQ(r.effectiveEngine(), QString());
    runTask(r.addProxy(parseProfiles(lab.vmessLink("V"))));
    runTask(r.compareProxy(target));
    EXPECT_EQ(customer->workbench()->message(), Workbench::genericFailureText());
    runTask(r.startProxy(r.profiles().constFirst(), target));
    EXPECT_EQ(customer->workbench()->message(), Workbench::genericFailureText());
    r.configureAutoRoute(QString("game.exe"), target);
    EXPECT_FALSE(r.autoRoute());
    // No watch request means that no engine got as far as supervision.
    EXPECT_TRUE(watched.isEmpty());
    customer.reset();

    // A fresh controller that is not signed in: the second kind of session under test.
    controller = makeController();
    runTask(controller->routes()->compareProxy(target));
    EXPECT_EQ(bench().message(), Workbench::genericFailureText());
    EXPECT_TRUE(watched.isEmpty());
}
TEST_F(RouteCompare, ThroughV2rayOnlyTheRoutesItCarries)
{
    routes().setDefaultEngine(QStringLiteral("/usr/bin/v2ray"));
    const QList<ProxyProfile> stored = addRoutes({realityLink, lab.vmessLink("V")});
    EXPECT_TRUE(routes().needsXray(stored[0]));
    EXPECT_FALSE(routes().needsXray(stored[1]));

    QCoro::Task<> comparing = routes().compareProxy(target);
    // The total is set before the task first suspends, so it can be read before the event loop
    // runs. It leaves out the route that v2ray cannot carry.
    EXPECT_EQ(routes().proxyCompareTotal(), 1);
    runTask(std::move(comparing));
    EXPECT_EQ(routes().resultOrder(), QList<ProxyProfile>{stored[1]}); // the REALITY route was skipped
    EXPECT_EQ(routes().proxyResults().value(stored[1]).replies(), 3);
    EXPECT_EQ(routes().recommendedProxy(), stored[1]);
    EXPECT_EQ(watched.size(), 1);

    // Refused before an engine is put under supervision: the count of watched engines stays at 1.
    runTask(routes().startProxy(stored[0], target));
    EXPECT_EQ(bench().message(), needsXrayText());
    EXPECT_FALSE(routes().hasProxy());
    EXPECT_EQ(watched.size(), 1);
    runTask(routes().startProxy(stored[1], target));
    ASSERT_TRUE(routes().hasProxy());
    EXPECT_EQ(routes().proxy()->engine(), EngineKind::v2ray);
    EXPECT_EQ(throughTunnel("through v2ray"), "through v2ray");
}

TEST_F(RouteCompare, UdpTargetComparesByReferenceAndActivatesNothing)
{
    routes().setCurlProgram(answeringCurl());
    const QList<ProxyProfile> stored = addRoutes({lab.vmessLink("V"), lab.refusedLink("Dead")});
    // A UDP target falls back to the reference check: no target is recorded, no direct path is
    // measured, and the request to activate is not acted on.
    runTask(routes().compareProxy(RouteTarget{"127.0.0.1", lab.gamePort(), RouteTransport::udp}, true));
    EXPECT_EQ(routes().proxyResults().value(stored[0]), Sample({50, 50, 50}, 3));
    // The stub curl would answer here as well; the losses come from the engine not coming up with
    // this route.
    EXPECT_EQ(routes().proxyResults().value(stored[1]), Sample({}, 3));
    EXPECT_EQ(routes().recommendedProxy(), stored[0]);
    EXPECT_FALSE(routes().comparedTarget());
    EXPECT_FALSE(routes().directResult());
    EXPECT_FALSE(routes().hasProxy());
    // Dead counts as well: an engine is put under supervision before it is known to work.
    EXPECT_EQ(watched.size(), 2);
    EXPECT_EQ(bench().message(), referenceText);
}

TEST_F(RouteCompare, NoDependableRoute)
{
    // Two routes whose cipher the engine refuses.
    addRoutes(
        {lab.refusedLink("Dead"), "ss://2022-blake3-aes-128-gcm:a2tra2tra2tra2tra2tra2g==@127.0.0.1:9#Gone"});
    runTask(routes().compareProxy(target, true));
    EXPECT_EQ(routes().proxyResults().size(), 2);
    EXPECT_FALSE(routes().recommendedProxy());
    EXPECT_FALSE(routes().directRecommended()); // nothing listens on the target itself
    EXPECT_FALSE(routes().hasProxy());
    EXPECT_EQ(bench().message(), noRouteText);
}

TEST_F(RouteCompare, SignOutStopsTheActiveEngineAndForgetsTheResults)
{
    addRoutes({lab.vmessLink("V")});
    runTask(routes().compareProxy(target, true));
    ASSERT_TRUE(routes().hasProxy());
    // The pid is kept because proxy() is gone after the sign-out, while the process may take a
    // moment longer to end.
    const qint64 active = routes().proxy()->pid();
    runTask(account().logoutTask());
    EXPECT_FALSE(routes().hasProxy());
    EXPECT_FALSE(routes().activeProfile());
    EXPECT_TRUE(routes().proxyResults().isEmpty());
    EXPECT_FALSE(routes().directResult());
    EXPECT_FALSE(routes().comparedTarget());
    EXPECT_TRUE(spinUntil([&] { return !processAlive(active); }));
}

TEST_F(RouteCompare, DisposedWithAnActiveRoute)
{
    const QList<ProxyProfile> stored = addRoutes({lab.vmessLink("V")});
    runTask(routes().startProxy(stored[0], target));
    ASSERT_TRUE(routes().hasProxy());
    const qint64 active = routes().proxy()->pid();
    // Disposal clears the route at once. The engine's end must not depend on the controller still
    // existing, hence the reset before the wait.
    controller->dispose();
    EXPECT_FALSE(routes().hasProxy());
    controller.reset();
    EXPECT_TRUE(spinUntil([&] { return !processAlive(active); }));
}

TEST_F(RouteCompare, AccountChangeWhileARouteStartsClosesItsEngine)
{
    const QList<ProxyProfile> stored = addRoutes({lab.vmessLink("V")});
    const ordered_json body = {{"username", "player_two"},
                               {"email", "player_two@example.com"},
                               {"password", "long-enough-1"},
                               {"source", AccountService::registrationSource()}};
    const ordered_json other = runTask(account().request("POST", "/auth/register/email", body));
    // The store changes while the engine is being supervised, before it answers.
    onWatch = [&] {
        onWatch = nullptr;
        runTask(account().acceptAccount(other));
    };
    runTask(routes().startProxy(stored[0], target));
    // Routes belong to the account, so the new one has none. The half-started engine must not
    // become its active route and has to be closed.
    EXPECT_TRUE(routes().profiles().isEmpty());
    EXPECT_FALSE(routes().hasProxy());
    ASSERT_EQ(watched.size(), 1);
    EXPECT_TRUE(spinUntil([&] { return !processAlive(watched[0]); }));
}

TEST_F(RouteCompare, ARouteIsRemovedOnlyOnceItHasStarted)
{
    const QList<ProxyProfile> stored = addRoutes({lab.vmessLink("V"), lab.trojanLink("T")});
    // Removal asked while the engine is being supervised is refused: the start owns the runner.
    onWatch = [&] {
        onWatch = nullptr;
        runTask(routes().removeProxy(RouteEntry{stored[0], {}}));
    };
    runTask(routes().startProxy(stored[0], target));
    EXPECT_EQ(routes().profiles(), stored);
    ASSERT_TRUE(routes().hasProxy());
    EXPECT_EQ(routes().activeProfile(), stored[0]);
    const qint64 pid = routes().proxy()->pid();

    // Removed afterwards, the route's engine ends with it.
    runTask(routes().removeProxy(RouteEntry{stored[0], {}}));
    EXPECT_EQ(routes().profiles(), QList<ProxyProfile>{stored[1]});
    EXPECT_FALSE(routes().hasProxy());
    EXPECT_TRUE(spinUntil([&] { return !processAlive(pid); }));
}

TEST_F(RouteCompare, ArmedChoiceWaitsForAFreeRunnerAnEngineAndRoutes)
{
    // The attempts for game.exe share the process number 20, and the last one still fires: an
    // attempt that meets a missing condition does not use up the process.
    routes().configureAutoRoute(QString("game.exe"), target);
    EXPECT_FALSE(routes().fireAutoRoute("game.exe", 20)); // no stored routes
    addRoutes({lab.vmessLink("V")});
    {
        BusyRunner busy(bench());
        EXPECT_FALSE(routes().fireAutoRoute("game.exe", 20));
    }
    routes().setDefaultEngine(std::nullopt);
    EXPECT_FALSE(routes().fireAutoRoute("game.exe", 20));
    routes().setDefaultEngine(RouteLab::enginePath());
    EXPECT_TRUE(routes().fireAutoRoute("game.exe", 20));
    EXPECT_TRUE(spinUntil([&] { return !bench().busy(); }));
    EXPECT_TRUE(routes().routeActive());
}
} // namespace

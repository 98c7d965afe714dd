// The local engine: refusals, supervision before configuration, the paced readiness wait on the manual
// clock that ends with the engine, closing without waiting, and real traffic through both engines.
#include "fixtures/route_lab.h"
#include "net/clock.h"
#include "routes/local_proxy.h"
#include "testsupport/manual_clock.h"
#include "testsupport/service_fixture.h"
#include "testsupport/test_support.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {
// An engine made of a shell script in a folder of its own.
QString scriptEngine(const QTemporaryDir &dir, const QByteArray &body)
{
    // The file name matters: LocalProxy::open refuses an engine called "other", as the first test
    // below shows.
    const QString path = dir.path() + "/xray";
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write("#!/bin/sh\n" + body + "\n");
    // Without the execute bit the system would not start the script. The file is flushed and
    // closed when f goes out of scope, before a caller can run it.
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    return path;
}

ProxyProfile someRoute()
{
    return parseProfiles("trojan://secret@r.example.com:443#R").constFirst();
}

// Runs `task` with the manual clock moved on whenever the event loop has nothing left to do; gives its
// failure message.
std::string failureOnClock(ManualClock &clock, QCoro::Task<std::unique_ptr<LocalProxy>> task)
{
    bool done = false;
    std::string failure;
    // The task is passed as a parameter and not captured, so it is moved into the coroutine frame
    // and lives as long as the wrapper runs.
    auto wrapper = [&](QCoro::Task<std::unique_ptr<LocalProxy>> t) -> QCoro::Task<> {
        try {
            co_await t;
        } catch (const std::exception &e) {
            failure = e.what();
        }
        done = true;
    };
    // A QCoro task starts at once and runs to its first suspension, so done may already be true
    // when the loop is reached.
    auto running = wrapper(std::move(task));
    while (!done) {
        // Time moves only after some timer is waiting on the clock; moving it earlier would let it
        // pass before the wait had begun. After 2 s of real time the loop goes on regardless.
        spinUntil([&] { return done || clock.activeTimers() > 0; }, 2s);
        // Checked again because the task may have ended during the spin; one more step would
        // inflate the elapsed time a test measures.
        if (!done)
            clock.advance(10ms);
    }
    return failure;
}

Supervise recording(QList<qint64> &pids, bool answer)
{
    // The list is captured by reference and must outlive the returned function. The coroutine has
    // no suspension point, so it finishes within the first call and the pid is recorded before
    // open goes on.
    return [&pids, answer](qint64 pid) -> QCoro::Task<bool> {
        pids.append(pid);
        co_return answer;
    };
}

TEST(LocalProxyOpen, RefusedPathsAndRoutesStartNothing)
{
    QTemporaryDir dir;
    const QString engine = scriptEngine(dir, "exit 0");
    // The copies keep the execute permission, so "other" is turned down for its name and not for
    // being impossible to run.
    QFile::copy(engine, dir.path() + "/other");
    QFile::copy(engine, dir.path() + "/v2ray");
    QList<qint64> pids;
    // A relative path, a wrong file name, a missing file and an empty path.
    const QStringList refused{"xray", dir.path() + "/other", dir.path() + "/none/xray", QString()};
    for (const QString &path : refused) {
        // With this folder as the current one, "xray" does name an existing engine, so its refusal
        // is due to the path being relative. The setting applies to the whole test process.
        QDir::setCurrent(dir.path());
        EXPECT_EQ(failureOf(LocalProxy::open(path, someRoute(), recording(pids, true), std::nullopt,
                                             &SystemClock::instance())),
                  "Choose an installed Xray executable")
            << path.toStdString();
    }
    // v2ray cannot carry REALITY: nothing is started for it.
    const ProxyProfile reality =
        parseProfiles("vless://6f0b4a26-1c3e-4b8f-9d52-7a1e0c9b3d41@r.example.com:443"
                      "?security=reality&pbk=abc&sni=www.example.com#R")
            .constFirst();
    EXPECT_EQ(failureOf(LocalProxy::open(dir.path() + "/v2ray", reality, recording(pids, true), std::nullopt,
                                         &SystemClock::instance())),
              "The route needs Xray");
    // No refusal, neither of the four paths nor of the route, got as far as supervision, which is
    // where a started engine's pid would be recorded.
    EXPECT_TRUE(pids.isEmpty());
}

TEST(LocalProxyOpen, SilentEngineFailsAfterTwelveAttempts)
{
    // The engine script reads its input to the end, then exec puts sleep in place of the shell.
    // The supervised pid is then the sleeping process itself, and ending it leaves no child
    // behind.
    QTemporaryDir dir;
    ManualClock clock;
    QList<qint64> pids;
    const auto start = clock.monotonic();
    // Runs, reads its configuration and never opens its port.
    EXPECT_EQ(
        failureOnClock(clock, LocalProxy::open(scriptEngine(dir, "cat > /dev/null\nexec sleep 60"),
                                               someRoute(), recording(pids, true), std::nullopt, &clock)),
        "Xray did not open its local port");
    // 12 attempts of 150 ms, 11 pauses of 120 ms between them.
    EXPECT_GE(clock.monotonic() - start, 3120ms);
    // The clock moves in steps of 10 ms, so the wait may end slightly past 3120 ms (12 x 150 + 11
    // x 120); a thirteenth attempt would not fit.
    EXPECT_LT(clock.monotonic() - start, 3140ms);
    // The attempts are repeated connections to one engine, which is not started again.
    ASSERT_EQ(pids.size(), 1);
    // The failed open also ends the engine. Its end is noticed a little later, hence the wait.
    EXPECT_TRUE(spinUntil([&] { return !processAlive(pids[0]); }));
}

TEST(LocalProxyOpen, ConfigurationOnlyAfterSupervision)
{
    QTemporaryDir dir;
    // The shell creates the file before cat reads anything, so its existence shows that the engine
    // is ready for input and its size shows whether any input came. The relative name relies on
    // the engine running in its own folder.
    const QString engine = scriptEngine(dir, "exec cat > received");
    const QString received = dir.path() + "/received";
    QList<qint64> pids;

    // Refused: the engine is ended before it gets a byte.
    Supervise refuse = [&](qint64 pid) -> QCoro::Task<bool> {
        pids.append(pid);
        spinUntil([&] { return QFile::exists(received); }); // the engine reads its input now
        co_return false;
    };
    EXPECT_EQ(
        failureOf(LocalProxy::open(engine, someRoute(), refuse, std::nullopt, &SystemClock::instance())),
        "Cannot supervise Xray");
    ASSERT_EQ(pids.size(), 1);
    EXPECT_TRUE(spinUntil([&] { return !processAlive(pids[0]); }));
    // The engine was already reading while supervision was pending, so a configuration sent too
    // early would have ended up in this file.
    EXPECT_EQ(QFile(received).size(), 0);

    // Confirmed: the configuration arrives (and the engine, which opens no port, is ended after the wait).
    QFile::remove(received);
    ManualClock clock;
    bool done = false;
    // A target makes the engine configuration carry a tunnel beside the SOCKS entry, which the
    // checks at the end look for.
    const RouteTarget udpTarget{"game.example.com", 27015, RouteTransport::udp};
    const ProxyProfile route = someRoute();
    const Supervise confirm = recording(pids, true);
    // The arguments and both lambdas are named variables because the coroutine refers to them
    // across suspensions.
    auto opening = [&]() -> QCoro::Task<> {
        co_await LocalProxy::open(engine, route, confirm, udpTarget, &clock);
    };
    // The open is bound to fail here, as cat opens no port; the failure is swallowed and only the
    // end is noted.
    auto guarded = [&]() -> QCoro::Task<> {
        try {
            co_await opening();
        } catch (const std::exception &) {
        }
        done = true;
    };
    auto running = guarded();
    // The order of the conditions matters: once the file has content, the second engine has been
    // supervised, so pids.last() is its pid and not that of the refused one. The clock stands
    // still meanwhile, so cat ends because its input is closed after the configuration.
    ASSERT_TRUE(spinUntil([&] { return QFile(received).size() > 0 && !processAlive(pids.last()); }));
    // Moving the clock lets the readiness wait run out, so the coroutine finishes before the
    // variables it refers to go away.
    while (!done) {
        spinUntil([&] { return done || clock.activeTimers() > 0; }, 2s);
        clock.advance(10ms);
    }
    QFile file(received);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const ordered_json config = ordered_json::parse(file.readAll().toStdString());
    // The first inbound is the SOCKS entry and the second the tunnel, restricted to the transport
    // of the target. The outbound follows the trojan link of the route.
    EXPECT_EQ(config["inbounds"].size(), 2u);
    EXPECT_EQ(config["inbounds"][1]["settings"]["allowedNetwork"], "udp");
    EXPECT_EQ(config["outbounds"][0]["protocol"], "trojan");
}

TEST(LocalProxyOpen, EngineThatEndsFailsAtOnce)
{
    QTemporaryDir dir;
    const QString engine = scriptEngine(dir, "cat > received\nexit 1"); // refuses its configuration
    const QString received = dir.path() + "/received";
    ManualClock clock; // never moved: no readiness slot runs out
    const auto start = clock.monotonic();
    QList<qint64> pids;
    bool done = false;
    std::string failure;
    const ProxyProfile route = someRoute();
    const Supervise confirm = recording(pids, true);
    auto guarded = [&]() -> QCoro::Task<> {
        try {
            co_await LocalProxy::open(engine, route, confirm, std::nullopt, &clock);
        } catch (const std::exception &e) {
            failure = e.what();
        }
        done = true;
    };
    auto running = guarded();
    // value(0) gives 0 for an empty list, but the list is consulted only after the configuration
    // has arrived, and supervision has recorded the pid by then.
    ASSERT_TRUE(spinUntil([&] { return QFile(received).size() > 0 && !processAlive(pids.value(0)); }));
    QFile file(received);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The first inbound holds the SOCKS port, so the configuration tells which port the engine was
    // meant to open.
    const int socksPort = ordered_json::parse(file.readAll().toStdString())["inbounds"][0]["port"];
    QTcpServer stranger; // takes the engine's port after it ended
    // With a listener on that port, a further readiness attempt would succeed and show up as a
    // pending connection, and a stranger could pass for the engine.
    ASSERT_TRUE(stranger.listen(QHostAddress::LocalHost, quint16(socksPort)));
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_EQ(failure, "Xray did not open its local port");
    // The failure came without any clock time passing, so it was caused by the engine's end and
    // not by a timeout.
    EXPECT_EQ(clock.monotonic(), start);
    EXPECT_FALSE(stranger.hasPendingConnections()); // no attempt after the end
}

TEST(LocalProxyClose, AnEngineSlowToDieDoesNotHoldTheEventLoop)
{
    QTemporaryDir dir;
    const QString engine = dir.path() + "/xray";
    // The link supplies the file name that open insists on, while the program behind it stays
    // where it was built.
    ASSERT_TRUE(QFile::link(QStringLiteral(KESTRIX_SLOW_DEATH_ENGINE), engine));
    QList<qint64> pids;
    std::unique_ptr<LocalProxy> proxy = runTask(
        LocalProxy::open(engine, someRoute(), recording(pids, true), std::nullopt, &SystemClock::instance()));
    // On Linux the entry remains until an ended process has been reaped, so it shows whether
    // anyone has waited for the engine, not merely whether it still runs.
    const QString entry = QStringLiteral("/proc/%1").arg(proxy->pid());
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10ms);

    proxy.reset(); // a blocking wait here would last until the engine's end is reported
    EXPECT_TRUE(QFile::exists(entry)) << "the engine was waited for";
    // Five ticks of a 10 ms timer show that the event loop keeps turning after the proxy is gone.
    EXPECT_TRUE(spinUntil([&] { return ticks >= 5; }));
    EXPECT_TRUE(QFile::exists(entry)); // the timer fired while the engine was still dying
    QFile release(dir.path() + "/release");
    // Opening the file for writing creates it. The engine's entry is expected to vanish only after
    // this point.
    ASSERT_TRUE(release.open(QIODevice::WriteOnly));
    EXPECT_TRUE(spinUntil([&] { return !QFile::exists(entry); })); // reaped on the event loop
}

class LocalProxyLab : public ::testing::Test
{
protected:
    std::unique_ptr<LocalProxy> open(const QString &link,
                                     std::optional<RouteTarget> target,
                                     const QString &engine = RouteLab::enginePath())
    {
        return runTask(LocalProxy::open(engine, parseProfiles(link).constFirst(), recording(pids, true),
                                        target, &SystemClock::instance()));
    }
    RouteLab lab;
    QList<qint64> pids;
};

// The test engine that speaks Xray's command line and dialect, and Debian's v2ray in its own.
class EngineLab : public LocalProxyLab, public ::testing::WithParamInterface<const char *>
{
protected:
    // An empty parameter stands for the lab's own engine, whose path is asked for at run time.
    QString engine() const { return GetParam()[0] ? QString(GetParam()) : RouteLab::enginePath(); }
};

// Test names may hold only letters, digits and underscores, so the path is mapped to a short word.
INSTANTIATE_TEST_SUITE_P(Engines, EngineLab, ::testing::Values("", "/usr/bin/v2ray"), [](const auto &p) {
    return std::string(p.param[0] ? "v2ray" : "xray");
});

TEST_P(EngineLab, TunnelsCarryBytesToTheGameServer)
{
    const RouteTarget tcpTarget{"127.0.0.1", lab.gamePort(), RouteTransport::tcp};
    std::unique_ptr<LocalProxy> proxy = open(lab.vmessLink("V"), tcpTarget, engine());
    EXPECT_EQ(proxy->engine(), engineKind(engine()));
    // An assertion and not an expectation, because the port is dereferenced below.
    ASSERT_TRUE(proxy->tunnelPort());
    EXPECT_EQ(proxy->target(), tcpTarget);
    EXPECT_EQ(proxy->pid(), pids.constLast());

    QTcpSocket game;
    game.connectToHost(QHostAddress::LocalHost, quint16(*proxy->tunnelPort()));
    ASSERT_TRUE(game.waitForConnected(3000));
    game.write("ping over tcp");
    QByteArray echoed;
    // The echo may come in pieces, so it is collected until it equals what was sent.
    ASSERT_TRUE(spinUntil([&] { return (echoed += game.readAll()) == "ping over tcp"; }));
    // The player's connection is the only one the game server saw, so the readiness wait in open
    // must not reach it through the tunnel.
    EXPECT_EQ(lab.gameConnections(), 1);

    const qint64 pid = proxy->pid();
    proxy->close();
    // Closing twice is allowed; the second call has to leave the shutdown already under way
    // undisturbed.
    proxy->close();
    EXPECT_TRUE(spinUntil([&] { return !processAlive(pid) && proxy->hasExited(); }));

    std::unique_ptr<LocalProxy> udp = open(
        lab.shadowsocksLink("S"), RouteTarget{"127.0.0.1", lab.gamePort(), RouteTransport::udp}, engine());
    QUdpSocket player;
    ASSERT_TRUE(player.bind(QHostAddress::LocalHost, 0));
    QByteArray answer;
    // A datagram may be lost while the route sets itself up: send again until one comes back.
    ASSERT_TRUE(spinUntil([&] {
        player.writeDatagram("ping over udp", QHostAddress::LocalHost, quint16(*udp->tunnelPort()));
        spin(50ms);
        if (player.hasPendingDatagrams()) {
            answer.resize(int(player.pendingDatagramSize()));
            player.readDatagram(answer.data(), answer.size());
        }
        return !answer.isEmpty();
    }));
    EXPECT_EQ(answer, "ping over udp");
    // At least one, since the loop above may have sent several datagrams before an answer came
    // back.
    EXPECT_GE(lab.gameDatagrams(), 1);
    const qint64 udpPid = udp->pid();
    // Destroying the proxy ends the engine just as close() does.
    udp.reset();
    EXPECT_TRUE(spinUntil([&] { return !processAlive(udpPid); }));
}

TEST_F(LocalProxyLab, StartsOnGivenPorts)
{
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const int socks = probe.serverPort();
    // Both listeners are open at the same time, so the system has to give them different ports.
    // They are closed before the engine starts, because it has to bind these ports itself.
    QTcpServer second;
    ASSERT_TRUE(second.listen(QHostAddress::LocalHost, 0));
    const int tunnel = second.serverPort();
    probe.close();
    second.close();

    const RouteTarget game{"127.0.0.1", lab.gamePort(), RouteTransport::tcp};
    std::unique_ptr<LocalProxy> proxy = runTask(
        LocalProxy::open(RouteLab::enginePath(), parseProfiles(lab.vmessLink("V")).constFirst(),
                         recording(pids, true), game, &SystemClock::instance(), EnginePorts{socks, tunnel}));
    EXPECT_EQ(proxy->socksPort(), socks);
    EXPECT_EQ(proxy->tunnelPort(), tunnel);
    QTcpSocket player;
    player.connectToHost(QHostAddress::LocalHost, quint16(tunnel));
    ASSERT_TRUE(player.waitForConnected(3000));
    player.write("same port");
    QByteArray echoed;
    EXPECT_TRUE(spinUntil([&] { return (echoed += player.readAll()) == "same port"; }));
    // Port 0 is refused and not taken as a request for any free port: the caller asked for fixed
    // ports.
    EXPECT_EQ(failureOf(LocalProxy::open(
                  RouteLab::enginePath(), parseProfiles(lab.vmessLink("V")).constFirst(),
                  recording(pids, true), game, &SystemClock::instance(), EnginePorts{0, {}})),
              "Invalid local port");
}

TEST_F(LocalProxyLab, EngineEndsWithTheProgramKilled)
{
    // A separate program holds the engine, since the test cannot kill its own process. It prints
    // the engine's pid as a line of text.
    QProcess holder;
    holder.start(QStringLiteral(KESTRIX_ENGINE_HOLDER), {RouteLab::enginePath(), lab.trojanLink("T")});
    ASSERT_TRUE(holder.waitForStarted(5000));
    // The second condition ends the wait early if the holder stops without printing anything; the
    // number check below then fails.
    ASSERT_TRUE(spinUntil([&] { return holder.canReadLine() || holder.state() != QProcess::Running; }));
    bool number = false;
    const qint64 enginePid = holder.readLine().trimmed().toLongLong(&number);
    ASSERT_TRUE(number);
    EXPECT_TRUE(processAlive(enginePid));
    holder.kill(); // SIGKILL: nothing of the program runs any more
    holder.waitForFinished(5000);
    // A killed holder runs no destructor, so the engine's end cannot depend on LocalProxy being
    // closed.
    EXPECT_TRUE(spinUntil([&] { return !processAlive(enginePid); }));
}

TEST_F(LocalProxyLab, ReferenceFetchCountsOnlyCleanTimes)
{
    // Each fetch is a new process, so the script keeps its call count in a file next to itself. It
    // also writes its arguments there one per line, and each call replaces those of the one
    // before.
    QTemporaryDir dir;
    // A curl that answers in turn: a time, a time with a failing exit code, something that is no number.
    const QString curl = scriptEngine(dir, "here=$(dirname \"$0\")\n"
                                           "n=$(cat \"$here/count\" 2>/dev/null || echo 0)\n"
                                           "echo $((n + 1)) > \"$here/count\"\n"
                                           "printf '%s\\n' \"$@\" > \"$here/arguments\"\n"
                                           "case $n in 0) printf ' 0.125\\n' ;; 1) printf 0.250; exit 22 ;; "
                                           "*) printf abc ;; esac");
    std::unique_ptr<LocalProxy> proxy = open(lab.vmessLink("V"), std::nullopt);
    const Sample s = runTask(proxy->check(curl, "https://reference.example/kestrix/catalog"));
    // The first answer, 0.125 s, becomes 125 ms despite the space and line break around it. The
    // 0.250 is dropped for its exit code and "abc" for not being a number, so three fetches leave
    // one reply.
    EXPECT_EQ(s, Sample({125}, 3));
    QFile arguments(dir.path() + "/arguments");
    ASSERT_TRUE(arguments.open(QIODevice::ReadOnly));
    // socks5h leaves resolving the host name to the proxy. The empty value after --noproxy, seen
    // as a blank line, overrides exceptions from the environment that would let the fetch go round
    // the proxy.
    EXPECT_EQ(arguments.readAll(),
              "--silent\n--fail\n--output\n/dev/null\n--write-out\n%{time_total}\n--max-time\n4\n"
              "--proxy\nsocks5h://127.0.0.1:" +
                  QByteArray::number(proxy->socksPort()) +
                  "\n--noproxy\n\nhttps://reference.example/kestrix/catalog\n");
    // The service's own CA, when one is set, is what the fetch trusts.
    runTask(proxy->check(curl, "https://127.0.0.1:47443/kestrix/catalog", "/certs/service-ca.pem"));
    // Closed and opened again so that reading starts at the beginning of the newly written
    // arguments.
    arguments.close();
    ASSERT_TRUE(arguments.open(QIODevice::ReadOnly));
    EXPECT_TRUE(arguments.readAll().endsWith(
        "--noproxy\n\n--cacert\n/certs/service-ca.pem\nhttps://127.0.0.1:47443/kestrix/catalog\n"));
    // A curl that cannot be started is an error and not three lost replies, which would look like
    // a bad route.
    EXPECT_THROW(runTask(proxy->check(dir.path() + "/missing-curl", "https://reference.example/")),
                 std::runtime_error);
}
} // namespace

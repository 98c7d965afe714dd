// Attempts across real routes: only bytes that crossed the route's server count, never the engine's own
// confirmation of a connection.
#include "fixtures/route_lab.h"
#include "net/clock.h"
#include "routes/local_proxy.h"
#include "routes/route_probe.h"
#include "testsupport/test_support.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace std::chrono_literals;

namespace {
// Opens a real engine for one link and measures through its SOCKS5 port. The lab is made anew for
// each test, so its count of game connections starts at zero.
class RouteAttempts : public ::testing::Test
{
protected:
    std::unique_ptr<LocalProxy> engine(const QString &link)
    {
        // Answers true at once, so the engine is kept without any outside supervisor.
        const Supervise keep = [](qint64) -> QCoro::Task<bool> { co_return true; };
        // The link must parse to at least one profile, as the first is taken unchecked. No target
        // is passed, since the attempts here use only the SOCKS5 port.
        return runTask(LocalProxy::open(RouteLab::enginePath(), parseProfiles(link).constFirst(), keep,
                                        std::nullopt, &SystemClock::instance()));
    }
    RouteProbe probe(const QString &host, int port, std::optional<TargetProof> proof = std::nullopt) const
    {
        // The lab's reference server travels with every probe; `proof` is given only where the
        // target itself can answer, as a TLS server does.
        return {RouteTarget{host, port, RouteTransport::tcp}, lab.reference(), proof};
    }
    static Sample through(const LocalProxy &e, const RouteProbe &p)
    {
        return runTask(probeTcpRoute(p, e.socksPort(), &SystemClock::instance()));
    }
    // A single attempt within `limit`: a positive time when it succeeds, no value when it is lost.
    static std::optional<double>
    once(const LocalProxy &e, const RouteProbe &p, std::chrono::milliseconds limit)
    {
        return runTask(attemptRoute(p, e.socksPort(), limit, &SystemClock::instance()));
    }

    RouteLab lab;
};

TEST_F(RouteAttempts, ATargetThatTheRouteCannotReachScoresNothing)
{
    const std::unique_ptr<LocalProxy> clean = engine(lab.vmessLink("Clean"));
    const Sample game = through(*clean, probe("127.0.0.1", lab.gamePort()));
    EXPECT_EQ(game.replies(), 3);
    EXPECT_EQ(lab.gameConnections(), 1); // the held connection, with nothing sent to the game
    // No replies out of three attempts: the losses are counted rather than left out, so a dead
    // target differs from one never tried.
    EXPECT_EQ(through(*clean, probe("127.0.0.1", lab.closedPort())), Sample({}, 3));
    // Names under .invalid are reserved and never resolve, so this fails at name lookup rather
    // than at the connection.
    EXPECT_EQ(through(*clean, probe("nothing.invalid", lab.gamePort())), Sample({}, 3));
    // A TLS server as the target answers across the route itself.
    const RouteProbe tls = probe("127.0.0.1", lab.reference().port, TargetProof::tlsAnswer);
    EXPECT_EQ(through(*clean, tls).replies(), 3);
    const std::optional<double> single = once(*clean, probe("127.0.0.1", lab.gamePort()), 1500ms);
    ASSERT_TRUE(single);
    EXPECT_GT(*single, 0);
}

TEST_F(RouteAttempts, RouteServersThatAreMissingOrSilentScoreNothing)
{
    const std::unique_ptr<LocalProxy> missing = engine(lab.vmessLink("Missing", lab.closedPort()));
    EXPECT_EQ(through(*missing, probe("127.0.0.1", lab.gamePort())), Sample({}, 3));

    // The route's server accepts but stays silent, so the attempt has to end by its own limit.
    SilentServer silent;
    const std::unique_ptr<LocalProxy> dropping = engine(lab.vmessLink("Dropping", silent.port()));
    EXPECT_FALSE(once(*dropping, probe("127.0.0.1", lab.gamePort()), 1s));
    EXPECT_FALSE(once(*dropping, probe("127.0.0.1", lab.reference().port, TargetProof::tlsAnswer), 1s));
    // Neither route let anything through to the game, so a score above would have come from the
    // engine alone.
    EXPECT_EQ(lab.gameConnections(), 0);
}

// The quicker comparison of the route watch: three attempts within its limit, on the same terms.
TEST_F(RouteAttempts, QuickAttemptsCountOnlyWhatCrossedTheRoute)
{
    // The 1500 ms limit is that of the whole quick probe, not the single-attempt call used
    // elsewhere.
    const auto quick = [](const LocalProxy &e, const RouteProbe &p) {
        return runTask(quickProbeTcpRoute(p, e.socksPort(), 1500ms, &SystemClock::instance()));
    };
    const std::unique_ptr<LocalProxy> clean = engine(lab.vmessLink("Clean"));
    EXPECT_EQ(quick(*clean, probe("127.0.0.1", lab.gamePort())).replies(), 3);
    EXPECT_EQ(quick(*clean, probe("127.0.0.1", lab.reference().port, TargetProof::tlsAnswer)).replies(), 3);

    const std::unique_ptr<LocalProxy> missing = engine(lab.vmessLink("Missing", lab.closedPort()));
    EXPECT_EQ(quick(*missing, probe("127.0.0.1", lab.gamePort())), Sample({}, 3));
    SilentServer silent;
    const std::unique_ptr<LocalProxy> dropping = engine(lab.vmessLink("Dropping", silent.port()));
    EXPECT_EQ(quick(*dropping, probe("127.0.0.1", lab.gamePort())), Sample({}, 3));
    EXPECT_EQ(quick(*dropping, probe("127.0.0.1", lab.reference().port, TargetProof::tlsAnswer)),
              Sample({}, 3));
}

TEST_F(RouteAttempts, AnEngineThatDiesMidAttemptIsALoss)
{
    const std::unique_ptr<LocalProxy> clean = engine(lab.vmessLink("Clean"));
    // A QCoro task starts running when it is called, so the probe is already under way while the
    // test waits below.
    QCoro::Task<Sample> probing =
        probeTcpRoute(probe("127.0.0.1", lab.gamePort()), clean->socksPort(), &SystemClock::instance());
    // Once the game sees the held connection the attempt is truly in progress; a kill before that
    // would only test an engine that was never there.
    ASSERT_TRUE(spinUntil([&] { return lab.gameConnections() == 1; }));
    ::kill(pid_t(clean->pid()), SIGKILL);
    // The task is moved because it cannot be copied. All three attempts count as lost, including
    // those that would have followed the kill.
    EXPECT_EQ(runTask(std::move(probing)), Sample({}, 3));
    // With the process gone nothing listens on its SOCKS5 port, which gives a loss and not an
    // error.
    EXPECT_FALSE(once(*clean, probe("127.0.0.1", lab.gamePort()), 1s));
}
} // namespace

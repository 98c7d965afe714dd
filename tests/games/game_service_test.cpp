/*
 * Drives the game service against a scripted host, a manual clock and a replaced measurement, so
 * that whole monitor passes run without a network or waiting time. A pass asks the host for the
 * foreground program, matches it to a game, asks for its peers, offers the process to the
 * automatic route, updates the overlay and measures the server. The fixture records the host calls
 * and measurements, and tests change its answers between passes. Call counts cover the latest pass
 * only, while measurements pile up until a test clears them.
 */
#include "account/account_session.h"
#include "core/workbench.h"
#include "games/game_service.h"
#include "measure/network.h"
#include "routes/auto_route.h"
#include "testsupport/manual_clock.h"
#include "testsupport/test_support.h"

#include <QCoroTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {
// Signed in by default; a test signs out by clearing the flag, and the service then finds no
// subject.
struct Account : AccountSession
{
    bool in = true;
    std::optional<QString> subject() const override
    {
        return in ? std::optional<QString>(QString("player")) : std::nullopt;
    }
};

// Records each process offered to it and reports success. Whether a route is active is set by the
// test and does not follow from a call.
struct FakeAutoRoute : AutoRoute
{
    struct Fired
    {
        QString exe;
        qint64 pid;
    };
    QList<Fired> fired;
    bool active = false;
    bool fireAutoRoute(const QString &exe, qint64 pid) override
    {
        fired.append({exe, pid});
        return true;
    }
    bool routeActive() const override { return active; }
};

struct Call
{
    QString method;
    ChannelValue arguments;
};

// A host that answers "foreground" and "gamePeers" from the script and records every call.
struct Fixture
{
    // The options point to the messenger, directory and clock, so those members must be
    // constructed before the workbench. The order of declaration below ensures this and also
    // destroys them after it.
    explicit Fixture(bool customer = false)
        : bench([&] {
              WorkbenchOptions o;
              o.messenger = &messenger;
              o.dataDir = dir.path();
              o.clock = &clock;
              o.customerSession = customer;
              return o;
          }())
    {
        // The replies are read from the fixture when a call arrives, so a test can change them
        // between passes. Methods without a script, such as "overlay", simply succeed.
        messenger.setHandler(ChannelMessenger::End::Host, kestrixChannelName,
                             [this](const QString &method, const ChannelValue &arguments) {
                                 calls.append({method, arguments});
                                 if (method == "foreground")
                                     return foregroundFails ? MethodReply::error("x", "no window")
                                                            : MethodReply::success(foreground);
                                 if (method == "gamePeers")
                                     return peersFail ? MethodReply::error("x", "no table")
                                                      : MethodReply::success(peersReply);
                                 return MethodReply::success();
                             });
        // The call is recorded before the failure is thrown, so a failed lookup still counts as an
        // attempt in the list.
        games.setMeasure([this](QString host, int count) -> QCoro::Task<Sample> {
            measured.append({host, count});
            if (lookupFails)
                throw LookupError("no address");
            co_return sample;
        });
    }

    // One monitor pass, `after` later than the previous one.
    void pass(std::chrono::milliseconds after = 3s)
    {
        // The clock moves before the pass, so even the first pass runs 3 s after the start.
        // Clearing the calls makes every count refer to this pass alone; the measurements are left
        // for the test to clear.
        clock.advance(after);
        calls.clear();
        runTask(games.monitor());
    }
    int count(const QString &method) const
    {
        return int(
            std::count_if(calls.begin(), calls.end(), [&](const Call &c) { return c.method == method; }));
    }
    // Searches from the end because a pass can send more than one overlay call. Without any it
    // returns an empty value, which equals none of the expected maps.
    ChannelValue lastOverlay() const
    {
        for (qsizetype i = calls.size() - 1; i >= 0; --i)
            if (calls[i].method == "overlay")
                return calls[i].arguments;
        return {};
    }

    // The order matters here: each member may use only those above it, and the service comes after
    // the objects it refers to.
    QTemporaryDir dir;
    ManualClock clock;
    ChannelMessenger messenger;
    Workbench bench;
    Account account;
    FakeAutoRoute autoRoute;
    GameService games{bench, account, autoRoute};

    ChannelValue foreground = QString("cs2");
    ChannelValue peersReply = ChannelValue::Map{
        {"pid", qint64(4100)},
        {"peers", ChannelValue::List{ChannelValue::Map{{"host", "203.0.113.7"}, {"port", 27015}}}}};
    bool foregroundFails = false;
    bool peersFail = false;
    bool lookupFails = false;
    // Three replies to four probes: the median is 31 and the loss 25 percent.
    Sample sample{{20, 31, 40}, 4};
    QList<std::pair<QString, int>> measured;
    QList<Call> calls;
};

// Keeps the workflow runner busy until destroyed.
struct Busy
{
    explicit Busy(Workbench &bench)
    {
        // Polls the flag every millisecond, so the workflow ends soon after its release without
        // needing an event.
        std::function<QCoro::Task<>()> hold = [this]() -> QCoro::Task<> {
            while (!released)
                co_await QCoro::sleepFor(1ms);
        };
        task.emplace(bench.run(hold));
    }
    // The flag has to be set before the wait, otherwise the task would never end. Waiting here
    // also makes sure that the workflow no longer uses this object or the workbench once the scope
    // is left.
    ~Busy()
    {
        released = true;
        runTask(std::move(*task));
    }
    bool released = false;
    std::optional<QCoro::Task<>> task;
};

TEST(GameService, UserGamesReplaceTheSameProgramAndHostUpToTwenty)
{
    Fixture f;
    // The exe is compared in its tidied form, so "one.EXE" and "one" are the same program. Only a
    // match of program and host replaces a game; the same program on another host is a separate
    // entry.
    EXPECT_TRUE(f.games.addGame("One", "one.EXE", "one.example.com"));
    EXPECT_TRUE(f.games.addGame("One again", "one", "one.example.com")); // replaces
    EXPECT_TRUE(f.games.addGame("One elsewhere", "one", "two.example.com"));
    EXPECT_FALSE(f.games.addGame("", "x", "x.example.com"));
    ASSERT_EQ(f.games.customGames().size(), 2);
    EXPECT_EQ(f.games.customGames()[0].name, "One again"); // the replacement goes to the end
    EXPECT_EQ(f.games.customGames()[1].name, "One elsewhere");
    EXPECT_EQ(f.games.games().size(), builtInGames().size() + 2);

    // Two games are present, so 18 more reach the limit of 20 exactly.
    for (int i = 0; i < 18; ++i)
        ASSERT_TRUE(f.games.addGame(QString("G%1").arg(i), QString("g%1").arg(i), "g.example.com"));
    EXPECT_FALSE(f.games.addGame("G0", "g0", "g.example.com")) << "full, even for a replacement";
    EXPECT_EQ(f.games.customGames().size(), 20);
}

TEST(GameService, SettingsListKeepsValidGamesWithoutCovers)
{
    Fixture f;
    ASSERT_TRUE(f.games.addGame("A", "a", "a.example"));
    const Settings::List list = f.games.customGamesList();
    // Compared as text, so the key order and the absence of a cover are both fixed.
    EXPECT_EQ(list.write().dump(), R"([{"name":"A","exe":"a","host":"a.example","slug":""}])");

    Fixture g;
    // The nameless entry is skipped without spoiling the list, the cover is dropped and the number
    // 5 becomes the text "5".
    g.games.customGamesList().read(ordered_json::parse(
        R"([{"name":"B","exe":"b","host":"b.example","slug":5,"cover":"https://x/uploads/b.png"},{"name":""}])"));
    ASSERT_EQ(g.games.customGames().size(), 1);
    EXPECT_EQ(g.games.customGames()[0], (GameEntry{std::nullopt, "b", "b.example", "B", "5"}));
}

TEST(GameService, HistoryKeepsTheLastEighteenMedians)
{
    Fixture f;
    // 19 medians and one sample without a reply make 20 entries. The oldest two go, so the list
    // starts with 3, has 19 at index 16 and ends with the empty one.
    for (int i = 1; i <= 19; ++i)
        f.games.recordGameResult("h.example", Sample({double(i)}, 1));
    f.games.recordGameResult("h.example", Sample({}, 3));
    const QList<std::optional<double>> medians = f.games.gameHistory().value("h.example");
    ASSERT_EQ(medians.size(), 18);
    EXPECT_EQ(medians.front(), 3.0);
    EXPECT_EQ(medians[16], 19.0);
    // A round without any reply takes a place in the history as an empty value, so the outage
    // stays visible.
    EXPECT_EQ(medians.back(), std::nullopt);
    EXPECT_EQ(f.games.gameResults().value("h.example").sent, 3);
}

// Passes every 3 s with the game in front: peers at most every 8 s, the overlay on every pass, a
// measurement at most every 18 s. The cadences stand on the monotonic clock, so a wall clock set back
// an hour changes nothing.
class MonitorCadence : public ::testing::TestWithParam<std::chrono::milliseconds>
{
};

TEST_P(MonitorCadence, FollowsTheMonotonicClock)
{
    Fixture f;
    QList<int> peerPasses, measurePasses;
    for (int i = 0; i < 14; ++i) {
        // The wall clock is moved after the first pass, so that times taken before the step are
        // compared with readings after it. A cadence based on wall time would stall for an hour.
        if (i == 1)
            f.clock.stepWallClock(GetParam());
        f.pass();
        EXPECT_EQ(f.count("overlay"), 1) << "pass " << i;
        if (f.count("gamePeers"))
            peerPasses.append(i * 3);
        if (!f.measured.isEmpty())
            measurePasses.append(i * 3);
        f.measured.clear();
    }
    // With passes 3 s apart, 8 s have not gone by after two passes (6 s) but have after three (9
    // s), so the queries fall on multiples of 9. For measurements, 18 s is met exactly by the
    // sixth pass.
    EXPECT_EQ(peerPasses, QList<int>({0, 9, 18, 27, 36}));
    EXPECT_EQ(measurePasses, QList<int>({0, 18, 36}));
    EXPECT_EQ(f.games.gamePeers(), QList<RouteTarget>({{"203.0.113.7", 27015, RouteTransport::tcp}}));
    // The last query was made at second 36 and the last pass at 39, hence the difference of 3 s,
    // in wall time even after the step.
    EXPECT_EQ(f.games.peersUpdatedAt(), f.clock.now().addSecs(-3)) << "the wall time of the last query";
}

// The offset also names the case: zero is the steady run.
INSTANTIATE_TEST_SUITE_P(WallClock,
                         MonitorCadence,
                         ::testing::Values(0ms, std::chrono::milliseconds(-3600s)),
                         [](const auto &test) { return test.param.count() ? "stepped_back" : "steady"; });

TEST(GameMonitor, OverlayCarriesTheLastSampleOfTheServer)
{
    Fixture f;
    f.pass();
    // The overlay is sent before the measurement of the same pass, so a new sample appears one
    // pass later. That is why ping and loss are missing here.
    EXPECT_EQ(f.lastOverlay(),
              (ChannelValue::Map{
                  {"title", "Counter-Strike 2"}, {"corner", qint32(1)}, {"opacity", 0.65}, {"proxy", false}}))
        << "nothing measured yet";
    ASSERT_EQ(f.measured, (QList<std::pair<QString, int>>{{"steamcommunity.com", 3}}));

    f.autoRoute.active = true;
    // Only 3 s have passed, so nothing is measured again and the sample comes from the first pass.
    f.pass();
    // Median 31 of {20, 31, 40}; one probe of four lost.
    EXPECT_EQ(f.lastOverlay(), (ChannelValue::Map{{"title", "Counter-Strike 2"},
                                                  {"corner", qint32(1)},
                                                  {"opacity", 0.65},
                                                  {"proxy", true},
                                                  {"ping", qint64(31)},
                                                  {"loss", qint64(25)}}));

    // A chosen server of the game is measured at once, and only while its game is in front.
    GameEntry relay{std::nullopt, "cs2", "198.51.100.4", "Counter-Strike 2 · Dubai", "counter-strike-2"};
    // Only 6 s have passed since the first measurement, so the normal cadence would not be due.
    // Choosing a server has to bring the next one forward.
    f.games.selectServer(relay);
    f.measured.clear();
    f.pass();
    EXPECT_EQ(f.measured, (QList<std::pair<QString, int>>{{"198.51.100.4", 3}}));
    // This server belongs to a game that is not in front, so the monitor falls back to the
    // catalogue's host for the current game.
    f.games.selectServer(GameEntry{std::nullopt, "dota2", "192.0.2.1", "Dota 2", "dota-2"});
    f.measured.clear();
    f.pass(18s);
    EXPECT_EQ(f.measured, (QList<std::pair<QString, int>>{{"steamcommunity.com", 3}}));

    // No reply at all: no ping, all lost.
    f.sample = Sample({}, 3);
    // The first pass takes the new sample and the second one shows it.
    f.pass(18s);
    f.pass();
    EXPECT_EQ(f.lastOverlay().value("ping"), ChannelValue());
    EXPECT_EQ(f.lastOverlay().value("loss"), ChannelValue(qint64(100)));
}

TEST(GameMonitor, HidesTheOverlayWhenTheGameLeavesOrTheSettingIsOff)
{
    Fixture f;
    f.pass();
    ASSERT_TRUE(f.games.overlayShown());

    f.foreground = QString("explorer");
    f.pass();
    EXPECT_EQ(f.games.currentGame(), std::nullopt);
    // An empty title is the message that hides the overlay.
    EXPECT_EQ(f.lastOverlay(), (ChannelValue::Map{{"title", QString()}}));
    EXPECT_FALSE(f.games.overlayShown());
    f.pass();
    EXPECT_EQ(f.count("overlay"), 0) << "hidden once";

    f.foreground = QString("cs2");
    f.pass();
    EXPECT_TRUE(f.games.overlayShown());
    // Switching the overlay off also stops the measurements, although after 30 s one would be due.
    // The current game and its peers are still followed.
    f.bench.settings()->setOverlay(false);
    f.measured.clear();
    f.pass(30s);
    EXPECT_EQ(f.count("gamePeers"), 1) << "peers still followed";
    EXPECT_EQ(f.lastOverlay(), (ChannelValue::Map{{"title", QString()}}));
    EXPECT_TRUE(f.measured.isEmpty());
    EXPECT_EQ(f.games.currentGame()->exe, "cs2");
}

TEST(GameMonitor, UserGameWinsOverTheCatalogue)
{
    Fixture f;
    // The name is stored as "cs2", which the catalogue has too, so both entries match the
    // foreground program and precedence decides.
    ASSERT_TRUE(f.games.addGame("My CS", "cs2.exe", "cs.example.net"));
    f.pass();
    EXPECT_EQ(f.games.currentGame()->name, "My CS");
    EXPECT_EQ(f.measured.front().first, "cs.example.net");
}

// The process id arrives with the peers reply, so without that query the automatic route has
// nothing to act on. Overlay and measurement work as usual.
TEST(GameMonitor, CustomerSessionAsksNoPeers)
{
    Fixture f(true);
    f.pass();
    EXPECT_EQ(f.count("gamePeers"), 0);
    EXPECT_EQ(f.count("overlay"), 1);
    EXPECT_EQ(f.measured.size(), 1);
    EXPECT_TRUE(f.autoRoute.fired.isEmpty());
}

TEST(GameMonitor, SignedOutDoesNothing)
{
    Fixture f;
    f.account.in = false;
    f.pass();
    // Not even the foreground program is asked for, so the account is checked before the first
    // call to the host.
    EXPECT_TRUE(f.calls.isEmpty());
    EXPECT_TRUE(f.measured.isEmpty());
}

TEST(GameMonitor, PeersAreCheckedAndKeptForTheSameGame)
{
    Fixture f;
    using List = ChannelValue::List;
    using Map = ChannelValue::Map;
    // Host and port may have spaces around them, and a port may be text or a number. Duplicates
    // count after this tidying, so the first two entries become one. Ports 0 and 65536 lie just
    // outside the range, "12x" is not a number, and the last two entries lack a host or are not
    // maps. Two peers remain.
    f.peersReply =
        Map{{"pid", qint64(1)},
            {"peers",
             List{Map{{"host", " 203.0.113.7 "}, {"port", " 27015 "}},
                  Map{{"host", "203.0.113.7"}, {"port", 27015}}, // the same again
                  Map{{"host", "gc.example.net"}, {"port", qint64(443)}},
                  Map{{"host", "203.0.113.8"}, {"port", 0}}, Map{{"host", "203.0.113.9"}, {"port", 65536}},
                  Map{{"host", "bad host"}, {"port", 1}}, Map{{"host", "203.0.113.10"}, {"port", "12x"}},
                  Map{{"port", 5}}, ChannelValue("203.0.113.11:5")}}};
    f.pass();
    const QList<RouteTarget> expected = {{"203.0.113.7", 27015, RouteTransport::tcp},
                                         {"gc.example.net", 443, RouteTransport::tcp}};
    EXPECT_EQ(f.games.gamePeers(), expected);
    const QDateTime updated = *f.games.peersUpdatedAt();

    // Nothing usable, then a failed call: the peers of the same game stay.
    f.peersReply = Map{{"pid", qint64(1)}, {"peers", List{Map{{"host", "0.0.0.0"}, {"port", 0}}}}};
    // Passing 9 s makes the next query due; after the usual 3 s the new reply would not be fetched
    // at all.
    f.pass(9s);
    f.peersFail = true;
    f.pass(9s);
    EXPECT_EQ(f.count("gamePeers"), 1);
    EXPECT_EQ(f.count("overlay"), 1) << "a failed peer query does not end the pass";
    EXPECT_EQ(f.games.gamePeers(), expected);
    // The time belongs to the peers that are kept, so a query without a usable result must not
    // renew it.
    EXPECT_EQ(f.games.peersUpdatedAt(), updated);

    // Another game: the peers are gone until it brings its own.
    f.foreground = QString("dota2");
    // The peer query is still set to fail, so the empty list shows that the peers of the former
    // game were dropped and not merely replaced.
    f.pass();
    EXPECT_EQ(f.games.peersGame()->exe, "dota2");
    EXPECT_TRUE(f.games.gamePeers().isEmpty());
    EXPECT_EQ(f.games.peersUpdatedAt(), std::nullopt);
}

TEST(GameMonitor, ArmedRouteHearsOfEveryProcessUnlessBusyOrRouted)
{
    Fixture f;
    f.pass();
    ASSERT_EQ(f.autoRoute.fired.size(), 1);
    EXPECT_EQ(f.autoRoute.fired[0].exe, "cs2");
    EXPECT_EQ(f.autoRoute.fired[0].pid, 4100);

    // Arming asks for the peers at the next pass, whatever the cadence.
    f.games.requeryPeers();
    f.peersReply = ChannelValue::Map{{"pid", qint64(4200)}, {"peers", ChannelValue::List{}}};
    f.measured.clear();
    {
        // The inner scope limits the busy time: the workflow is released and finished at its
        // closing brace.
        Busy busy(f.bench);
        f.pass();
        EXPECT_EQ(f.count("gamePeers"), 1);
        EXPECT_TRUE(f.measured.isEmpty()) << "no measurement while a workflow runs";
    }
    // The reply did bring the new process 4200, but it was not offered while the workflow ran.
    EXPECT_EQ(f.autoRoute.fired.size(), 1) << "not while busy";

    f.autoRoute.active = true;
    f.pass(9s);
    EXPECT_EQ(f.autoRoute.fired.size(), 1) << "not while a route is active";

    f.autoRoute.active = false;
    // The id is sent as text. Unlike a port, it is not converted.
    f.peersReply = ChannelValue::Map{{"pid", QString("4300")}};
    f.pass(9s);
    EXPECT_EQ(f.autoRoute.fired.size(), 1) << "a pid that is not an integer";

    // The reply has no peers at all, yet the process is still offered, so firing does not depend
    // on a usable peer.
    f.peersReply = ChannelValue::Map{{"pid", qint64(4300)}};
    f.pass(9s);
    ASSERT_EQ(f.autoRoute.fired.size(), 2);
    EXPECT_EQ(f.autoRoute.fired[1].pid, 4300);
}

TEST(GameMonitor, FailureHidesTheOverlayOnceAndTheNextPassStartsAfresh)
{
    Fixture f;
    f.pass();
    ASSERT_TRUE(f.games.overlayShown());
    f.measured.clear();

    f.lookupFails = true;
    // At 18 s a measurement is due and fails. The pass has already sent its normal overlay by
    // then, and the hiding call is the second one. The failure stays inside the pass, since an
    // exception would leave runTask here.
    f.pass(18s);
    EXPECT_FALSE(f.games.overlayShown());
    // The hiding call is not waited for.
    ASSERT_TRUE(spinUntil([&] { return f.count("overlay") == 2; }));
    EXPECT_EQ(f.lastOverlay(), (ChannelValue::Map{{"title", QString()}}));

    f.lookupFails = false;
    f.measured.clear();
    // The pass comes 3 s after the failed attempt. The attempt counts for the cadence, so an
    // unreachable host is not tried again on every pass.
    f.pass();
    EXPECT_TRUE(f.games.overlayShown()) << "not stuck in a running pass";
    EXPECT_TRUE(f.measured.isEmpty()) << "the failed measurement restarted the cadence";

    // When the foreground query itself fails, the pass cannot tell whether the game has left, so
    // it hides the overlay but keeps the current game.
    f.foregroundFails = true;
    f.pass();
    EXPECT_FALSE(f.games.overlayShown());
    EXPECT_EQ(f.games.currentGame()->exe, "cs2") << "nothing else changed";
}

TEST(GameMonitor, DisposalWhileTheHostAnswersEndsThePass)
{
    Fixture f;
    // This handler replaces the fixture's and disposes of the workbench before it answers. The
    // pass therefore resumes with a valid game name on a disposed workbench and must stop there,
    // without storing the game or calling the host again.
    f.messenger.setHandler(ChannelMessenger::End::Host, kestrixChannelName,
                           [&](const QString &method, const ChannelValue &) {
                               f.calls.append({method, {}});
                               f.bench.dispose();
                               return MethodReply::success(QString("cs2"));
                           });
    runTask(f.games.monitor());
    EXPECT_EQ(f.count("foreground"), 1);
    EXPECT_EQ(f.calls.size(), 1);
    EXPECT_EQ(f.games.currentGame(), std::nullopt);
}

TEST(GameMonitor, OddForegroundNamesMatchNothing)
{
    Fixture f;
    // The host's answer is compared as it stands. It is not trimmed, lowered or freed of its
    // suffix as a user's entry is, so " CS2.exe" does not match, nor does a name with an invisible
    // direction mark at the end. Values that are not text are treated as no game.
    for (const ChannelValue &odd : {ChannelValue(QString("cs2\u202e")), ChannelValue(QString(" CS2.exe")),
                                    ChannelValue(qint64(2)), ChannelValue(), ChannelValue(QString(""))}) {
        f.foreground = odd;
        f.pass();
        EXPECT_EQ(f.games.currentGame(), std::nullopt);
        EXPECT_EQ(f.count("gamePeers"), 0);
        EXPECT_EQ(f.count("overlay"), 0);
    }
}

TEST(GameService, SignOutForgetsTheGameButKeepsMeasurements)
{
    Fixture f;
    f.pass();
    f.games.selectServer(GameEntry{std::nullopt, "cs2", "198.51.100.4", "R", ""});
    // What belongs to the session goes: current game, chosen server, peers and overlay.
    // Measurements are kept by host name and remain.
    f.games.clearAccount();
    EXPECT_EQ(f.games.currentGame(), std::nullopt);
    EXPECT_EQ(f.games.selectedServer(), std::nullopt);
    EXPECT_EQ(f.games.peersGame(), std::nullopt);
    EXPECT_TRUE(f.games.gamePeers().isEmpty());
    EXPECT_FALSE(f.games.overlayShown());
    EXPECT_TRUE(f.games.gameResults().contains("steamcommunity.com"));
}

TEST(GameService, ScanMeasuresFiveProbesAsAWorkflow)
{
    Fixture f;
    // A scan sends five probes where a monitor pass sends three, and adds its result to the same
    // history.
    runTask(f.games.scanGame(builtInGames()[1]));
    EXPECT_EQ(f.measured, (QList<std::pair<QString, int>>{{"www.dota2.com", 5}}));
    EXPECT_EQ(f.games.gameHistory().value("www.dota2.com").size(), 1);

    // The failed lookup ends up as the workbench's general message instead of an exception, and
    // adds no entry to the history. A round without replies, by contrast, does add an empty one.
    f.lookupFails = true;
    runTask(f.games.scanGame(builtInGames()[1]));
    EXPECT_EQ(f.bench.message(), Workbench::genericFailureText());
    EXPECT_EQ(f.games.gameHistory().value("www.dota2.com").size(), 1);
}
} // namespace

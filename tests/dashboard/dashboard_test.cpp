/*
 * Tests the dashboard's traffic and probe monitoring and the texts it shows. The first part checks
 * plain functions: rates from byte counters, counters from a channel reply, histories and
 * readouts. The Monitor fixture then runs the real service on a manual clock, with a fake host
 * answering "traffic" and a replaceable probe, so a test advances the clock and spins the event
 * loop until the resulting pass has finished. The remaining tests cover the summary built from
 * other services, the view of a single sample and the country names.
 */
#include "core/workbench.h"
#include "dashboard/countries.h"
#include "dashboard/dashboard_service.h"
#include "testsupport/manual_clock.h"
#include "testsupport/test_support.h"

#include <QCoroTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {
// One reading pair and the rate expected from it. An empty rate means that no rate may be given at
// all, which differs from a rate of zero.
struct RateCase
{
    const char *name;
    InterfaceCounters previous;
    InterfaceCounters current;
    double seconds;
    std::optional<TrafficRate> rate;
};

class InterfaceRateTable : public ::testing::TestWithParam<RateCase>
{
};

TEST_P(InterfaceRateTable, GivesMegabitsOrNone)
{
    const RateCase &c = GetParam();
    const std::optional<TrafficRate> rate = interfaceRate(c.previous, c.current, c.seconds);
    // Asserted, not merely expected, because the lines below dereference both optionals.
    ASSERT_EQ(rate.has_value(), c.rate.has_value());
    if (rate) {
        EXPECT_DOUBLE_EQ(rate->download, c.rate->download);
        EXPECT_DOUBLE_EQ(rate->upload, c.rate->upload);
    }
}

// In "one_interface" 250000 bytes in 2 s are 250000 * 8 / 2 / 1e6 = 1.0 Mbps received, and 125000
// bytes are 0.5 sent. A changed set of interfaces, a counter that falls or no elapsed time gives
// no rate. "sent_goes_back_on_one_of_two" shows the check is made per interface: the sum of sent
// bytes rises from 9 to 18 although one counter drops.
INSTANTIATE_TEST_SUITE_P(
    Table,
    InterfaceRateTable,
    ::testing::Values(
        RateCase{"first_reading", {}, {{1, {100, 100}}}, 2.0, std::nullopt},
        RateCase{"one_interface", {{1, {1000, 2000}}}, {{1, {251000, 127000}}}, 2.0, TrafficRate{1.0, 0.5}},
        RateCase{"summed",
                 {{1, {0, 0}}, {7, {10, 10}}},
                 {{1, {125000, 0}}, {7, {125010, 62510}}},
                 1.0,
                 TrafficRate{2.0, 0.5}},
        RateCase{"interface_appears", {{1, {0, 0}}}, {{1, {10, 10}}, {2, {0, 0}}}, 2.0, std::nullopt},
        RateCase{"interface_replaced", {{1, {0, 0}}}, {{2, {10, 10}}}, 2.0, std::nullopt},
        RateCase{"received_goes_back", {{1, {500, 0}}}, {{1, {499, 10}}}, 2.0, std::nullopt},
        RateCase{"sent_goes_back_on_one_of_two",
                 {{1, {0, 0}}, {2, {0, 9}}},
                 {{1, {10, 10}}, {2, {10, 8}}},
                 2.0,
                 std::nullopt},
        RateCase{"no_time_passed", {{1, {0, 0}}}, {{1, {10, 10}}}, 0.0, std::nullopt},
        RateCase{"idle", {{1, {5, 5}}}, {{1, {5, 5}}}, 2.0, TrafficRate{0.0, 0.0}}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(TrafficReply, KeepsOnlyIndexedPairsOfIntegers)
{
    // Entry 2 has three numbers, entry 3 holds a floating-point value and entry 4 has a text key,
    // so those are dropped. Both integer widths are accepted, as key and as value.
    const ChannelValue reply = ChannelValue::Map{
        {qint32(1), ChannelValue::List{qint64(10), qint32(20)}},
        {qint32(2), ChannelValue::List{qint64(1), qint64(2), qint64(3)}},
        {qint32(3), ChannelValue::List{qint64(1), 2.0}},
        {"4", ChannelValue::List{qint64(1), qint64(2)}},
        {qint64(5), ChannelValue::List{qint64(7), qint64(8)}},
    };
    const InterfaceCounters expected{{1, {10, 20}}, {5, {7, 8}}};
    EXPECT_EQ(countersFromReply(reply), expected);
    // A reply that is not a map counts as having no interfaces and is not an error.
    EXPECT_TRUE(countersFromReply(ChannelValue()).empty());
    EXPECT_TRUE(countersFromReply(ChannelValue::List{}).empty());
}

TEST(RouteHistories, PingHasGapsWhereLossDoesNot)
{
    // A sample holds the answer times and the number of probes sent: all answered, none of three
    // answered, and nothing sent.
    const QList<Sample> samples{Sample({20, 30, 40}, 3), Sample({}, 3), Sample({}, 0)};
    const QList<std::optional<double>> ping = pingHistory(samples);
    const QList<std::optional<double>> loss = lossHistory(samples);
    ASSERT_EQ(ping.size(), 3);
    EXPECT_EQ(ping[0], 30.0);
    EXPECT_FALSE(ping[1].has_value());
    EXPECT_EQ(loss[0], 0.0);
    // Three probes without an answer are a full loss, so this history has a value where the ping
    // history has a gap.
    EXPECT_EQ(loss[1], 100.0);
    // With nothing sent there is no share to compute, so the loss is missing too.
    EXPECT_FALSE(loss[2].has_value());
    EXPECT_EQ(readoutText(std::nullopt, 0, "ms"), QStringLiteral("—"));
    EXPECT_EQ(readoutText(1.0, 2, "Mbps"), QStringLiteral("1.00 Mbps"));
    EXPECT_EQ(trafficPeakText({}), QString());
    // The two peaks are taken separately: the received one comes from the second rate and the sent
    // one from the first. 1.125 is shown as 1.13.
    EXPECT_EQ(trafficPeakText({{0.5, 2.25}, {1.125, 0.25}}),
              QStringLiteral("بیشینهٔ همین بازه · دریافت 1.13 و ارسال 2.25 Mbps"));
}

// A probe the test lets finish.
struct Gate
{
    // Open by default, so probes end without waiting. A test closes it before activation to keep
    // them in flight.
    bool open = true;
    int started = 0;
    int finished = 0;
};

// The dashboard on a manual clock, with a fake host whose one interface moves 250000 bytes in and
// 125000 bytes out between two readings.
struct Monitor
{
    QTemporaryDir dir;
    ChannelMessenger messenger;
    ManualClock clock;
    // The service gets its time from this clock, so its passes come due when a test calls
    // advance(). bench and dashboard are declared after everything they refer to.
    Workbench bench{[this] {
        WorkbenchOptions o;
        o.messenger = &messenger;
        o.clock = &clock;
        o.dataDir = dir.path();
        return o;
    }()};
    DashboardService dashboard{bench};
    int trafficCalls = 0;
    qint64 received = 1000;
    qint64 sent = 1000;
    Gate gate;
    QStringList probed;

    Monitor()
    {
        // Stands in for the host side of the channel. Methods other than "traffic" get an empty
        // success, so they neither fail nor count.
        messenger.setHandler(
            ChannelMessenger::End::Host, kestrixChannelName,
            [this](const QString &method, const ChannelValue &) {
                if (method != "traffic")
                    return MethodReply::success();
                ++trafficCalls;
                // Built before the counters move on, so the first reading is 1000/1000 and the
                // second 251000/126000. Over 2 s that is 1.0 and 0.5 Mbps.
                const ChannelValue reply = ChannelValue::Map{{qint32(3), ChannelValue::List{received, sent}}};
                received += 250000;
                sent += 125000;
                return MethodReply::success(reply);
            });
        dashboard.setProbe([this](QString target) -> QCoro::Task<Sample> {
            probed.append(target);
            ++gate.started;
            // Waits in real time, since the manual clock does not drive QCoro's sleep. The target
            // is taken by value so that it outlives these suspensions.
            while (!gate.open)
                co_await QCoro::sleepFor(1ms);
            ++gate.finished;
            co_return Sample({12, 14, 13}, 3);
        });
    }

    // Waits until the host has been asked `calls` times and `probes` probes have ended (the pass ends
    // with its last probe).
    bool passDone(int calls, int probes)
    {
        // Compares for equality, so one call or probe too many makes the wait fail just as one too
        // few does.
        return spinUntil([&] { return trafficCalls == calls && gate.finished == probes; });
    }
};

TEST(DashboardMonitor, FirstPassPrimesAndProbesTheSecondGivesTheRate)
{
    Monitor m;
    m.dashboard.setActive(true);
    ASSERT_TRUE(m.passDone(1, 2));
    // The first reading has nothing to be compared with, so it only stores the counters.
    EXPECT_TRUE(m.dashboard.traffic().isEmpty());
    EXPECT_EQ(m.probed, QStringList({"178.22.122.100", "1.1.1.1"}));
    EXPECT_EQ(m.dashboard.internalSamples().size(), 1);
    EXPECT_EQ(m.dashboard.externalSamples().size(), 1);

    // One traffic interval. It brings a second reading and with it the first rate, but no new
    // probes yet.
    m.clock.advance(2s);
    ASSERT_TRUE(spinUntil([&] { return m.dashboard.traffic().size() == 1; }));
    EXPECT_EQ(m.dashboard.traffic()[0], (TrafficRate{1.0, 0.5}));
    EXPECT_EQ(m.dashboard.downloadText(), QStringLiteral("1.00 Mbps"));
    EXPECT_EQ(m.probed.size(), 2) << "the next probe waits 18 s";

    // Together with the 2 s before, this makes the 18 s after which both routes are probed again.
    m.clock.advance(16s);
    ASSERT_TRUE(spinUntil([&] { return m.probed.size() == 4; }));
}

TEST(DashboardMonitor, BothRoutesArriveInOneNotification)
{
    Monitor m;
    bool externalDone = false;
    // Replaces the fixture's probe. The internal route ends at once, while the external one waits
    // for the test. The gate counters do not move here, so passDone() cannot be used.
    m.dashboard.setProbe([&](QString target) -> QCoro::Task<Sample> {
        while (target == "1.1.1.1" && !externalDone)
            co_await QCoro::sleepFor(1ms);
        co_return Sample({12, 14, 13}, 3);
    });
    int notices = 0;
    QObject::connect(&m.dashboard, &DashboardService::changed, [&] { ++notices; });
    m.dashboard.setActive(true);
    ASSERT_TRUE(spinUntil([&] { return m.trafficCalls == 1; }));
    // Taken after the host was asked, so that the one notification expected below is the one that
    // brings the samples.
    const int before = notices;
    // A condition that is never met simply runs the event loop for the given time.
    spinUntil([] { return false; }, 20ms); // the internal route's probe has ended
    EXPECT_TRUE(m.dashboard.internalSamples().isEmpty()) << "held until the external route has its sample";
    externalDone = true;
    ASSERT_TRUE(spinUntil([&] { return m.dashboard.externalSamples().size() == 1; }));
    EXPECT_EQ(m.dashboard.internalSamples().size(), 1);
    // Listeners see both routes change together and never a state with only one of them updated.
    EXPECT_EQ(notices, before + 1);
}

TEST(DashboardMonitor, HistoriesKeepTheLast45RatesAnd30Probes)
{
    Monitor m;
    m.dashboard.setActive(true);
    ASSERT_TRUE(m.passDone(1, 2));
    // 18 s per step: one pass (the ticks on the way find it running or are skipped) and one probe each.
    for (int step = 1; step <= 46; ++step) {
        // Added before the clock moves, so the reading of step n has grown by 250000 + n * 9000
        // bytes.
        m.received += step * 9000; // every interval a different rate
        m.clock.advance(18s);
        ASSERT_TRUE(spinUntil([&] { return m.dashboard.traffic().size() == std::min(step, 45); })) << step;
        // Waits for the probes as well. If the pass were still running, the next step's ticks
        // would find it busy and the counts would drift.
        ASSERT_TRUE(m.passDone(step + 1, 2 * (step + 1))) << step;
    }
    ASSERT_EQ(m.dashboard.traffic().size(), 45);
    // By now 47 probes have run per route, one at activation and one in each of the 46 steps. The
    // 30 newest remain.
    EXPECT_EQ(m.dashboard.internalSamples().size(), 30);
    EXPECT_EQ(m.dashboard.externalSamples().size(), 30);
    // The oldest kept rate is that of the second step: growth 250000 + 2 * 9000 bytes over 18 s.
    EXPECT_DOUBLE_EQ(m.dashboard.traffic().first().download, (250000.0 + 2 * 9000) * 8 / 18 / 1e6);
    // 46 rates were made and one was pushed out at the front, so the newest is that of step 46:
    // 664000 bytes in 18 s, about 0.295 Mbps.
    EXPECT_DOUBLE_EQ(m.dashboard.traffic().last().download, (250000.0 + 46 * 9000) * 8 / 18 / 1e6);
}

TEST(DashboardMonitor, ProbeEndingAfterDeactivationIsDropped)
{
    Monitor m;
    // Closed before activation, so both probes start and then hang until the test lets them go.
    m.gate.open = false;
    m.dashboard.setActive(true);
    ASSERT_TRUE(spinUntil([&] { return m.gate.started == 2; }));
    // Both probes are in flight here. They are not cancelled but run to their end, and their
    // results must then be ignored.
    m.dashboard.setActive(false);
    m.gate.open = true;
    ASSERT_TRUE(spinUntil([&] { return m.gate.finished == 2; }));
    spinUntil([] { return false; }, 20ms); // the probes' continuations have run
    EXPECT_TRUE(m.dashboard.internalSamples().isEmpty());
    EXPECT_TRUE(m.dashboard.externalSamples().isEmpty());

    // Inactive: no timer and no calls to the host.
    const int calls = m.trafficCalls;
    // With no timer left, advancing the clock by more than a probe interval can start nothing.
    EXPECT_EQ(m.clock.activeTimers(), 0);
    m.clock.advance(20s);
    spinUntil([] { return false; }, 20ms);
    EXPECT_EQ(m.trafficCalls, calls);

    // Active again: the counters start afresh (no rate on the first pass) and new probes count.
    m.dashboard.setActive(true);
    ASSERT_TRUE(spinUntil([&] { return m.dashboard.internalSamples().size() == 1; }));
    // Had the old counters been kept, their growth since the first activation would show up as a
    // rate here.
    EXPECT_TRUE(m.dashboard.traffic().isEmpty());
}

TEST(DashboardMonitor, SummaryReadsTheOtherServices)
{
    Monitor m;
    const QString unset = QStringLiteral("انتخاب نشده");
    QVariantList items = m.dashboard.summary();
    // With no sources set, the summary has four items with placeholder values.
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[0].toMap()["value"].toString(), unset);
    EXPECT_EQ(items[2].toMap()["value"].toString(), QStringLiteral("در انتظار آزمون"));
    EXPECT_EQ(items[3].toMap()["value"].toString(), QStringLiteral("غیرفعال"));
    EXPECT_EQ(m.dashboard.subtitle(), QStringLiteral("پایش زندهٔ شبکهٔ این رایانه"));
    EXPECT_EQ(m.dashboard.routeButtonText(), QStringLiteral("مسیرهای اتصال"));

    // The service reads other parts of the program through these functions. None of the four
    // filled in here feeds item 1, so that one keeps its placeholder.
    DashboardSources sources;
    sources.adapter = [] { return std::optional<QString>("Ethernet"); };
    sources.activeRoute = [] { return std::optional<QString>("Frankfurt"); };
    sources.game = [] { return std::optional<QString>("Dota 2"); };
    sources.server = [] { return std::optional<QString>("Dota 2 · Stockholm"); };
    m.dashboard.setSources(sources);
    items = m.dashboard.summary();
    // The selected game adds a fifth item for its destination. It also replaces the default
    // subtitle.
    ASSERT_EQ(items.size(), 5);
    EXPECT_EQ(items[0].toMap()["value"].toString(), "Ethernet");
    EXPECT_EQ(items[1].toMap()["value"].toString(), unset);
    EXPECT_EQ(items[3].toMap()["value"].toString(), "Frankfurt");
    EXPECT_EQ(items[4].toMap()["caption"].toString(), QStringLiteral("مقصد انتخابی بازی"));
    EXPECT_EQ(m.dashboard.subtitle(), "Dota 2");
    EXPECT_EQ(m.dashboard.routeButtonText(), "Frankfurt");
}

TEST(DashboardMonitor, SummaryIsAnnouncedOnlyWhenItChanges)
{
    Monitor m;
    int announced = 0;
    QObject::connect(&m.dashboard, &DashboardService::summaryChanged, [&] { ++announced; });
    std::optional<QString> adapter;
    DashboardSources sources;
    // Captures the variable by reference, so assigning to it later changes what the source
    // returns.
    sources.adapter = [&] { return adapter; };
    m.dashboard.setSources(sources);

    // Emitting changed by hand makes the service rebuild its summary. The first is announced
    // because there is no earlier one to equal, the second compares equal and stays quiet.
    Q_EMIT m.dashboard.changed(); // the first summary
    Q_EMIT m.dashboard.changed();
    EXPECT_EQ(announced, 1);
    adapter = "Ethernet";
    // Two emissions after one change of the adapter must add a single announcement.
    Q_EMIT m.dashboard.changed();
    Q_EMIT m.dashboard.changed();
    EXPECT_EQ(announced, 2);
}
} // namespace

namespace {
// A missing sample means the target was never measured, which reads differently from a sample with
// nothing sent.
struct ResultCase
{
    const char *name;
    std::optional<Sample> sample;
    bool good;
    const char *status;
    const char *median;
};

TEST(ResultView, GoodFromTwoThirdsOfAnswers)
{
    // Exactly two thirds is enough: 4 of 6 and 2 of 3 are good, 3 of 6 is not. With an even number
    // of answers the median is the mean of the middle two, (12 + 14) / 2 = 13.0.
    const ResultCase cases[] = {
        {"not_measured", std::nullopt, false, "آزمون نشده", "—"},
        {"four_of_six", Sample({10, 12, 14, 16}, 6), true, "4 از 6 پاسخ", "13.0"},
        {"three_of_six", Sample({10, 12, 14}, 6), false, "3 از 6 پاسخ", "12.0"},
        {"two_of_three", Sample({7, 9}, 3), true, "2 از 3 پاسخ", "8.0"},
        {"nothing_sent", Sample({}, 0), false, "0 از 0 پاسخ", "—"},
    };
    for (const ResultCase &c : cases) {
        const QVariantMap view = sampleView(c.sample);
        EXPECT_EQ(view["good"].toBool(), c.good) << c.name;
        EXPECT_EQ(view["status"].toString(), QString::fromUtf8(c.status)) << c.name;
        EXPECT_EQ(view["median"].toString(), QString::fromUtf8(c.median)) << c.name;
    }
    // 4 of 6 is 66.7 percent, shown rounded to a whole number.
    EXPECT_EQ(sampleView(Sample({10, 12, 14, 16}, 6))["percent"].toString(), "67%");
    EXPECT_EQ(sampleView(std::nullopt)["accessibleName"].toString(),
              QStringLiteral("زمان پاسخ در دسترس نیست · آزمون نشده"));
}

TEST(Countries, NamesByCodeAndTheUnknown)
{
    EXPECT_EQ(countryName("de"), QStringLiteral("آلمان"));
    // The name contains a zero-width non-joiner, written as an escape because it cannot be seen in
    // the source.
    EXPECT_EQ(countryName("hk"), QStringLiteral("هنگ\u200cکنگ"));
    EXPECT_EQ(countryName("xx"), QStringLiteral("کشور مشخص نشده"));
    EXPECT_EQ(countryName(""), QStringLiteral("کشور مشخص نشده"));
    EXPECT_EQ(countryCodes().size(), 34);
}
} // namespace

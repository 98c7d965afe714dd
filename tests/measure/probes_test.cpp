// Probes against the DNS lab and loopback ICMP; runs inside the lab's network namespace.
#include "dns/resolver.h"
#include "dns/resolver_probe.h"
#include "fixtures/dns_lab.h"
#include "measure/icmp.h"
#include "measure/network.h"
#include "testsupport/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace std::chrono_literals;
using kestrix::lab::BadReply;
using kestrix::lab::DnsLab;
using kestrix::lab::DnsResponder;

namespace {
// A fatal assertion in SetUp keeps the test body from running, so no probe leaves from outside the
// lab's namespace.
class Probes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kestrix::lab::inLabNamespace()) << "run through tests/fixtures/netns_run";
    }
};

// One name and a short limit, so that a lost query costs 250 ms instead of 850 ms.
DnsProbeSettings oneQuery()
{
    DnsProbeSettings settings;
    settings.names = {"store.steampowered.com"};
    settings.limit = 250ms;
    return settings;
}

struct BadCase
{
    const char *name;
    BadReply kind;
};

class BadReplies : public Probes, public ::testing::WithParamInterface<BadCase>
{
};

TEST_P(BadReplies, AreIgnoredUntilAGoodAnswer)
{
    // Without a good answer the bad reply must end as a loss; with one, the probe must still be
    // listening after the bad reply.
    for (const bool answer : {false, true}) {
        DnsLab lab(
            {{.address = "127.0.0.2", .delay = 2ms, .badReplies = {GetParam().kind}, .answer = answer}});
        const Sample s = runTask(measureResolverAddresses({"127.0.0.2"}, oneQuery()));
        // One query either way: a bad reply must not make the probe ask again.
        EXPECT_EQ(lab.queries(0), 1u);
        EXPECT_EQ(s.sent, 1);
        ASSERT_EQ(s.replies(), answer ? 1 : 0)
            << (answer ? "good answer after the bad one" : "bad reply only");
        if (answer) {
            EXPECT_GE(s.values[0], 2.0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lab,
                         BadReplies,
                         ::testing::Values(BadCase{"wrong_id", BadReply::wrongId},
                                           BadCase{"truncated", BadReply::truncated},
                                           BadCase{"server_failure", BadReply::serverFailure},
                                           BadCase{"no_answers", BadReply::noAnswers},
                                           BadCase{"changed_question", BadReply::changedQuestion},
                                           BadCase{"other_port", BadReply::otherPort},
                                           BadCase{"other_address", BadReply::otherAddress}),
                         [](const auto &test) { return std::string(test.param.name); });

TEST_F(Probes, ResolverQueriesEveryAddressAndNameInTurn)
{
    DnsLab lab({{.address = "127.0.0.2", .delay = 10ms}, {.address = "::1", .delay = 10ms}});
    const Sample s = runTask(measureResolver(Resolver{"lab", {"127.0.0.2", "::1"}}));
    // Two addresses times the three default names.
    EXPECT_EQ(s.sent, 6);
    ASSERT_EQ(s.replies(), 6);
    for (const double rtt : s.values) {
        EXPECT_GE(rtt, 10.0);
        EXPECT_LT(rtt, 850.0);
    }
    const QStringList names = resolverQueryNames();
    ASSERT_EQ(names.size(), 3);
    EXPECT_EQ(names[0], "api.ferrowin.games");
    // Queries are joined address by address, so the spacing check below also covers the step from
    // the last query of the first address to the first query of the second.
    std::vector<kestrix::lab::LabQuery> all;
    for (std::size_t r = 0; r < 2; ++r) {
        const auto received = lab.received(r);
        ASSERT_EQ(received.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_EQ(received[i].name, names[qsizetype(i)].toStdString());
        all.insert(all.end(), received.begin(), received.end());
    }
    // One after another: each query leaves only after the previous answer (10 ms later) came.
    for (std::size_t i = 1; i < all.size(); ++i)
        EXPECT_GE(all[i].at - all[i - 1].at, 10ms) << i;
}

TEST_F(Probes, LostQueriesAreLossesNotErrors)
{
    // The expected counts rely on the lab dropping by a fixed pattern: of three queries at 0.5,
    // the second is lost.
    DnsLab lab({{.address = "127.0.0.2", .loss = 0.5}});
    DnsProbeSettings settings = oneQuery();
    settings.names = resolverQueryNames();
    const Sample s = runTask(measureResolverAddresses({"127.0.0.2", "127.0.0.3"}, settings));
    EXPECT_EQ(lab.queries(0), 3u);
    EXPECT_EQ(s.sent, 6);
    EXPECT_EQ(s.replies(), 2); // queries 1 and 3 of the first address; nobody listens on the second
    // Four of six lost: 100 * 4 / 6, about 66.7 percent.
    EXPECT_DOUBLE_EQ(s.loss(), 400.0 / 6);
}

TEST_F(Probes, AddressThatDoesNotParseFailsTheCall)
{
    DnsLab lab({{.address = "127.0.0.2"}});
    // A host name, a shortened IPv4 form, a trailing space and an empty text: none may be repaired
    // or looked up.
    for (const char *bad : {"dns.google", "127.1", "1.1.1.1 ", ""}) {
        // The good address comes first, so a check made address by address would already have sent
        // queries to the lab.
        EXPECT_THROW(runTask(measureResolver(Resolver{"x", {"127.0.0.2", bad}})), std::invalid_argument)
            << bad;
    }
    EXPECT_EQ(lab.queries(0), 0u); // checked before any query leaves
}

TEST_F(Probes, SeveralResolversAtTheSameTime)
{
    DnsLab lab({{.address = "127.0.0.2", .delay = 20ms}, {.address = "127.0.0.3", .delay = 20ms}});
    // QCoro tasks start running when they are created, so both are under way before the first is
    // waited for. Creating the second after runTask(first) would make them run in turn.
    auto first = measureResolver(Resolver{"a", {"127.0.0.2"}});
    auto second = measureResolver(Resolver{"b", {"127.0.0.3"}});
    EXPECT_EQ(runTask(std::move(first)).replies(), 3);
    EXPECT_EQ(runTask(std::move(second)).replies(), 3);
    const auto a = lab.received(0), b = lab.received(1);
    ASSERT_EQ(a.size(), 3u);
    ASSERT_EQ(b.size(), 3u);
    EXPECT_LT(b.front().at, a.back().at); // the second started before the first ended
}

TEST_F(Probes, GameEchoToLoopback)
{
    const Sample s = runTask(measureGame("127.0.0.1", 3));
    EXPECT_EQ(s.sent, 3);
    ASSERT_EQ(s.replies(), 3);
    for (const double rtt : s.values)
        EXPECT_LT(rtt, 650.0);
}

TEST_F(Probes, GameEchoWithoutAnswerStillCountsEveryProbe)
{
    const Sample s = runTask(measureGame("10.20.30.40", 3)); // no route in the namespace
    EXPECT_EQ(s.sent, 3);
    EXPECT_EQ(s.replies(), 0);
    // The score of a fully lost sample: 2500 for the missing median plus 14 for each of the 100
    // percent lost.
    EXPECT_DOUBLE_EQ(s.score(), 3900);
}

TEST_F(Probes, InvalidHostGivesNothingMeasuredAtOnce)
{
    for (const char *host : {"not a host", "localhost", "", "::", "-x.com"}) {
        auto task = measureGame(host, 3);
        // Ready before the event loop has run at all, so the host was turned down without waiting
        // for a look-up or an echo.
        ASSERT_TRUE(task.isReady()) << host;
        // An empty sample has nothing sent, unlike an unanswered host, where the probes count as
        // losses.
        EXPECT_EQ(runTask(std::move(task)), Sample()) << host;
    }
}

TEST_F(Probes, GameLookupAsksForIpv4AddressesOnly)
{
    // IPv6-only names have no IPv4 address to ask for, so their look-up fails like a missing name's.
    for (const char *host : {"::1", "fe80::1%1", "no-such-host.invalid"})
        EXPECT_THROW(runTask(measureGame(host, 1)), LookupError) << host;
}

TEST_F(Probes, EchoThroughPingAndRawSockets)
{
    // The two socket kinds are asked for by name, so a fault in one cannot hide behind the other.
    for (const bool ping : {true, false}) {
        const auto rtts = kestrix::icmp::echoLoop({127, 0, 0, 1}, 2, {.pause = 1ms, .pingSocket = ping});
        ASSERT_TRUE(rtts.has_value()) << ping;
        EXPECT_EQ(rtts->size(), 2u) << ping;
    }
}

TEST_F(Probes, EventLoopKeepsRunningDuringGameEcho)
{
    QTimer ticker;
    int ticks = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    const Sample s = runTask(measureGame("127.0.0.1", 5)); // four 140 ms pauses, 560 ms at least
    ticker.stop();
    EXPECT_EQ(s.sent, 5);
    // At 10 ms a tick, 560 ms leave room for about 56 ticks; asking for 20 allows for a slow
    // machine.
    EXPECT_GE(ticks, 20); // a blocked event loop would tick once after each blocking stretch
}

TEST_F(Probes, BatchKeepsToItsConcurrency)
{
    std::vector<DnsResponder> responders;
    QList<QStringList> resolvers;
    for (int i = 0; i < 5; ++i) {
        const std::string address = "127.0.0." + std::to_string(10 + i);
        responders.push_back({.address = address, .delay = 5ms});
        // Resolver i has the address 127.0.0.(10 + i) and is also responder i of the lab, so
        // results and received queries share an index.
        resolvers.append(QStringList{QString::fromStdString(address)});
    }
    resolvers.append(QStringList{"127.0.0.99"}); // nobody answers
    DnsLab lab(responders);
    DnsProbeSettings settings = oneQuery();
    settings.names = QStringList{"a.example", "b.example"};
    QList<qsizetype> progress;
    const QList<Sample> samples = runTask(measureResolversConcurrently(
        resolvers, 2, [&](qsizetype done) { progress.append(done); }, settings));
    ASSERT_EQ(samples.size(), 6);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(samples[i].replies(), 2) << i;
    EXPECT_EQ(samples[5].replies(), 0);
    EXPECT_EQ(samples[5].sent, 2);
    // One call for each finished resolver, the silent one included, with a count that rises by
    // one.
    EXPECT_EQ(progress, (QList<qsizetype>{1, 2, 3, 4, 5, 6}));
    // Never more than two resolvers between their first query and their last answer.
    std::vector<std::pair<std::chrono::steady_clock::time_point, int>> edges;
    // The silent resolver has no responder, hence no record of its queries, and is left out of the
    // overlap count.
    for (std::size_t r = 0; r < 5; ++r) {
        const auto q = lab.received(r);
        ASSERT_EQ(q.size(), 2u);
        edges.emplace_back(q.front().at, +1);
        // The responder answers 5 ms after a query, so the last answer cannot come before this
        // moment.
        edges.emplace_back(q.back().at + 5ms, -1);
    }
    std::sort(edges.begin(), edges.end(), [](const auto &a, const auto &b) {
        // At equal times the end (-1) sorts before the start (+1), so a resolver that starts in
        // the instant another ends does not count as a third.
        return a.first != b.first ? a.first < b.first : a.second < b.second;
    });
    int active = 0, most = 0;
    // The running sum of the edges is the number of resolvers active at that time. For edges +1,
    // +1, -1, +1, -1, -1 it goes 1, 2, 1, 2, 1, 0, and the peak is 2.
    for (const auto &[at, change] : edges)
        most = std::max(most, active += change);
    // Equality checks both sides: the limit is kept, and it is also used, which a batch run one by
    // one would fail.
    EXPECT_EQ(most, 2);
    EXPECT_THROW(runTask(measureResolversConcurrently({{"127.0.0.10"}, {"x"}}, 2, {}, settings)),
                 std::invalid_argument);
    EXPECT_EQ(lab.queries(0), 2u); // nothing sent for a batch with a bad address
}
} // namespace

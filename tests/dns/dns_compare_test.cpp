// The comparison against the DNS lab: runs inside the lab's private network namespace, where the
// built-in public resolvers are unreachable and fail at once.
#include "core/workbench.h"
#include "dns/dns_service.h"
#include "fixtures/dns_lab.h"
#include "testsupport/test_support.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using kestrix::lab::DnsLab;

namespace {
struct Fixture
{
    // The body runs after all members are built, so dns can be used here although it is declared
    // further down.
    explicit Fixture(const QList<Resolver> &saved)
    {
        for (const Resolver &r : saved)
            EXPECT_TRUE(dns.addResolver(r.name, r.addresses.join(' ')));
    }
    // Disposes while dns and messenger still exist. Members are destroyed only after this body.
    ~Fixture() { bench.dispose(); }
    // The options name no data directory, so this one has to be in place before bench and dns are
    // built.
    ScopedDataDir data;
    ChannelMessenger messenger;
    Workbench bench{[this] {
        WorkbenchOptions o;
        o.messenger = &messenger;
        return o;
    }()};
    DnsService dns{bench};
};

// The place of a resolver in the results, which keep the order in which measurements ended. -1 if
// it has no result.
qsizetype position(const DnsService &c, const QString &name)
{
    qsizetype i = 0;
    for (const auto &[resolver, sample] : c.results()) {
        if (resolver.name == name)
            return i;
        ++i;
    }
    return -1;
}

TEST(CompareDns, RecommendsTheFastResolverAndKeepsCompletionOrder)
{
    ASSERT_TRUE(kestrix::lab::inLabNamespace()) << "run through tests/fixtures/netns_run";
    DnsLab lab({{.address = "127.0.0.2", .delay = 1ms},
                {.address = "127.0.0.3", .delay = 120ms},
                {.address = "127.0.0.4", .delay = 1ms, .loss = 0.5},
                {.address = "127.0.0.5", .answer = false}});
    Fixture f({Resolver{"fast", {"127.0.0.2"}}, Resolver{"slow", {"127.0.0.3"}},
               Resolver{"lossy", {"127.0.0.4"}}, Resolver{"silent", {"127.0.0.5"}},
               Resolver{"nobody", {"127.0.0.6"}}});
    DnsService &c = f.dns;
    // Taken in the order given to the fixture, so saved[0] is "fast", saved[2] "lossy" and
    // saved[3] "silent".
    const QList<Resolver> saved = c.savedResolvers();
    int notifications = 0;
    QObject::connect(&c, &DnsService::changed, [&] { ++notifications; });

    runTask(c.compareTask());

    // The 48 built-in resolvers and the 5 saved ones.
    EXPECT_EQ(c.compareTotal(), 53);
    EXPECT_EQ(c.results().size(), 53) << "every resolver measured once";
    EXPECT_GE(notifications, 53);
    EXPECT_EQ(c.recommended(), saved[0]);
    // Each resolver gets three queries. The silent one still counts all three as sent, which makes
    // its loss complete and not unknown.
    EXPECT_EQ(c.results().value(saved[0])->replies(), 3);
    EXPECT_EQ(c.results().value(saved[3])->sent, 3);
    EXPECT_EQ(c.results().value(saved[3])->replies(), 0);
    EXPECT_GT(c.results().value(saved[2])->loss(), 0);
    EXPECT_LT(position(c, "fast"), position(c, "slow"));
    // The two that time out (no answer; nobody listening) arrive last, after the built-ins behind them.
    EXPECT_GE(position(c, "silent"), 51);
    EXPECT_GE(position(c, "nobody"), 51);
    EXPECT_EQ(
        f.bench.message(),
        QStringLiteral(
            "پیشنهاد بر اساس زمان پاسخ، پایداری و پراکندگی نمونه‌ها آماده است."));
    EXPECT_EQ(f.bench.noticeKind(), KestrixNoticeKind::info);
    EXPECT_FALSE(f.bench.busy());
    EXPECT_EQ(lab.queries(0), 3u);
}

TEST(CompareDns, NoAnswerAtAll)
{
    ASSERT_TRUE(kestrix::lab::inLabNamespace()) << "run through tests/fixtures/netns_run";
    DnsLab lab({{.address = "127.0.0.2", .delay = 1ms}});
    Fixture f({Resolver{"nobody", {"127.0.0.6"}}});
    DnsService &c = f.dns;
    // A first comparison of one working resolver leaves a result and a recommendation behind.
    // Without it the checks for clearing below would prove nothing.
    runTask(c.compareTask(QList<Resolver>{Resolver{"lab", {"127.0.0.2"}}}));
    ASSERT_TRUE(c.recommended().has_value());

    runTask(c.compareTask());

    // 48 built-ins and the one saved resolver. The one passed in directly was not saved.
    EXPECT_EQ(c.results().size(), 49);
    EXPECT_FALSE(c.results().contains(Resolver{"lab", {"127.0.0.2"}})) << "cleared first";
    EXPECT_FALSE(c.recommended().has_value());
    EXPECT_EQ(f.bench.message(), QStringLiteral("هیچ پاسخ معتبری در آزمایش DNS دریافت نشد."));
}

// Disposal in the middle of a comparison: nothing more is recorded or notified.
TEST(CompareDns, DisposeStopsTheWorkers)
{
    ASSERT_TRUE(kestrix::lab::inLabNamespace()) << "run through tests/fixtures/netns_run";
    // The long delay leaves time to dispose while the first query is still waiting for its answer.
    DnsLab lab({{.address = "127.0.0.2", .delay = 200ms}});
    Fixture f({Resolver{"slow", {"127.0.0.2"}}});
    int notifications = 0;
    QObject::connect(&f.dns, &DnsService::changed, [&] { ++notifications; });
    auto comparing = f.dns.compareTask();
    ASSERT_TRUE(spinUntil([&] { return lab.queries(0) > 0; }));
    f.bench.dispose();
    // Both counts are taken right after dispose(). Awaiting the task then gives the workers every
    // chance to add something, and neither count may move.
    const int atDispose = notifications;
    const qsizetype measured = f.dns.results().size();
    runTask(std::move(comparing));
    EXPECT_EQ(notifications, atDispose);
    EXPECT_EQ(f.dns.results().size(), measured);
    // Fewer than the full 49, so the comparison really was cut short.
    EXPECT_LT(measured, 49);
}
} // namespace

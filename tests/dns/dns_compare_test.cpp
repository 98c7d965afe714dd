// compareDns against the DNS lab: runs inside the lab's private network namespace, where the
// built-in public resolvers are unreachable and fail at once.
#include "core/controller.h"
#include "fixtures/dns_lab.h"
#include "testsupport/test_support.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using kestrix::lab::DnsLab;

namespace {
struct Fixture
{
    ~Fixture() { controller.dispose(); }
    ScopedDataDir data;
    ChannelMessenger messenger;
    KestrixController controller{&messenger};
};

qsizetype position(const KestrixController &c, const QString &name)
{
    qsizetype i = 0;
    for (const auto &[resolver, sample] : c.dnsResults) {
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
    Fixture f;
    KestrixController &c = f.controller;
    c.savedResolvers = {Resolver{"fast", {"127.0.0.2"}}, Resolver{"slow", {"127.0.0.3"}},
                        Resolver{"lossy", {"127.0.0.4"}}, Resolver{"silent", {"127.0.0.5"}},
                        Resolver{"nobody", {"127.0.0.6"}}};
    int notifications = 0;
    QObject::connect(&c, &KestrixController::changed, [&] { ++notifications; });

    runTask(c.compareDnsTask());

    EXPECT_EQ(c.dnsCompareTotal, 53);
    EXPECT_EQ(c.dnsResults.size(), 53) << "every resolver measured once";
    EXPECT_GE(notifications, 53);
    EXPECT_EQ(c.recommended(), c.savedResolvers[0]);
    EXPECT_EQ(c.dnsResults.value(c.savedResolvers[0])->replies(), 3);
    EXPECT_EQ(c.dnsResults.value(c.savedResolvers[3])->sent, 3);
    EXPECT_EQ(c.dnsResults.value(c.savedResolvers[3])->replies(), 0);
    EXPECT_GT(c.dnsResults.value(c.savedResolvers[2])->loss(), 0);
    EXPECT_LT(position(c, "fast"), position(c, "slow"));
    // The two that time out (no answer; nobody listening) arrive last, after the built-ins behind them.
    EXPECT_GE(position(c, "silent"), 51);
    EXPECT_GE(position(c, "nobody"), 51);
    EXPECT_EQ(c.message, QStringLiteral("پیشنهاد بر اساس زمان پاسخ، پایداری و پراکندگی نمونه‌ها آماده است."));
    EXPECT_EQ(c.noticeKind, KestrixNoticeKind::info);
    EXPECT_FALSE(c.busy);
    EXPECT_EQ(lab.queries(0), 3u);
}

TEST(CompareDns, NoAnswerAtAll)
{
    ASSERT_TRUE(kestrix::lab::inLabNamespace()) << "run through tests/fixtures/netns_run";
    Fixture f;
    KestrixController &c = f.controller;
    c.savedResolvers = {Resolver{"nobody", {"127.0.0.6"}}};
    c.dnsResults.insert(Resolver{"old", {"127.0.0.9"}}, Sample({5}, 1));

    runTask(c.compareDnsTask());

    EXPECT_EQ(c.dnsResults.size(), 49);
    EXPECT_FALSE(c.dnsResults.contains(Resolver{"old", {"127.0.0.9"}})) << "cleared first";
    EXPECT_FALSE(c.recommended().has_value());
    EXPECT_EQ(c.message, QStringLiteral("هیچ پاسخ معتبری در آزمایش DNS دریافت نشد."));
}
} // namespace

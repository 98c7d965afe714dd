/*
 * Checks the texts that describe a subscription: a byte count as a volume, the lines for remaining
 * volume and time, and the list of facts. The line tests fill a fresh ProxySubscription per table
 * row and compare the Persian text exactly, so a change in wording or rounding fails here. `now`
 * is passed in, which keeps the time lines independent of the day of the run.
 */
#include "routes/subscription_card.h"

#include <gtest/gtest.h>

namespace {

constexpr qint64 mib = 1048576;
constexpr qint64 gib = 1024 * mib;

TEST(SubscriptionCard, VolumeInMibBelowOneGibAndInGibFromThere)
{
    // The unit is chosen from the bytes before rounding: gib - 1 stays in MiB and its 1023.999...
    // is then rounded to 1024.0.
    const struct
    {
        qint64 bytes;
        const char *text;
    } cases[] = {
        {0, "0.0 MiB"},    {524288, "0.5 MiB"},   {300 * mib, "300.0 MiB"},          {gib - 1, "1024.0 MiB"},
        {gib, "1.00 GiB"}, {5 * gib, "5.00 GiB"}, {10 * gib + gib / 4, "10.25 GiB"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(routes::volumeText(c.bytes).toStdString(), c.text) << c.bytes;
}

TEST(SubscriptionCard, VolumeAndTimeLines)
{
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    const qint64 t = now.toSecsSinceEpoch();
    // Zero and unset differ: a total of 0 reads as unlimited and an expire of 0 as no expiry,
    // while unset values read as not announced. Using 8 + 8 of 10 GiB leaves 0.0 MiB, not a
    // negative volume. Time is cut, not rounded: three days less one second gives 2 days.
    const struct
    {
        std::optional<qint64> upload, download, total, expire;
        QString volume, time;
    } cases[] = {
        {2 * gib, 3 * gib, 10 * gib, t + 25 * 3600, "مانده · 5.00 GiB از 10.00 GiB", "1 روز باقی مانده"},
        {0, 0, 0, 0, "حجم نامحدود اعلام شده", "بدون انقضای اعلامی"},
        {{}, {}, {}, {}, "حجم مانده اعلام نشده", "انقضا اعلام نشده"},
        {gib,
         {},
         10 * gib,
         t + 5 * 3600 + 7 * 60 + 59,
         "حجم مانده اعلام نشده",
         "5 ساعت و 7 دقیقه باقی مانده"},
        {0, 0, 300 * mib, t + 59, "مانده · 300.0 MiB از 300.0 MiB", "0 ساعت و 0 دقیقه باقی مانده"},
        {0, 0, 300 * mib, t + 3 * 86400 - 1, "مانده · 300.0 MiB از 300.0 MiB", "2 روز باقی مانده"},
        {8 * gib, 8 * gib, 10 * gib, t - 1, "مانده · 0.0 MiB از 10.00 GiB", "منقضی شده"},
    };
    for (const auto &c : cases) {
        ProxySubscription s;
        s.upload = c.upload;
        s.download = c.download;
        s.total = c.total;
        s.expire = c.expire;
        EXPECT_EQ(routes::subscriptionVolumeLine(s), c.volume);
        EXPECT_EQ(routes::subscriptionTimeLine(s, now), c.time);
    }
}

TEST(SubscriptionCard, FactsNameSentReceivedAndTheDateOnlyWhenKnown)
{
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    ProxySubscription s;
    EXPECT_EQ(routes::subscriptionFacts(s, now).size(), 2);
    s.upload = 300 * mib;
    s.download = gib;
    s.expire = now.toSecsSinceEpoch() + 86400;
    const QStringList facts = routes::subscriptionFacts(s, now);
    ASSERT_EQ(facts.size(), 5);
    EXPECT_EQ(facts[2], "ارسال 300.0 MiB");
    EXPECT_EQ(facts[3], "دریافت 1.00 GiB");
    EXPECT_TRUE(facts[4].startsWith("تاریخ انقضا "));
}

} // namespace

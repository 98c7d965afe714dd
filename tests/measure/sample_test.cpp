/*
 * Checks the figures computed from a list of round-trip times and a count of probes sent, by a
 * table of cases, and that a sample is independent of the list it was made from.
 */
#include "measure/sample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace {
struct StatsCase
{
    const char *name;
    QList<double> rtts;
    qint64 sent;
    std::optional<double> median;
    double spread;
    double loss;
    double score;
};

class SampleStats : public ::testing::TestWithParam<StatsCase>
{
};

TEST_P(SampleStats, MedianSpreadLossAndScore)
{
    const StatsCase &c = GetParam();
    const Sample s(c.rtts, c.sent);
    // The given order is kept in values, while the ascending copy stands apart in sorted.
    EXPECT_EQ(s.values, c.rtts);
    QList<double> ascending = c.rtts;
    std::sort(ascending.begin(), ascending.end());
    EXPECT_EQ(s.sorted, ascending);
    EXPECT_EQ(s.sent, c.sent);
    EXPECT_EQ(s.median(), c.median);
    EXPECT_DOUBLE_EQ(s.spread(), c.spread);
    EXPECT_DOUBLE_EQ(s.loss(), c.loss);
    EXPECT_DOUBLE_EQ(s.score(), c.score);
}

// The scores follow median + 0.3 * spread + 14 * loss percent, with 2500 in place of a missing
// median. For even_count that is 25 + 0.3 * 30 + 14 * 20 = 314.
INSTANTIATE_TEST_SUITE_P(
    Table,
    SampleStats,
    ::testing::Values(StatsCase{"nothing_measured", {}, 0, std::nullopt, 0, 0, 2500},
                      StatsCase{"all_lost", {}, 3, std::nullopt, 0, 100, 3900},
                      StatsCase{"even_count", {30, 10, 20, 40}, 5, 25, 30, 20, 314},
                      StatsCase{"single", {42}, 1, 42, 0, 0, 42},
                      StatsCase{"odd_count", {7.5, 1.25, 3}, 3, 3, 6.25, 0, 3 + 6.25 * 0.3},
                      // 1 lost of 3: 100 / 3 in reals, not integer-divided
                      StatsCase{"loss_is_real", {10, 12}, 3, 11, 2, 100.0 / 3, 11 + 1400.0 / 3 + 0.6}),
    [](const auto &test) { return std::string(test.param.name); });

TEST(Sample, KeepsNoLinkToTheCallersList)
{
    QList<double> rtts{3, 1, 2};
    const Sample s(rtts, 3);
    // QList shares its data until a write; this write must detach and leave the sample alone.
    rtts[0] = 99;
    EXPECT_EQ(s.values, (QList<double>{3, 1, 2}));
    EXPECT_EQ(Sample(), Sample({}, 0));
}
} // namespace

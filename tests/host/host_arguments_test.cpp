/*
 * Runs every typed reader of HostArguments against one sample of each channel kind, so an
 * accidental conversion between kinds shows up as a wrong value. Each table row names the single
 * kind its reader accepts and the fallback for everything else. The fallbacks differ from the
 * samples, so a fallback cannot pass for a value that was read.
 */
#include "host/host_arguments.h"

#include <gtest/gtest.h>

#include <functional>

namespace {
// One value of every kind that crosses the channel.
const ChannelValue samples[] = {
    ChannelValue(),
    ChannelValue(true),
    ChannelValue(qint32(7)),
    ChannelValue(qint64(7)),
    ChannelValue(0.5),
    ChannelValue("text"),
    ChannelValue(QByteArray("\x01\x02", 2)),
    ChannelValue(ChannelValue::List{qint32(1)}),
    ChannelValue{{"k", "v"}},
};

struct ReaderCase
{
    const char *name;
    ChannelValue::Kind accepted;
    ChannelValue fallback; // what the reader gives for any other kind or an absent key
    std::function<ChannelValue(const HostArguments &, const QString &)> read;
};

class Readers : public ::testing::TestWithParam<ReaderCase>
{
};

TEST_P(Readers, AcceptOnlyTheirKind)
{
    const ReaderCase &c = GetParam();
    for (const ChannelValue &sample : samples) {
        const HostArguments arguments(ChannelValue{{"key", sample}});
        // There is no widening: for the integer row, qint32(7) comes back as 7, but qint64(7) and
        // 0.5 both give -9.
        const ChannelValue expected = sample.kind() == c.accepted ? sample : c.fallback;
        EXPECT_EQ(c.read(arguments, "key"), expected) << "value of kind " << channelKindName(sample.kind());
    }
    // The value under "other" is a string, the kind the text reader accepts, so here the missing
    // key alone causes the fallback.
    EXPECT_EQ(c.read(HostArguments(ChannelValue{{"other", samples[5]}}), "key"), c.fallback);
}

TEST_P(Readers, ArgumentsThatAreNotAMapAreAnEmptyMap)
{
    const ReaderCase &c = GetParam();
    for (const ChannelValue &sample : samples) {
        if (sample.isMap())
            continue;
        EXPECT_EQ(c.read(HostArguments(sample), "key"), c.fallback) << channelKindName(sample.kind());
    }
    // A list of pairs is not a map either.
    EXPECT_EQ(c.read(HostArguments(ChannelValue::List{ChannelValue::List{"key", samples[2]}}), "key"),
              c.fallback);
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    Readers,
    ::testing::Values(
        ReaderCase{"text", ChannelValue::Kind::String, "dflt",
                   [](const HostArguments &a, const QString &k) { return ChannelValue(a.text(k, "dflt")); }},
        ReaderCase{"integer", ChannelValue::Kind::Int32, qint32(-9),
                   [](const HostArguments &a, const QString &k) { return ChannelValue(a.integer(k, -9)); }},
        ReaderCase{"real", ChannelValue::Kind::Double, 0.65,
                   [](const HostArguments &a, const QString &k) { return ChannelValue(a.real(k, 0.65)); }},
        ReaderCase{"truth", ChannelValue::Kind::Bool, false,
                   [](const HostArguments &a, const QString &k) { return ChannelValue(a.truth(k)); }},
        ReaderCase{"bytes", ChannelValue::Kind::Bytes, QByteArray(),
                   [](const HostArguments &a, const QString &k) { return ChannelValue(a.bytes(k)); }}),
    [](const auto &test) { return std::string(test.param.name); });

TEST(Readers, KeysAreStringsAndFalseIsReadAsFalse)
{
    // The first key is the number 1, which the lookup of "1" must not find. "on" is needed beside
    // "flag" because truth() also gives false for an absent key.
    const HostArguments arguments(ChannelValue{{qint32(1), "by number"}, {"flag", false}, {"on", true}});
    EXPECT_EQ(arguments.text("1", "none"), "none");
    EXPECT_FALSE(arguments.truth("flag"));
    EXPECT_TRUE(arguments.truth("on"));
}
} // namespace

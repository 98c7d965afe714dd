// Resolver records and the built-in list.
#include "dns/resolver.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {
// Checks which JSON values become a resolver record and that the built-in list obeys the same
// rules. Table rows pair a JSON text with the exact record expected, or with nullopt where the
// value must be refused. The later tests send records through toJson and back through fromJson, so
// the reader also serves as the validity check for the built-in entries.
struct FromJsonCase
{
    const char *name;
    const char *json;
    std::optional<Resolver> expected;
};

class ResolverFromJson : public ::testing::TestWithParam<FromJsonCase>
{
};

TEST_P(ResolverFromJson, AcceptsOnlyValidResolvers)
{
    const FromJsonCase &c = GetParam();
    // parse() throws on malformed text, so each row must be well-formed JSON and differ only in
    // shape or values. Comparing optionals covers both outcomes: nullopt equals only nullopt.
    EXPECT_EQ(Resolver::fromJson(ordered_json::parse(c.json)), c.expected);
}

// The name limit is tested on both sides, 48 characters accepted and 49 refused. One bad address
// refuses the whole record, even beside a valid 1.1.1.1. Duplicates are found after rewriting: the
// long and short spellings of 2606:4700:4700::1111 merge into one entry at the first position, so
// three addresses become two.
INSTANTIATE_TEST_SUITE_P(
    Table,
    ResolverFromJson,
    ::testing::Values(
        FromJsonCase{"plain", R"({"name":"Cloudflare","addresses":["1.1.1.1","1.0.0.1"]})",
                     Resolver{"Cloudflare", {"1.1.1.1", "1.0.0.1"}}},
        FromJsonCase{
            "trimmed_canonical_unique",
            R"({"name":"  x  ","addresses":["2606:4700:4700:0:0:0:0:1111","1.1.1.1","2606:4700:4700::1111"]})",
            Resolver{"x", {"2606:4700:4700::1111", "1.1.1.1"}}},
        FromJsonCase{"name_48",
                     R"({"name":"123456789012345678901234567890123456789012345678","addresses":["1.1.1.1"]})",
                     Resolver{"123456789012345678901234567890123456789012345678", {"1.1.1.1"}}},
        FromJsonCase{
            "name_49",
            R"({"name":"1234567890123456789012345678901234567890123456789","addresses":["1.1.1.1"]})",
            std::nullopt},
        FromJsonCase{"name_blank", R"({"name":"   ","addresses":["1.1.1.1"]})", std::nullopt},
        FromJsonCase{"name_not_text", R"({"name":1,"addresses":["1.1.1.1"]})", std::nullopt},
        FromJsonCase{"no_addresses", R"({"name":"x","addresses":[]})", std::nullopt},
        FromJsonCase{"five_addresses",
                     R"({"name":"x","addresses":["1.1.1.1","1.1.1.2","1.1.1.3","1.1.1.4","1.1.1.5"]})",
                     std::nullopt},
        FromJsonCase{"unusable_address", R"({"name":"x","addresses":["1.1.1.1","255.255.255.255"]})",
                     std::nullopt},
        FromJsonCase{"host_name", R"({"name":"x","addresses":["dns.google"]})", std::nullopt},
        FromJsonCase{"address_not_text", R"({"name":"x","addresses":[16843009]})", std::nullopt},
        FromJsonCase{"addresses_not_list", R"({"name":"x","addresses":"1.1.1.1"})", std::nullopt},
        FromJsonCase{"not_a_map", R"(["x",["1.1.1.1"]])", std::nullopt}),
    [](const auto &test) { return std::string(test.param.name); });

TEST(Resolver, JsonFormEqualityAndHash)
{
    const Resolver r{"Quad9", {"9.9.9.9", "149.112.112.112"}};
    // Compares the exact text, so name must come before addresses and the address order must be
    // kept.
    EXPECT_EQ(r.toJson().dump(), R"({"name":"Quad9","addresses":["9.9.9.9","149.112.112.112"]})");
    EXPECT_EQ(Resolver::fromJson(r.toJson()), r);
    const Resolver reversed{"Quad9", {"149.112.112.112", "9.9.9.9"}};
    EXPECT_NE(r, reversed) << "order matters";
    // Equal records must hash alike, or hashed containers such as QSet would miss them.
    EXPECT_EQ(qHash(r), qHash(Resolver{"Quad9", {"9.9.9.9", "149.112.112.112"}}));
}

TEST(BuiltInResolvers, FortyEightValidDistinctInOrder)
{
    const QList<Resolver> &list = builtInResolvers();
    // Stops the test on a wrong size, before the fixed positions below are indexed.
    ASSERT_EQ(list.size(), 48);
    EXPECT_EQ(list.first(), (Resolver{"Cloudflare", {"1.1.1.1", "1.0.0.1"}}));
    EXPECT_EQ(list[6], (Resolver{"Google Public DNS", {"8.8.8.8", "8.8.4.4"}}));
    EXPECT_EQ(list[33], (Resolver{"Control D Malware", {"76.76.2.1"}}));
    EXPECT_EQ(list.last(), (Resolver{QStringLiteral("شکن"), {"178.22.122.100", "185.51.200.2"}}));
    QSet<QString> sets;
    for (const Resolver &r : list) {
        // Passing each entry through the reader applies its limits on names and addresses to the
        // built-in data.
        const std::optional<Resolver> read = Resolver::fromJson(r.toJson());
        ASSERT_TRUE(read.has_value()) << r.name.toStdString();
        EXPECT_EQ(read->name, r.name);
        // The reader drops duplicates, so an unchanged count shows that no entry repeats an
        // address.
        EXPECT_EQ(read->addresses.size(), r.addresses.size());
        // Sorting a copy makes the comparison ignore order: two entries with the same addresses
        // swapped give one joined string, and the set would end up smaller than 48.
        QStringList sorted = r.addresses;
        sorted.sort();
        sets.insert(sorted.join(','));
    }
    EXPECT_EQ(sets.size(), 48);
}
} // namespace

// Adapter records, rollback records and the Windows scripts with their exit codes.
#include "dns/windows_dns.h"
#include "testsupport/test_support.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {
// One adapter id in its two spellings: braces and capitals as an adapter record carries it, and
// the lower-case form without braces that serves as a key. Expected texts further down repeat the
// first spelling literally, so a change here has to be made there as well.
const QString guidA = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
const QString keyA = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";

// Malformed text makes the parser throw, so a typing error in a table row fails its test instead
// of reaching the reader as some other value. The ordered variant keeps the keys as written, which
// the comparisons of dumped text depend on.
ordered_json parse(const char *text)
{
    return ordered_json::parse(text);
}

// The baseline adapter has a static IPv4 server and an IPv6 address that is not static, since
// static6 keeps its default of false. That mix matters later: an IPv6 rollback for it is an empty
// list, although v6 is not empty.
DnsAdapter adapterA()
{
    DnsAdapter a;
    a.guid = guidA;
    a.index = 12;
    a.name = "Ethernet";
    a.static4 = true;
    a.v4 = {"9.9.9.9"};
    a.v6 = {"fe80::1"};
    return a;
}

// Opened without the text flag, so line endings reach the comparison exactly as stored. A file
// that cannot be opened throws, because an empty text would show up only as a confusing mismatch.
QString golden(const QString &name)
{
    QFile file(QStringLiteral(KESTRIX_SOURCE_DIR) + "/tests/dns/golden/" + name);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("missing golden file " + name.toStdString());
    return QString::fromUtf8(file.readAll());
}

// ---------------------------------------------------------------- adapter key and reading

TEST(AdapterKey, LowerCaseWithoutBraces)
{
    // A record's guid and a finished key must give the same result, so applying the function twice
    // does no harm.
    EXPECT_EQ(adapterKey(guidA), keyA);
    EXPECT_EQ(adapterKey(keyA), keyA);
    EXPECT_TRUE(validAdapterKey(keyA));
    EXPECT_FALSE(validAdapterKey(guidA));
    // A regular expression ending in a dollar sign can also match just before a final line break;
    // this input catches such a check.
    EXPECT_FALSE(validAdapterKey(keyA + "\n"));
    // The last group has 11 digits instead of 12.
    EXPECT_FALSE(validAdapterKey("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f"));
}

// The two refusals differ in cause: format stands for a value of the right JSON type that is not
// acceptable, such as index 0, and type for a member that is missing or has the wrong JSON type,
// such as index "1".
enum class Outcome { ok, format, type };

// The defaults let refused rows stop after the outcome, as the remaining fields are compared only
// for accepted input.
struct ReadCase
{
    const char *name;
    const char *json;
    Outcome outcome;
    QStringList v4 = {};
    QStringList v6 = {};
    bool static4 = false;
    bool static6 = false;
};

class ReadAdapter : public ::testing::TestWithParam<ReadCase>
{
};

TEST_P(ReadAdapter, FollowsTheRules)
{
    const ReadCase &c = GetParam();
    const ordered_json json = parse(c.json);
    // Refused rows must return here. The call below the switch is outside EXPECT_THROW, so for
    // them it would end the test with an unexpected exception.
    switch (c.outcome) {
    case Outcome::format:
        EXPECT_THROW(readAdapter(json), DnsFormatError);
        return;
    case Outcome::type:
        EXPECT_THROW(readAdapter(json), DnsTypeError);
        return;
    case Outcome::ok:
        break;
    }
    const DnsAdapter a = readAdapter(json);
    // The record keeps the braces and capitals of its input; only adapterKey normalises them.
    EXPECT_EQ(a.guid, json["guid"].get<std::string>().c_str()) << "kept as given";
    EXPECT_EQ(a.v4, c.v4);
    EXPECT_EQ(a.v6, c.v6);
    EXPECT_EQ(a.static4, c.static4);
    EXPECT_EQ(a.static6, c.static6);
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    ReadAdapter,
    ::testing::Values(
        ReadCase{
            "full",
            R"({"index":3,"guid":"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}","name":"اترنت","v4":["1.1.1.1","1.0.0.1"],
                    "v6":["2606:4700:4700::1111"],"static4":true,"static6":true})",
            Outcome::ok,
            {"1.1.1.1", "1.0.0.1"},
            {"2606:4700:4700::1111"},
            true,
            true},
        ReadCase{
            "single_text_v4_missing_static6",
            R"({"index":3,"guid":"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9","name":"x","v4":"8.8.8.8","static4":true})",
            Outcome::ok,
            {"8.8.8.8"},
            {},
            true,
            false},
        ReadCase{"non_addresses_dropped",
                 R"({"index":3,"guid":"{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}","name":"x",
                    "v4":["dns.google","1.1.1.1",7,"0.0.0.0","1.1.1.1 "],"v6":"x","static4":"true","static6":1})",
                 Outcome::ok,
                 {"1.1.1.1"},
                 {},
                 false,
                 false},
        ReadCase{"index_zero", R"({"index":0,"guid":"{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}","name":"x"})",
                 Outcome::format},
        ReadCase{"index_too_large",
                 R"({"index":4294967296,"guid":"{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}","name":"x"})",
                 Outcome::format},
        ReadCase{"guid_not_shaped", R"({"index":1,"guid":"{0a1b2c3d-4e5f-6071-8293}","name":"x"})",
                 Outcome::format},
        ReadCase{"guid_with_quote", R"({"index":1,"guid":"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f'","name":"x"})",
                 Outcome::format},
        ReadCase{"index_text", R"({"index":"1","guid":"{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}","name":"x"})",
                 Outcome::type},
        ReadCase{"index_real", R"({"index":1.0,"guid":"{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}","name":"x"})",
                 Outcome::type},
        ReadCase{"name_missing", R"({"index":1,"guid":"{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}"})",
                 Outcome::type},
        ReadCase{"not_an_object", R"([1])", Outcome::type}),
    [](const auto &test) { return std::string(test.param.name); });

// The dump is compared as text, so it fixes the key order as well as the values. Reading it back
// then proves that no field is lost on the way.
TEST(AdapterJson, KeysInOrderAndReadBack)
{
    const DnsAdapter a = adapterA();
    const ordered_json json = adapterJson(a);
    EXPECT_EQ(
        json.dump(),
        R"({"index":12,"guid":"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}","name":"Ethernet","v4":["9.9.9.9"],)"
        R"("v6":["fe80::1"],"static4":true,"static6":false})");
    EXPECT_EQ(readAdapter(json), a);
}

// ---------------------------------------------------------------- commands, matching, backups

TEST(Commands, ListAddressesInOrderQuoted)
{
    // An empty list still produces a command. It is the form that a return to DHCP takes in the
    // plans below, so it must not be skipped as having nothing to do.
    EXPECT_EQ(powerShellDnsLine(6, {}), "Set-Dns 6 @()");
    EXPECT_EQ(powerShellDnsLine(4, {"1.1.1.1", "1.0.0.1"}), "Set-Dns 4 @('1.1.1.1','1.0.0.1')");
    // Filtering drops the other family and text that is no address, and keeps the order of the
    // rest, because the first server is the preferred one.
    EXPECT_EQ(addressesOfFamily({"1.1.1.1", "2606:4700:4700::1111", "x", "::", "1.0.0.1"}, 4),
              QStringList({"1.1.1.1", "1.0.0.1"}));
    EXPECT_EQ(addressesOfFamily({"1.1.1.1", "2606:4700:4700::1111", "x", "::"}, 6),
              QStringList({"2606:4700:4700::1111"}));
}

// The resolver holds both families in one list, whereas the adapter side is split into v4 and v6
// as in a record.
struct MatchCase
{
    const char *name;
    QStringList resolver;
    QStringList v4;
    QStringList v6;
    bool matches;
};

class MatchesDns : public ::testing::TestWithParam<MatchCase>
{
};

// A family is compared only if the resolver has addresses for it, which is why an IPv4-only
// resolver matches despite a foreign IPv6 server. Addresses count by value, so
// 2606:4700:4700::1111 equals its long spelling, but order and number must agree.
TEST_P(MatchesDns, ComparesAddressesInOrder)
{
    const MatchCase &c = GetParam();
    // Only the lists are replaced, so static6 stays false in every row. The row
    // v6_spelling_differs still expects a match, hence the flags have no say in it.
    DnsAdapter a = adapterA();
    a.v4 = c.v4;
    a.v6 = c.v6;
    EXPECT_EQ(matchesDns(a, Resolver{"r", c.resolver}), c.matches);
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    MatchesDns,
    ::testing::Values(
        MatchCase{"order_matters", {"1.1.1.1", "1.0.0.1"}, {"1.0.0.1", "1.1.1.1"}, {}, false},
        MatchCase{
            "v4_only_ignores_v6", {"1.1.1.1", "1.0.0.1"}, {"1.1.1.1", "1.0.0.1"}, {"2001:db8::1"}, true},
        MatchCase{"length_differs", {"1.1.1.1"}, {"1.1.1.1", "1.0.0.1"}, {}, false},
        MatchCase{"v6_spelling_differs", {"2606:4700:4700::1111"}, {}, {"2606:4700:4700:0:0:0:0:1111"}, true},
        MatchCase{"v6_checked_too",
                  {"1.1.1.1", "2606:4700:4700::1111"},
                  {"1.1.1.1"},
                  {"2606:4700:4700::1001"},
                  false},
        MatchCase{"v6_missing", {"2606:4700:4700::1111"}, {"1.1.1.1"}, {}, false}),
    [](const auto &test) { return std::string(test.param.name); });

// A backup is built up family by family. Once a family has been captured, a later capture must not
// overwrite it, or a restore would bring back the program's own setting instead of the user's.
TEST(CaptureDnsBackup, KeepsTheStateFromBeforeTheFirstChange)
{
    DnsAdapter before = adapterA();
    before.v6 = {"2001:db8::53"};
    before.static6 = true;
    // Only IPv4 is captured here, although the adapter has a static IPv6 server too. That server
    // must not turn up in the second backup, because family 6 was not covered yet.
    const DnsBackup first = captureDnsBackup(before, std::nullopt, {4});
    EXPECT_EQ(first.families, QSet<int>({4}));
    EXPECT_EQ(first.adapter.v4, QStringList({"9.9.9.9"}));

    // Each field that the second capture could take from either side now has a different value, so
    // the checks show where it came from.
    DnsAdapter now = before;
    now.name = "Ethernet 2";
    now.index = 14;
    now.v4 = {"1.1.1.1"};
    now.v6 = {"2606:4700:4700::1111"};
    now.static6 = false;
    const DnsBackup second = captureDnsBackup(now, first, {6});
    EXPECT_EQ(second.families, QSet<int>({4, 6}));
    EXPECT_EQ(second.adapter.v4, QStringList({"9.9.9.9"})) << "previous IPv4 state kept";
    EXPECT_TRUE(second.adapter.static4);
    EXPECT_EQ(second.adapter.v6, QStringList({"2606:4700:4700::1111"})) << "current IPv6 state taken";
    EXPECT_FALSE(second.adapter.static6);
    EXPECT_EQ(second.adapter.name, "Ethernet 2");
    EXPECT_EQ(second.adapter.index, 14);
}

// Keys and families are parallel lists: the first set belongs to the first key.
struct BackupsCase
{
    const char *name;
    const char *json;
    QStringList keys;
    QList<QSet<int>> families;
};

class ReadDnsBackups : public ::testing::TestWithParam<BackupsCase>
{
};

TEST_P(ReadDnsBackups, SkipsDamagedEntries)
{
    const BackupsCase &c = GetParam();
    const DnsBackups backups = readDnsBackups(parse(c.json));
    // Keys are compared as a list, so the order of the entries is part of the expectation.
    EXPECT_EQ(backups.keys(), c.keys);
    QList<QSet<int>> families;
    for (const auto &[key, backup] : backups)
        families.append(backup.families);
    EXPECT_EQ(families, c.families);
}

// Both arguments must be string literals, because the entry is joined from adjacent literals at
// compile time. A tail has to bring its own leading comma, and an empty one leaves the entry
// without a families member.
#define ENTRY(guid, tail)                                                                                    \
    R"({"index":2,"guid":")" guid R"(","name":"n","v4":["1.1.1.1"],"static4":true)" tail "}"
// A bare adapter object counts as one backup, and without a families member it covers both 4 and
// 6. In a list, a damaged entry is skipped and its neighbours survive: [5] leaves no known family,
// "4" is not a list, and index "2" is text. The mixed list [4,4.0,"6",6] reads as {4,6}. When two
// entries have the same guid in different spellings, the later one replaces the earlier without
// merging, so the result is {6} and not {4,6}.
INSTANTIATE_TEST_SUITE_P(
    Table,
    ReadDnsBackups,
    ::testing::Values(
        BackupsCase{"bare_adapter_both_families",
                    ENTRY("{AAAAAAAA-0000-0000-0000-000000000001}", ""),
                    {"aaaaaaaa-0000-0000-0000-000000000001"},
                    {{4, 6}}},
        BackupsCase{"bare_adapter_own_families",
                    ENTRY("{AAAAAAAA-0000-0000-0000-000000000001}", R"(,"families":[6])"),
                    {"aaaaaaaa-0000-0000-0000-000000000001"},
                    {{6}}},
        BackupsCase{
            "damaged_entries_skipped",
            "{\"adapters\":[" ENTRY("aaaaaaaa-0000-0000-0000-000000000001", R"(,"families":[5])") "," //
            ENTRY("aaaaaaaa-0000-0000-0000-000000000002", R"(,"families":"4")") ","                   //
            ENTRY("not-a-guid",
                  R"(,"families":[4])") ",7,"
                                        R"({"index":"2","guid":"aaaaaaaa-0000-0000-0000-000000000005"},)" //
            ENTRY("aaaaaaaa-0000-0000-0000-000000000003", R"(,"families":[4,4.0,"6",6])") "]}",
            {"aaaaaaaa-0000-0000-0000-000000000003"},
            {{4, 6}}},
        BackupsCase{
            "later_entry_replaces",
            "{\"adapters\":[" ENTRY("aaaaaaaa-0000-0000-0000-000000000001", R"(,"families":[4])") "," //
            ENTRY("aaaaaaaa-0000-0000-0000-000000000002", R"(,"families":[4])") ","                   //
            ENTRY("{AAAAAAAA-0000-0000-0000-000000000001}", R"(,"families":[6])") "]}",
            {"aaaaaaaa-0000-0000-0000-000000000001", "aaaaaaaa-0000-0000-0000-000000000002"},
            {{6}, {4}}},
        BackupsCase{"not_a_record", "[1,2]", {}, {}}),
    [](const auto &test) { return std::string(test.param.name); });
#undef ENTRY

// The families go in as {6, 4} and must be written as [4,6]. A QSet has no fixed iteration order,
// so the writer has to sort them for the text to be stable.
TEST(DnsBackupsJson, FileShapeReadsBack)
{
    DnsBackups backups;
    backups.insert(keyA, DnsBackup{adapterA(), {6, 4}});
    const ordered_json file = dnsBackupsJson(backups);
    EXPECT_EQ(file.dump(),
              R"({"adapters":[{"index":12,"guid":"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}","name":"Ethernet",)"
              R"("v4":["9.9.9.9"],"v6":["fe80::1"],"static4":true,"static6":false,"families":[4,6]}]})");
    EXPECT_EQ(readDnsBackups(file), backups);
    // An empty collection still writes its list, so the file keeps its shape.
    EXPECT_EQ(dnsBackupsJson(DnsBackups()).dump(), R"({"adapters":[]})");
}

// ---------------------------------------------------------------- change plans

TEST(PlanDnsChange, IPv4ResolverTouchesOnlyIPv4)
{
    // Both families are allowed, but the resolver has IPv4 addresses only, so IPv6 gets neither a
    // change nor a rollback step.
    const DnsChangePlan plan =
        planDnsChange(adapterA(), Resolver{"Cloudflare", {"1.1.1.1", "1.0.0.1"}}, std::nullopt, {4, 6});
    EXPECT_EQ(plan.index, 12);
    EXPECT_EQ(plan.key, keyA);
    EXPECT_EQ(plan.changes, QList<DnsStep>({{4, {"1.1.1.1", "1.0.0.1"}}}));
    // Without a separate rollback record the step comes from the adapter itself, here its static
    // 9.9.9.9.
    EXPECT_EQ(plan.rollbacks, QList<DnsStep>({{4, {"9.9.9.9"}}}));
}

// Without a resolver the plan restores the adapter passed first, so that argument is the backup,
// and the third one supplies the present state to go back to on failure. The backup does list
// fe80::1, but since its static6 is false the step is empty.
TEST(PlanDnsChange, RestoreOfIPv6WithDhcp)
{
    DnsAdapter now = adapterA();
    now.v6 = {"2606:4700:4700::1111"};
    now.static6 = true;
    const DnsChangePlan plan = planDnsChange(adapterA(), std::nullopt, now, {6});
    EXPECT_EQ(plan.changes, QList<DnsStep>({{6, {}}})) << "static6 false in the backup: back to DHCP";
    EXPECT_EQ(plan.rollbacks, QList<DnsStep>({{6, {"2606:4700:4700::1111"}}}));
}

// Plan values end up inside script text, so nothing may enter a plan that has not been checked. A
// bad guid refuses the whole plan, whereas a bad address is dropped and the good ones beside it
// are used.
TEST(PlanDnsChange, OnlyValidatedValues)
{
    DnsAdapter bad = adapterA();
    // The text starts with a well-formed guid, so a check of the beginning alone would accept it.
    bad.guid = "{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}') ; Remove-Item C:\\ #";
    EXPECT_THROW(planDnsChange(bad, std::nullopt, std::nullopt, {4, 6}), DnsFormatError);
    DnsAdapter rollback = adapterA();
    rollback.v4 = {"9.9.9.9'); Remove-Item C:\\ #", "8.8.8.8"};
    const DnsChangePlan plan =
        planDnsChange(adapterA(), Resolver{"r", {"1.1.1.1", "1.1.1.1 ; x"}}, rollback, {4});
    EXPECT_EQ(plan.changes, QList<DnsStep>({{4, {"1.1.1.1"}}}));
    EXPECT_EQ(plan.rollbacks, QList<DnsStep>({{4, {"8.8.8.8"}}}));
}

// ---------------------------------------------------------------- scripts against the golden texts

TEST(WindowsScripts, ListingScript)
{
    // Both listings come from one template and differ only in the filter: false limits the list to
    // adapters that are up, true lists all of them.
    const QString template_ = golden("adapters.ps1");
    QString up = template_, all = template_;
    up.replace("%ADAPTER_FILTER%", " | Where-Object Status -eq Up");
    all.replace("%ADAPTER_FILTER%", "");
    EXPECT_EQ(adapterListingScript(false).toUtf8(), up.toUtf8());
    EXPECT_EQ(adapterListingScript(true).toUtf8(), all.toUtf8());
}

// The last two fields are the exact lines that take the place of the markers in the golden text,
// with line breaks between steps.
struct ScriptCase
{
    const char *name;
    std::optional<Resolver> resolver;
    std::optional<DnsAdapter> rollback;
    QSet<int> families;
    const char *changes;
    const char *rollbacks;
};

class ChangeScript : public ::testing::TestWithParam<ScriptCase>
{
};

TEST_P(ChangeScript, EqualsTheGoldenTextAndWrapsIt)
{
    const ScriptCase &c = GetParam();
    // The script goes through the real planner, so a row also covers the choice of steps and not
    // just their wording. A row without a resolver takes the restore path.
    const QString script = windowsChangeScript(planDnsChange(adapterA(), c.resolver, c.rollback, c.families));
    QString expected = golden("change.ps1");
    expected.replace("@INDEX@", "12").replace("@KEY@", keyA);
    expected.replace("@CHANGES@", c.changes).replace("@ROLLBACKS@", c.rollbacks);
    EXPECT_EQ(script.toUtf8(), expected.toUtf8());

    // The script travels inside the wrapper as base64, whose letters, digits and + / = need no
    // quoting there. The wrapper is therefore compared with just the encoded text filled in.
    const QByteArray encoded = psEncoded(script);
    EXPECT_EQ(elevationWrapper(encoded).toUtf8(),
              golden("elevate.ps1").replace("@ENCODED@", encoded).toUtf8());
}

// The resolver in both_families lists its IPv6 address first, yet the steps come out as 4 and then
// 6. Each rollback step has its own try block, so a failure in one family does not keep the other
// from being rolled back. Its IPv6 rollback is an empty list because the adapter's static6 is
// false.
INSTANTIATE_TEST_SUITE_P(
    Table,
    ChangeScript,
    ::testing::Values(ScriptCase{"ipv4_resolver",
                                 Resolver{"Cloudflare", {"1.1.1.1", "1.0.0.1"}},
                                 std::nullopt,
                                 {4, 6},
                                 "Set-Dns 4 @('1.1.1.1','1.0.0.1')",
                                 "try { Set-Dns 4 @('9.9.9.9') } catch { $recoveryFailed=$true }"},
                      ScriptCase{"both_families",
                                 Resolver{"r", {"2606:4700:4700::1111", "1.1.1.1"}},
                                 std::nullopt,
                                 {4, 6},
                                 "Set-Dns 4 @('1.1.1.1')\nSet-Dns 6 @('2606:4700:4700::1111')",
                                 "try { Set-Dns 4 @('9.9.9.9') } catch { $recoveryFailed=$true }\n"
                                 "try { Set-Dns 6 @() } catch { $recoveryFailed=$true }"},
                      ScriptCase{"restore_ipv6_dhcp",
                                 std::nullopt,
                                 adapterA(),
                                 {6},
                                 "Set-Dns 6 @()",
                                 "try { Set-Dns 6 @() } catch { $recoveryFailed=$true }"}),
    [](const auto &test) { return std::string(test.param.name); });

// PowerShell takes encoded commands as base64 over UTF-16 with the low byte first. "a" is the
// bytes 61 00 and gives YQA=, so no byte order mark goes in front. The last text becomes E9 00 AC
// 20, which shows that characters beyond ASCII keep both bytes.
TEST(PsEncoded, Utf16LittleEndianBase64)
{
    EXPECT_EQ(psEncoded("a"), "YQA=");
    EXPECT_EQ(psEncoded("exit 0"), "ZQB4AGkAdAAgADAA");
    EXPECT_EQ(psEncoded(QString::fromUtf8("é€")), "6QCsIA==");
}

// ---------------------------------------------------------------- running through an injected runner

struct FakeRunner
{
    // Handed out for every call until a test sets another one.
    ScriptResult result;
    QStringList scripts;
    // Parallel to scripts: the entry at the same position is the time limit of that call.
    QList<std::optional<std::chrono::milliseconds>> limits;

    // The returned function holds a pointer to this object, so the fake must outlive it and stay
    // where it is.
    ScriptRunner runner()
    {
        return [this](QString script,
                      std::optional<std::chrono::milliseconds> limit) -> QCoro::Task<ScriptResult> {
            scripts.append(script);
            limits.append(limit);
            // The outer function is no coroutine, so the call is recorded at once, even before the
            // task is awaited. The inner one gets the result as a parameter, which is copied into
            // the coroutine's frame, and so needs no captures to stay alive.
            return [](ScriptResult r) -> QCoro::Task<ScriptResult> { co_return r; }(result);
        };
    }
};

// An empty failure means that the update must finish without throwing.
struct ExitCase
{
    const char *name;
    bool started;
    int code;
    std::optional<DnsFailure> failure;
};

class ExitCodes : public ::testing::TestWithParam<ExitCase>
{
};

TEST_P(ExitCodes, MapToFailures)
{
    const ExitCase &c = GetParam();
    FakeRunner fake;
    fake.result = ScriptResult{c.started, c.code, {}, {}};
    // Stays empty if nothing is thrown, so success and failure rows share the comparison below. An
    // exception of another type is not caught and fails the test.
    std::optional<DnsFailure> failure;
    try {
        runTask(
            updateWindowsDns(fake.runner(), adapterA(), Resolver{"r", {"1.1.1.1"}}, std::nullopt, {4, 6}));
    } catch (const DnsChangeError &e) {
        failure = e.failure;
    }
    EXPECT_EQ(failure, c.failure);
    // The script runs once whatever the exit code is, so a failure is not retried. The assertion
    // also guards the first() calls that follow.
    ASSERT_EQ(fake.scripts.size(), 1);
    EXPECT_EQ(fake.limits.first(), std::nullopt) << "the change has no time limit";
    const QString expected =
        windowsChangeScript(planDnsChange(adapterA(), Resolver{"r", {"1.1.1.1"}}, std::nullopt, {4, 6}));
    EXPECT_EQ(fake.scripts.first(), elevationWrapper(psEncoded(expected)));
}

// Codes 21 to 24 each have a meaning of their own. A program that did not start counts as missing
// permission, and its code of -1 is not looked up. Code 1 stands for any unplanned end: the state
// of the adapter is then unknown, so it maps to uncertain like a failed rollback.
INSTANTIATE_TEST_SUITE_P(Table,
                         ExitCodes,
                         ::testing::Values(ExitCase{"done", true, 0, std::nullopt},
                                           ExitCase{"declined", true, 21, DnsFailure::permission},
                                           ExitCase{"not_started", false, -1, DnsFailure::permission},
                                           ExitCase{"adapter_missing", true, 22, DnsFailure::adapterMissing},
                                           ExitCase{"rolled_back", true, 23, DnsFailure::rolledBack},
                                           ExitCase{"rollback_failed", true, 24, DnsFailure::uncertain},
                                           ExitCase{"unknown", true, 1, DnsFailure::uncertain}),
                         [](const auto &test) { return std::string(test.param.name); });

TEST(ListWindowsAdapters, ReadsTheScriptOutput)
{
    FakeRunner fake;
    // The output has a UTF-8 byte order mark in front, a line break at the end, keys in another
    // order and a single address as plain text instead of a list. All of this must be accepted.
    fake.result = ScriptResult{
        true,
        0,
        "\xEF\xBB\xBF[{\"static6\":false,\"v6\":[],\"name\":\"Wi-Fi\",\"index\":7,\"static4\":true,"
        "\"guid\":\"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}\",\"v4\":\"1.1.1.1\"}]\r\n",
        {}};
    const QList<DnsAdapter> adapters = runTask(listWindowsAdapters(fake.runner(), false));
    ASSERT_EQ(adapters.size(), 1);
    EXPECT_EQ(adapters[0].name, "Wi-Fi");
    EXPECT_EQ(adapters[0].v4, QStringList({"1.1.1.1"}));
    EXPECT_EQ(fake.scripts.first(), adapterListingScript(false));
    // Unlike the change, which runs without a limit, listing is bounded.
    EXPECT_EQ(fake.limits.first(), std::optional(adapterListingLimit));
}

TEST(ListWindowsAdapters, Failures)
{
    FakeRunner fake;
    // The output alone would be a valid empty list, so the exit code has to be checked before the
    // text.
    fake.result = ScriptResult{true, 1, "[]", {}};
    EXPECT_THROW(runTask(listWindowsAdapters(fake.runner(), true)), DnsStateError);
    fake.result = ScriptResult{false, -1, {}, {}};
    EXPECT_THROW(runTask(listWindowsAdapters(fake.runner(), true)), DnsStateError);
    // Output that parses but has the wrong shape is a type error, while the cut-off text after it
    // is a format error.
    fake.result = ScriptResult{true, 0, "{\"index\":1}", {}};
    EXPECT_THROW(runTask(listWindowsAdapters(fake.runner(), true)), DnsTypeError);
    fake.result = ScriptResult{true, 0, "[{", {}};
    EXPECT_THROW(runTask(listWindowsAdapters(fake.runner(), true)), DnsFormatError);
    // The first element is valid and the second has index 0. The listing must not return the good
    // half.
    fake.result =
        ScriptResult{true,
                     0,
                     "[{\"index\":1,\"guid\":\"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}\",\"name\":\"a\"},"
                     "{\"index\":0,\"guid\":\"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}\",\"name\":\"b\"}]",
                     {}};
    EXPECT_THROW(runTask(listWindowsAdapters(fake.runner(), true)), DnsFormatError)
        << "one bad element fails all";
}

// The failures reach the caller in different ways: a nonzero exit code and a failed start are
// reported in the result, but an exceeded time limit is thrown.
TEST(RunProgram, ExitCodeOutputFailedStartAndTimeLimit)
{
    // Both streams get text, so a mix-up or a merge of output and errors would show.
    const ScriptResult r = runTask(runProgram("/bin/sh", {"-c", "printf out; printf err >&2; exit 3"}));
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.output, "out");
    EXPECT_EQ(r.errors, "err");

    const ScriptResult missing = runTask(runProgram("/nonexistent/kestrix-program", {}), 5s);
    EXPECT_FALSE(missing.started);

    // The limit of 200 ms belongs to the program and the 5 s to the test's own wait, so a limit
    // that does not work fails here long before the 20 s sleep is over.
    EXPECT_THROW(runTask(runProgram("/bin/sleep", {"20"}, 200ms), 5s), DnsTimeout);
}
} // namespace

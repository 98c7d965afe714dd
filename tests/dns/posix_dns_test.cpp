// The Linux stand-ins: interface keys, resolver state, and the change script run against a fake
// resolvectl (link state in a temporary folder) through a fake pkexec.
#include "dns/dns_posix.h"
#include "testsupport/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {
// Checks the Linux side of reading and changing DNS servers at two levels. The first tests pass
// literal text and link lists to the key, parser and adapter-list functions and compare the
// returned values. The later ones share a fixture that puts the folder below in front of PATH and
// keeps link state as small files in a temporary folder, so a real shell script runs against fake
// programs. A change is judged twice: by the failure it reports and by what the state file holds
// afterwards.
const QString fakeBin = QStringLiteral(KESTRIX_SOURCE_DIR) + "/tests/dns/fake";

// Wraps the key in braces, the form the adapter lists use for guid. Server lists and static flags
// keep their defaults, so a caller that needs a previous state sets them itself.
DnsAdapter link(int index, const QString &name)
{
    DnsAdapter a;
    a.guid = "{" + linuxAdapterKey(name) + "}";
    a.index = index;
    a.name = name;
    return a;
}

TEST(LinuxAdapterKey, GuidShapedAndSameAsTheScriptDerivation)
{
    for (const QString name : {"eth0", "wlp3s0", "br-4f2a"}) {
        const QString key = linuxAdapterKey(name);
        EXPECT_TRUE(validAdapterKey(key)) << key.toStdString();
        // The name travels as the shell's $0 rather than inside the script text, so it needs no
        // quoting. cut keeps the first 32 of the 64 hex digits that sha256sum prints.
        const ScriptResult shell = runTask(runProgram(
            "/bin/sh", {"-c", "printf 'kestrix-interface:%s' \"$0\" | sha256sum | cut -c1-32", name}));
        // 0x2d is the hyphen: without its group separators the key must equal the 32 digits.
        // trimmed() drops the newline that cut leaves.
        EXPECT_EQ(QString(key).remove(QChar(0x2d)), QString::fromLatin1(shell.output.trimmed()));
    }
    EXPECT_NE(linuxAdapterKey("eth0"), linuxAdapterKey("eth1"));
}

TEST(ResolverState, ParsesResolvectlAndResolvConf)
{
    // Link 3's name contains both a closing parenthesis and a colon, so ending the name at the
    // first of either would misread the line.
    const ResolvedDns dns = parseResolvectlDns("Global: 10.0.0.53\n"
                                               "Link 2 (eth0): 1.1.1.1 2606:4700:4700::1111\n"
                                               "Link 3 (wl)p:x): \n"
                                               "Link 7 (tun0):\n");
    EXPECT_EQ(dns.global, QStringList({"10.0.0.53"}));
    EXPECT_EQ(dns.links.value(2), QStringList({"1.1.1.1", "2606:4700:4700::1111"}));
    // A link without servers still gets an entry. Only contains() can show this, because value()
    // returns an empty list for an absent key too.
    EXPECT_TRUE(dns.links.contains(3));
    EXPECT_TRUE(dns.links.value(7).isEmpty());
    // Indentation and a tab as separator are accepted, while a nameserver line without an address
    // adds nothing.
    EXPECT_EQ(
        parseResolvConf("# comment\nnameserver 10.255.255.53\nsearch x\n  nameserver\t::1\nnameserver\n"),
        QStringList({"10.255.255.53", "::1"}));
}

TEST(LinuxAdapters, OwnServersAreStaticOthersUseTheGlobalOnes)
{
    const QList<LinuxLink> links{{2, "eth0", true}, {3, "wlan0", true}, {4, "eth1", false}};
    ResolvedDns resolved;
    resolved.global = {"10.0.0.53", "fd00::53"};
    // "bogus" must vanish without costing the valid addresses around it, and the rest are split by
    // family into v4 and v6.
    resolved.links.insert(2, {"1.1.1.1", "bogus", "2606:4700:4700::1111"});
    resolved.links.insert(4, {"9.9.9.9"});

    const QList<DnsAdapter> up = linuxAdapters(links, resolved, {}, false);
    ASSERT_EQ(up.size(), 2);
    EXPECT_EQ(up[0].guid, "{" + linuxAdapterKey("eth0") + "}");
    EXPECT_EQ(up[0].v4, QStringList({"1.1.1.1"}));
    EXPECT_EQ(up[0].v6, QStringList({"2606:4700:4700::1111"}));
    EXPECT_TRUE(up[0].static4 && up[0].static6);
    // wlan0 has no entry of its own, so it shows the global servers, and these do not count as
    // static.
    EXPECT_EQ(up[1].v4, QStringList({"10.0.0.53"}));
    EXPECT_EQ(up[1].v6, QStringList({"fd00::53"}));
    EXPECT_FALSE(up[1].static4 || up[1].static6);

    // With the last argument true the unconnected eth1 is listed too, after the others, in the
    // order of the input links.
    const QList<DnsAdapter> all = linuxAdapters(links, resolved, {}, true);
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[2].name, "eth1");
    EXPECT_TRUE(all[2].static4);

    // Without resolved data, eth0 gets the fallback list passed as the third argument and is not
    // static.
    const QList<DnsAdapter> plain = linuxAdapters(links, std::nullopt, {"10.255.255.53"}, false);
    EXPECT_EQ(plain[0].v4, QStringList({"10.255.255.53"}));
    EXPECT_FALSE(plain[0].static4);
}

// A fake systemd-resolved with links 2 (eth0) and 3 (wlan0), reached through PATH.
class FakeResolved : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        previousPath = qgetenv("PATH");
        // The fake folder goes first so its programs win the lookup, and the old PATH stays behind
        // it because scripts still need the ordinary tools.
        qputenv("PATH", fakeBin.toUtf8() + ":" + previousPath);
        qputenv("KESTRIX_FAKE_RESOLVED", folder.path().toUtf8());
        put("links", "2 eth0\n3 wlan0\n");
        put("dns.2", "9.9.9.9 2001:db8::53\n");
    }
    // Environment variables belong to the whole process, so leaving them set would redirect later
    // tests to a folder that is already gone.
    void TearDown() override
    {
        qputenv("PATH", previousPath);
        qunsetenv("KESTRIX_FAKE_RESOLVED");
    }

    // Opening with WriteOnly truncates, so a second put replaces what SetUp wrote under the same
    // name.
    void put(const QString &name, const QByteArray &content)
    {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // A missing file and a blank one both read as an empty string, which lets tests check that a
    // record was never written.
    QString read(const QString &name)
    {
        QFile file(folder.filePath(name));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
    }

    // Runs updateLinuxDns through the fake pkexec (or `elevator`); gives the failure, if any.
    std::optional<DnsFailure> update(DnsAdapter adapter,
                                     std::optional<Resolver> resolver,
                                     std::optional<DnsAdapter> rollback,
                                     QSet<int> families,
                                     QString elevator = fakeBin + "/pkexec")
    {
        ShellRunner run = [elevator](QString script) { return runShell(std::move(script), elevator); };
        try {
            // Only DnsChangeError becomes a return value. Other exceptions, such as
            // DnsFormatError, pass through to the test.
            runTask(updateLinuxDns(run, adapter, resolver, rollback, families));
        } catch (const DnsChangeError &e) {
            return e.failure;
        }
        return std::nullopt;
    }

    // googletest builds a new fixture object for each test, so no state files carry over between
    // table rows.
    QTemporaryDir folder;
    QByteArray previousPath;
};

struct UpdateCase
{
    // Becomes the test's suffix, so it must be unique and use only letters, digits and
    // underscores.
    const char *name;
    QList<std::pair<QString, QByteArray>> setup; // state files written first
    int index;                                   // of the adapter; its key is always eth0's
    std::optional<Resolver> resolver;
    bool restore; // rollback = eth0 as it is now, the backup all DHCP
    QSet<int> families;
    std::optional<DnsFailure> failure;
    QString stateAfter; // dns.2 afterwards
};

// FakeResolved already derives from testing::Test, so the parameter comes from WithParamInterface.
// TestWithParam would bring in a second Test base.
class LinuxUpdate : public FakeResolved, public ::testing::WithParamInterface<UpdateCase>
{
};

TEST_P(LinuxUpdate, ChangesReadsBackAndRollsBack)
{
    const UpdateCase &c = GetParam();
    for (const auto &[name, content] : c.setup)
        put(name, content);
    // The key is eth0's whatever the index. With index 3, which the fake state gives to wlan0, key
    // and index disagree and the change must end as adapterMissing.
    DnsAdapter before = link(c.index, "eth0");
    before.v4 = {"9.9.9.9"};
    before.static4 = true;
    before.v6 = {"2001:db8::53"};
    before.static6 = true;
    std::optional<DnsAdapter> rollback;
    DnsAdapter target = before;
    // For a restore the target is the state to reach, with no servers of its own, while rollback
    // keeps the servers to return to if that fails.
    if (c.restore) {
        rollback = before;
        target.v4 = {};
        target.static4 = false;
        target.v6 = {};
        target.static6 = false;
    }
    EXPECT_EQ(update(target, c.resolver, rollback, c.families), c.failure);
    EXPECT_EQ(read("dns.2"), c.stateAfter);
    // Checked for every row, so even a declined or mismatched change must have got as far as the
    // elevator.
    EXPECT_EQ(read("elevated"), "/bin/sh") << "run once, through the elevator";
}

const Resolver cloudflare{"Cloudflare", {"1.1.1.1", "1.0.0.1"}};
// The IPv6 address is deliberately not in its shortest form. The expected state and the refuse
// file use 2606:4700:4700::1111, so the address must be rewritten before it reaches the fake.
const Resolver mixed{"mixed", {"1.1.1.1", "2606:4700:4700:0::1111"}};

INSTANTIATE_TEST_SUITE_P(
    Table,
    LinuxUpdate,
    ::testing::Values(
        UpdateCase{"ipv4_keeps_ipv6",
                   {},
                   2,
                   cloudflare,
                   false,
                   {4, 6},
                   std::nullopt,
                   "1.1.1.1 1.0.0.1 2001:db8::53"},
        UpdateCase{"both_families_canonical",
                   {},
                   2,
                   mixed,
                   false,
                   {4, 6},
                   std::nullopt,
                   "1.1.1.1 2606:4700:4700::1111"},
        UpdateCase{"restore_ipv4_dhcp", {}, 2, std::nullopt, true, {4}, std::nullopt, "2001:db8::53"},
        UpdateCase{
            "restore_all_dhcp", {{"dns.2", "1.1.1.1\n"}}, 2, std::nullopt, true, {4, 6}, std::nullopt, ""},
        UpdateCase{"declined",
                   {{"deny", ""}},
                   2,
                   cloudflare,
                   false,
                   {4, 6},
                   DnsFailure::permission,
                   "9.9.9.9 2001:db8::53"},
        UpdateCase{"index_names_another_link",
                   {},
                   3,
                   cloudflare,
                   false,
                   {4, 6},
                   DnsFailure::adapterMissing,
                   "9.9.9.9 2001:db8::53"},
        UpdateCase{"index_unknown",
                   {},
                   9,
                   cloudflare,
                   false,
                   {4, 6},
                   DnsFailure::adapterMissing,
                   "9.9.9.9 2001:db8::53"},
        UpdateCase{"refused_then_rolled_back",
                   {{"refuse", "2606:4700:4700::1111"}},
                   2,
                   mixed,
                   false,
                   {4, 6},
                   DnsFailure::rolledBack,
                   "9.9.9.9 2001:db8::53"},
        UpdateCase{"wrong_readback_rolled_back",
                   {{"wrong", "1.1.1.1"}},
                   2,
                   cloudflare,
                   false,
                   {4, 6},
                   DnsFailure::rolledBack,
                   "9.9.9.9 2001:db8::53"},
        UpdateCase{"rollback_refused_too",
                   {{"refuse", ""}},
                   2,
                   cloudflare,
                   false,
                   {4, 6},
                   DnsFailure::uncertain,
                   "9.9.9.9 2001:db8::53"}),
    [](const auto &test) { return std::string(test.param.name); });

TEST_F(FakeResolved, MissingElevatorIsAPermissionFailure)
{
    // No such file is created in the temporary folder, so the elevator cannot start. That is
    // reported just like a declined request.
    EXPECT_EQ(update(link(2, "eth0"), cloudflare, std::nullopt, {4, 6}, folder.filePath("no-pkexec")),
              DnsFailure::permission);
    EXPECT_EQ(read("dns.2"), "9.9.9.9 2001:db8::53");
    EXPECT_EQ(read("calls"), "") << "nothing ran";
}

TEST_F(FakeResolved, InvalidAdapterNeverReachesAScript)
{
    DnsAdapter bad = link(2, "eth0");
    // The index and name are valid, so only the malformed key can cause the rejection. Its quote
    // would end a single-quoted shell string.
    bad.guid = "{x'; rm -rf / #}";
    EXPECT_THROW(update(bad, cloudflare, std::nullopt, {4, 6}), DnsFormatError);
    EXPECT_EQ(read("elevated"), "");
}

TEST_F(FakeResolved, ListsThisMachinesInterfacesWithResolvedServers)
{
    // The interfaces are the real ones of the machine running the test. The fake's links table is
    // built from them so that indexes and names agree.
    const QList<LinuxLink> links = systemLinks();
    QByteArray table;
    for (const LinuxLink &l : links)
        table += QByteArray::number(l.index) + " " + l.name.toUtf8() + "\n";
    put("links", table);
    put("global", "10.0.0.53");
    // first() must not be called on an empty list. Only this link gets its own servers, so entry 0
    // is expected to be static and the rest to show the global 10.0.0.53.
    if (!links.isEmpty())
        put("dns." + QString::number(links.first().index), "1.1.1.1 2606:4700:4700::1111");

    const QList<DnsAdapter> all = runTask(listLinuxAdapters(LinuxDnsSources{}, true));
    ASSERT_EQ(all.size(), links.size());
    for (qsizetype i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].index, links[i].index);
        EXPECT_EQ(all[i].guid, "{" + linuxAdapterKey(links[i].name) + "}");
        EXPECT_EQ(all[i].v4, QStringList({i == 0 ? "1.1.1.1" : "10.0.0.53"}));
        EXPECT_EQ(all[i].static4, i == 0);
    }
    const QList<DnsAdapter> up = runTask(listLinuxAdapters(LinuxDnsSources{}, false));
    qsizetype connected = 0;
    for (const LinuxLink &l : links)
        connected += l.connected;
    EXPECT_EQ(up.size(), connected);
}

TEST_F(FakeResolved, WithoutResolvedTheServersComeFromResolvConf)
{
    put("resolv.conf", "nameserver 192.0.2.53\nnameserver 2001:db8::35\n");
    LinuxDnsSources sources;
    // A path that does not exist makes resolvectl impossible to run, which leads to the
    // resolv.conf named below. Each interface then shows the same servers, none of them static.
    sources.resolvectl = folder.filePath("no-resolvectl");
    sources.resolvConf = folder.filePath("resolv.conf");
    const QList<DnsAdapter> all = runTask(listLinuxAdapters(sources, true));
    ASSERT_EQ(all.size(), systemLinks().size());
    for (const DnsAdapter &a : all) {
        EXPECT_EQ(a.v4, QStringList({"192.0.2.53"}));
        EXPECT_EQ(a.v6, QStringList({"2001:db8::35"}));
        EXPECT_FALSE(a.static4 || a.static6);
    }
}
} // namespace

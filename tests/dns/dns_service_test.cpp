// The DNS service against a fake system: resolver list, apply, restore and backups.
#include "core/workbench.h"
#include "dns/dns_service.h"
#include "testsupport/test_support.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {
const QString guidA = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
const QString guidB = "{11111111-2222-3333-4444-555555555555}";
const Resolver cloudflare{"Cloudflare", {"1.1.1.1", "1.0.0.1"}};
const Resolver google{"Google Public DNS", {"8.8.8.8", "8.8.4.4"}};

// An adapter on automatic settings: it has an IPv4 server, but static4 stays unset, and it has no
// IPv6 server.
DnsAdapter adapter(const QString &guid, int index, const QString &name)
{
    DnsAdapter a;
    a.guid = guid;
    a.index = index;
    a.name = name;
    a.v4 = {"192.168.1.1"}; // from DHCP
    return a;
}

// The machine as the service sees it through its two replaceable operations.
struct FakeSystem
{
    // What the service passed to changeDns. Without a resolver the call is a restore to the state
    // held in adapter, and rollback is the state to return to if a step fails.
    struct Call
    {
        DnsAdapter adapter;
        std::optional<Resolver> resolver;
        std::optional<DnsAdapter> rollback;
        QSet<int> families;
    };

    // The order matters: with no earlier selection the service takes the first, so tests work on
    // "Ethernet" unless they select another.
    QList<DnsAdapter> adapters{adapter(guidA, 12, "Ethernet"), adapter(guidB, 14, "Wi-Fi")};
    // GUIDs that are listed only when disconnected adapters are asked for too.
    QSet<QString> disconnected;
    // When set, the change throws this failure and leaves the adapters as they are.
    std::optional<DnsFailure> failWith;
    bool noEffect = false; // the change "succeeds" but nothing changes
    bool listFails = false;
    QList<Call> calls;
    int listings = 0;

    // Runs at the moment the service asks for the change, before anything is recorded or altered.
    // Tests use it to look at the disk or to dispose.
    std::function<void()> beforeChange;

    // The functions keep a pointer to this object, so it must outlive the service. Fixture
    // declares system before dns for that reason.
    DnsOperations operations()
    {
        DnsOperations o;
        o.listAdapters = [this](bool includeDisconnected) { return list(includeDisconnected); };
        o.changeDns = [this](DnsAdapter a, std::optional<Resolver> r, std::optional<DnsAdapter> rb,
                             QSet<int> f) {
            if (beforeChange)
                beforeChange();
            return change(a, r, rb, f);
        };
        return o;
    }

    QCoro::Task<QList<DnsAdapter>> list(bool includeDisconnected)
    {
        // Makes the service truly suspend, as it would for a call into the system.
        co_await QCoro::sleepFor(1ms);
        // Counted before a possible failure, so failed listings are included.
        ++listings;
        if (listFails)
            throw DnsStateError("Windows adapters unavailable");
        QList<DnsAdapter> result;
        for (const DnsAdapter &a : adapters)
            if (includeDisconnected || !disconnected.contains(a.guid))
                result.append(a);
        co_return result;
    }

    // Everything is taken by value, because the coroutine reads it after a suspension, when the
    // caller's arguments may be gone.
    QCoro::Task<> change(DnsAdapter target,
                         std::optional<Resolver> resolver,
                         std::optional<DnsAdapter> rollback,
                         QSet<int> families)
    {
        co_await QCoro::sleepFor(1ms);
        // Recorded before the failure is thrown, so calls also shows attempts that did not
        // succeed.
        calls.append({target, resolver, rollback, families});
        if (failWith)
            throw DnsChangeError(*failWith);
        if (noEffect)
            co_return;
        for (DnsAdapter &a : adapters) {
            // Matched by the normalised GUID alone. The interface index may differ between a
            // backup and the present list.
            if (adapterKey(a.guid) != adapterKey(target.guid))
                continue;
            for (const int f : families) {
                const QStringList wanted =
                    resolver ? addressesOfFamily(resolver->addresses, f) : savedDns(target, f);
                // A resolver without addresses of this family leaves the family as it was and does
                // not reset it.
                if (resolver && wanted.isEmpty())
                    continue;
                (f == 4 ? a.v4 : a.v6) = wanted.isEmpty() && f == 4 ? QStringList{"192.168.1.1"} : wanted;
                (f == 4 ? a.static4 : a.static6) = !wanted.isEmpty();
            }
        }
    }
};

struct Fixture
{
    // The initialisers follow the order of declaration at the end of the class: the data
    // directory, messenger and fake system exist before bench and dns use them.
    explicit Fixture(bool customerSession = false)
        : bench([&] {
              WorkbenchOptions o;
              o.messenger = &messenger;
              o.customerSession = customerSession;
              return o;
          }()),
          dns(bench, system.operations())
    {
        // Lists the adapters once, so that a test starts with "Ethernet" selected.
        runTask(dns.refreshAdapters());
    }
    ~Fixture() { bench.dispose(); }

    QString path(const QString &name = "dns-rollback.json") const { return data.dataDir() + "/" + name; }
    QByteArray file(const QString &name = "dns-rollback.json") const
    {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Creates the directory first, since the service may not have written anything yet. It returns
    // void because ASSERT_TRUE needs that.
    void putFile(const QByteArray &bytes, const QString &name = "dns-rollback.json")
    {
        QDir().mkpath(data.dataDir());
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // For use only while the file is present and readable, as the result is dereferenced directly.
    DnsBackups onDisk() const { return *readRollbackFile(file()); }

    ScopedDataDir data;
    ChannelMessenger messenger;
    FakeSystem system;
    Workbench bench;
    DnsService dns;
};

// ---------------------------------------------------------------- resolver list

TEST(DnsResolvers, BuiltInsUserCatalogueAndCurrentDns)
{
    Fixture f;
    // Without adapters there is no current DNS to add to the list, which leaves the built-ins
    // alone.
    f.system.adapters.clear();
    runTask(f.dns.refreshAdapters());
    DnsService &c = f.dns;
    EXPECT_EQ(c.resolvers(), builtInResolvers());
    EXPECT_EQ(c.resolvers().size(), 48);

    // The order of addresses does not matter for hiding: this entry has the same set as
    // Cloudflare's and takes its place in the list.
    ASSERT_TRUE(c.addResolver("mine", "1.0.0.1 1.1.1.1")); // Cloudflare's set in another order
    c.takeCatalog(
        ordered_json::parse(R"({"resolvers":[{"name":"catalogue","addresses":["8.8.4.4","8.8.8.8"]},)"
                            R"({"name":"new","addresses":["4.2.2.4"]}]})"));
    QList<Resolver> list = c.resolvers();
    // 48 built-ins, minus Cloudflare's and Google's, which are hidden, plus one saved and two from
    // the catalogue. Saved ones come first, then the catalogue, then the rest.
    ASSERT_EQ(list.size(), 49);
    EXPECT_EQ(list[0].name, "mine");
    EXPECT_EQ(list[1].name, "catalogue");
    EXPECT_EQ(list[2].name, "new");
    EXPECT_EQ(list[3].name, "Cloudflare (IPv6)") << "the user's and the catalogue's hide equal sets";

    DnsAdapter selected = adapter(guidA, 12, "Ethernet");
    // The same set as Cloudflare's, which "mine" already stands for, so no entry for the current
    // DNS is added.
    selected.v4 = {"1.1.1.1", "1.0.0.1"};
    f.system.adapters = {selected};
    runTask(c.refreshAdapters());
    EXPECT_EQ(c.resolvers().size(), 49) << "the current DNS equals Cloudflare's set";

    // Five addresses in all, matching no known resolver. The extra entry goes last.
    f.system.adapters[0].v4 = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};
    f.system.adapters[0].v6 = {"fd00::1", "fd00::2"};
    runTask(c.refreshAdapters());
    list = c.resolvers();
    ASSERT_EQ(list.size(), 50);
    EXPECT_EQ(list.last().name, QStringLiteral("DNS فعلی ویندوز"));
    // Cut to four addresses, IPv4 first, so fd00::2 is left out.
    EXPECT_EQ(list.last().addresses, QStringList({"10.0.0.1", "10.0.0.2", "10.0.0.3", "fd00::1"}));
}

TEST(DnsResolvers, AddResolverRules)
{
    struct Case
    {
        const char *name;
        QString resolverName;
        QString text;
        bool added;
        // Left empty in refused cases, where it is not compared.
        QStringList addresses = {};
    };
    // The rows share one fixture, so the order counts: "same_as_saved" is refused because of the
    // row before it. Duplicates are judged by the ordered list here, so Google's servers in
    // reverse order are accepted. Input may use Persian digits, the Arabic comma, semicolons and
    // Unicode spaces; empty parts and repeated addresses are dropped.
    const Case cases[] = {
        {"same_list_as_google", "g", QStringLiteral("8.8.8.8،8.8.4.4"), false},
        {"other_order", "g2", "8.8.4.4 8.8.8.8", true, {"8.8.4.4", "8.8.8.8"}},
        {"five", "five", "1.2.3.1, 1.2.3.2, 1.2.3.3, 1.2.3.4, 1.2.3.5", false},
        {"long_name", QString(49, 'n'), "1.2.3.4", false},
        {"unusable", "zero", "0.0.0.0", false},
        {"separators_and_digits",
         QStringLiteral("  شخصی  "),
         QStringLiteral("۱.۲.۳.۴;\t2001:db8::1, ,1.2.3.4"),
         true,
         {"1.2.3.4", "2001:db8::1"}},
        {"same_as_saved", "again", "1.2.3.4 2001:db8::1", false},
        {"unicode_spaces",
         "wide",
         QStringLiteral("1.2.3.7\u00a01.2.3.8\u20091.2.3.9\u3000"),
         true,
         {"1.2.3.7", "1.2.3.8", "1.2.3.9"}},
    };
    Fixture f;
    for (const Case &c : cases) {
        // Comparing with the size before each row shows that a refusal leaves the saved list
        // untouched.
        const qsizetype before = f.dns.savedResolvers().size();
        EXPECT_EQ(f.dns.addResolver(c.resolverName, c.text), c.added) << c.name;
        EXPECT_EQ(f.dns.savedResolvers().size(), before + (c.added ? 1 : 0)) << c.name;
        if (c.added) {
            EXPECT_EQ(f.dns.savedResolvers().last().name, c.resolverName.trimmed());
            EXPECT_EQ(f.dns.savedResolvers().last().addresses, c.addresses) << c.name;
        }
    }
}

TEST(DnsResolvers, ThirtyFirstIsRefused)
{
    Fixture f;
    // Thirty distinct addresses, so that the next one is refused for the number and not as a
    // duplicate.
    for (int i = 1; i <= 30; ++i)
        ASSERT_TRUE(f.dns.addResolver(QString("r%1").arg(i), QString("10.1.0.%1").arg(i)));
    EXPECT_FALSE(f.dns.addResolver("r31", "10.1.0.31"));
    EXPECT_EQ(f.dns.savedResolvers().size(), 30);
}

// ---------------------------------------------------------------- apply

struct ApplyCase
{
    const char *name;
    // The failure the fake system throws. Empty lets the change go through.
    std::optional<DnsFailure> failWith;
    bool noEffect;
    std::optional<DnsFailure> reported; // the notice's failure; none: success
    // Whether the new backup of the changed adapter must still be there afterwards.
    bool backupKept;
};

class Apply : public ::testing::TestWithParam<ApplyCase>
{
};

// The backup has to be on disk before the system is touched, so that an interruption cannot lose
// the original DNS. It is taken back only if the outcome shows the adapter still has its old
// settings.
TEST_P(Apply, BackupOnDiskBeforeTheChangeAndWithdrawnOnlyWhenUnchanged)
{
    const ApplyCase &c = GetParam();
    Fixture f;
    // An earlier backup of the other adapter is on disk.
    DnsBackups earlier;
    DnsAdapter wifi = f.system.adapters[1];
    // Differs from the live Wi-Fi adapter, so a backup rebuilt from the present state would be
    // noticed.
    wifi.v4 = {"9.9.9.9"};
    wifi.static4 = true;
    earlier.insert(adapterKey(guidB), DnsBackup{wifi, {4}});
    // Written with the same serialiser the service uses, so withdrawing the new entry must give
    // back exactly these bytes.
    const QByteArray earlierBytes = QByteArray::fromStdString(dnsBackupsJson(earlier).dump());
    f.putFile(earlierBytes);
    runTask(f.dns.loadBackups());
    // Ensures the earlier entry was really loaded. The checks below depend on it being carried
    // along.
    ASSERT_EQ(f.dns.backups(), earlier);
    f.system.failWith = c.failWith;
    f.system.noEffect = c.noEffect;
    bool fileHadBackupDuringChange = false;
    // Reads the file from inside the change, the only moment at which the order of writing and
    // changing can be seen.
    f.system.beforeChange = [&] { fileHadBackupDuringChange = f.onDisk().contains(adapterKey(guidA)); };

    runTask(f.dns.applyTask(cloudflare));

    EXPECT_TRUE(fileHadBackupDuringChange);
    ASSERT_EQ(f.system.calls.size(), 1);
    // Cloudflare's two addresses are both IPv4, so IPv6 must be left out of the call and of the
    // backup.
    EXPECT_EQ(f.system.calls[0].families, QSet<int>({4}));
    EXPECT_FALSE(f.system.calls[0].rollback.has_value());
    const DnsBackups onDisk = f.onDisk();
    EXPECT_EQ(onDisk, f.dns.backups());
    if (c.backupKept) {
        ASSERT_TRUE(onDisk.contains(adapterKey(guidA)));
        const DnsBackup backup = *onDisk.value(adapterKey(guidA));
        // The backup holds the automatic settings from before the change, not the servers being
        // applied.
        EXPECT_EQ(backup.adapter.v4, QStringList({"192.168.1.1"}));
        EXPECT_FALSE(backup.adapter.static4);
        EXPECT_EQ(backup.families, QSet<int>({4}));
        EXPECT_EQ(f.dns.savedAdapters().size(), 2);
    } else {
        EXPECT_EQ(f.file(), earlierBytes) << "the rollback file as it was";
    }
    // The other adapter's backup survives every outcome.
    EXPECT_TRUE(onDisk.contains(adapterKey(guidB)));
    EXPECT_FALSE(f.bench.busy());
    if (c.reported) {
        // Missing permission is something the user can put right, so it is a warning. The other
        // failures are errors.
        EXPECT_EQ(f.bench.noticeKind(), c.reported == DnsFailure::permission ? KestrixNoticeKind::warning
                                                                             : KestrixNoticeKind::error);
        // The adapter still has its DHCP server, which matches no resolver.
        EXPECT_FALSE(f.dns.selectedResolver().has_value());
    } else {
        EXPECT_EQ(f.bench.noticeKind(), KestrixNoticeKind::success);
        EXPECT_EQ(f.bench.message(), QStringLiteral("DNS روی Ethernet اعمال شد."));
        EXPECT_EQ(f.dns.selectedResolver(), cloudflare);
        EXPECT_TRUE(f.dns.selectedAdapter()->static4) << "the adapter list was refreshed";
    }
}

// Permission, missing adapter and a completed rollback leave the old DNS in place, so the new
// backup is withdrawn. After "uncertain" the settings may have changed, so it is kept. In
// "readback_mismatch" the change reports success, but the adapters read afterwards still show the
// old servers, and that is treated as uncertain.
INSTANTIATE_TEST_SUITE_P(
    Outcomes,
    Apply,
    ::testing::Values(ApplyCase{"applied", std::nullopt, false, std::nullopt, true},
                      ApplyCase{"permission", DnsFailure::permission, false, DnsFailure::permission, false},
                      ApplyCase{"adapter_missing", DnsFailure::adapterMissing, false,
                                DnsFailure::adapterMissing, false},
                      ApplyCase{"rolled_back", DnsFailure::rolledBack, false, DnsFailure::rolledBack, false},
                      ApplyCase{"uncertain", DnsFailure::uncertain, false, DnsFailure::uncertain, true},
                      ApplyCase{"readback_mismatch", std::nullopt, true, DnsFailure::uncertain, true}),
    [](const auto &test) { return std::string(test.param.name); });

TEST(ApplyDns, AlreadyActiveWritesNoBackup)
{
    Fixture f;
    f.system.adapters[0].v4 = cloudflare.addresses;
    // The flag is needed as well as the addresses: only servers set by hand count as already
    // applied.
    f.system.adapters[0].static4 = true;
    runTask(f.dns.applyTask(cloudflare));
    EXPECT_TRUE(f.system.calls.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(f.path()));
    EXPECT_EQ(f.bench.message(), QStringLiteral("این DNS روی Ethernet فعال است."));
    EXPECT_EQ(f.bench.noticeKind(), KestrixNoticeKind::success);
    EXPECT_EQ(f.dns.selectedResolver(), cloudflare);
}

TEST(ApplyDns, SameServersFromDhcpAreChanged)
{
    Fixture f;
    // The addresses match but come from DHCP and could change with the next lease, so they are
    // written as static ones and a backup is made.
    f.system.adapters[0].v4 = cloudflare.addresses; // static4 false
    runTask(f.dns.applyTask(cloudflare));
    EXPECT_EQ(f.system.calls.size(), 1);
    EXPECT_TRUE(f.dns.backups().contains(adapterKey(guidA)));
}

TEST(ApplyDns, TwoAppliesKeepTheFirstBackup)
{
    Fixture f;
    runTask(f.dns.applyTask(cloudflare));
    // Adds an IPv6 address, so this second change covers both families.
    runTask(f.dns.applyTask(Resolver{"mixed", {"8.8.8.8", "2001:4860:4860::8888"}}));
    ASSERT_EQ(f.system.calls.size(), 2);
    EXPECT_EQ(f.system.calls[1].families, QSet<int>({4, 6}));
    const DnsBackup backup = *f.dns.backups().value(adapterKey(guidA));
    EXPECT_EQ(backup.adapter.v4, QStringList({"192.168.1.1"})) << "the state from before the first apply";
    EXPECT_FALSE(backup.adapter.static4);
    // The second apply widens the families from {4} to {4, 6} but keeps the IPv4 state first
    // saved. Otherwise a restore would bring back Cloudflare.
    EXPECT_EQ(backup.families, QSet<int>({4, 6}));
    EXPECT_EQ(f.onDisk(), f.dns.backups());
}

TEST(ApplyDns, RefusedWithoutAdapterOrValidResolverOrInACustomerSession)
{
    Fixture f;
    const QList<DnsAdapter> present = f.system.adapters;
    // Refreshing with an empty list clears the selection. The apply that follows must not pick an
    // adapter by itself.
    f.system.adapters.clear();
    runTask(f.dns.refreshAdapters());
    f.system.adapters = present; // plugged in again, but not selected yet
    runTask(f.dns.applyTask(cloudflare));
    EXPECT_EQ(
        f.bench.message(),
        QStringLiteral(
            "کارت شبکه پیدا نشد. اتصال کارت را بررسی و فهرست را تازه‌سازی کن."));

    // Selects an adapter again, so the next refusal can only come from the unusable address.
    runTask(f.dns.refreshAdapters());
    runTask(f.dns.applyTask(Resolver{"bad", {"0.0.0.0"}}));
    EXPECT_EQ(f.bench.message(), QStringLiteral("آدرس‌های DNS معتبر نیستند."));
    EXPECT_EQ(f.bench.noticeKind(), KestrixNoticeKind::error);
    EXPECT_TRUE(f.system.calls.isEmpty());

    // The constructor's refresh already runs in a customer session here. The system must be
    // neither listed nor changed, and no file written.
    Fixture customer(true);
    EXPECT_TRUE(customer.dns.adapters().isEmpty()) << "adapters are not listed in a customer session";
    runTask(customer.dns.applyTask(cloudflare));
    EXPECT_EQ(customer.bench.message(),
              QStringLiteral(
                  "تغییر DNS را از Kestrix نصب‌شده برای مدیر انجام بده."));
    runTask(customer.dns.restoreTask(guidA));
    EXPECT_EQ(
        customer.bench.message(),
        QStringLiteral(
            "بازیابی DNS را از Kestrix نصب‌شده برای مدیر انجام بده."));
    EXPECT_EQ(customer.bench.noticeKind(), KestrixNoticeKind::warning);
    EXPECT_TRUE(customer.system.calls.isEmpty());
    EXPECT_EQ(customer.system.listings, 0);
    EXPECT_FALSE(QFileInfo::exists(customer.path()));
}

TEST(ApplyDns, UnreadableRollbackFileIsMovedAsideNotReplaced)
{
    Fixture f;
    // JSON that breaks off in the middle, so it cannot be parsed.
    f.putFile("{\"adapters\":[{\"index\":3,");
    runTask(f.dns.applyTask(cloudflare));
    // The bytes are kept under another name, so whatever they still hold is not lost when the new
    // file is written.
    EXPECT_EQ(f.file("dns-rollback.json.unreadable"), "{\"adapters\":[{\"index\":3,");
    EXPECT_EQ(f.onDisk().keys(), QStringList({adapterKey(guidA)}));

    // A file whose entries are all damaged is set aside too, beside the earlier copy.
    f.putFile("{\"adapters\":[7]}");
    runTask(f.dns.applyTask(google));
    EXPECT_EQ(f.file("dns-rollback.json.unreadable"), "{\"adapters\":[{\"index\":3,");
    EXPECT_EQ(f.file("dns-rollback.json.unreadable.1"), "{\"adapters\":[7]}");

    // One readable entry beside a damaged one: the file is read and rewritten.
    f.putFile(QByteArray::fromStdString(dnsBackupsJson(f.dns.backups()).dump()).replace("[{", "[7,{"));
    runTask(f.dns.applyTask(cloudflare));
    EXPECT_FALSE(QFileInfo::exists(f.path("dns-rollback.json.unreadable.2")));
}

// ---------------------------------------------------------------- restore and upkeep

TEST(RestoreDns, DisconnectedAdapterIsRestoredAndTheBackupRemoved)
{
    Fixture f;
    runTask(f.dns.applyTask(cloudflare));
    ASSERT_TRUE(f.dns.backups().contains(adapterKey(guidA)));
    // Hidden from the ordinary listing, so the restore has to ask for disconnected adapters as
    // well.
    f.system.disconnected.insert(guidA);
    f.system.adapters[0].index = 21; // a new index after reconnecting elsewhere
    // Drops the call made by the apply, so that calls[0] below is the restore.
    f.system.calls.clear();

    runTask(f.dns.restoreTask(adapterKey(guidA)));

    ASSERT_EQ(f.system.calls.size(), 1);
    const FakeSystem::Call &call = f.system.calls[0];
    EXPECT_FALSE(call.resolver.has_value());
    // The index comes from the present listing, while the DNS settings come from the backup. The
    // index in the backup is out of date by now.
    EXPECT_EQ(call.adapter.index, 21);
    EXPECT_EQ(call.adapter.v4, QStringList({"192.168.1.1"}));
    EXPECT_FALSE(call.adapter.static4);
    ASSERT_TRUE(call.rollback.has_value());
    EXPECT_EQ(call.rollback->v4, cloudflare.addresses) << "a failed step goes back to the present state";
    EXPECT_EQ(call.families, QSet<int>({4}));
    EXPECT_TRUE(f.dns.backups().isEmpty());
    // The file stays with an empty list and is not deleted. The reader accepts that as readable
    // with no entries.
    EXPECT_EQ(f.file(), R"({"adapters":[]})");
    EXPECT_FALSE(f.dns.selectedResolver().has_value());
    EXPECT_EQ(f.bench.message(), QStringLiteral("DNS اولیهٔ Ethernet بازگردانده شد."));
    EXPECT_EQ(f.bench.noticeKind(), KestrixNoticeKind::success);
}

TEST(RestoreDns, NothingWithoutABackupAndKeptWhenItFails)
{
    Fixture f;
    // An adapter without a backup is passed over silently, with no call and no notice.
    runTask(f.dns.restoreTask(guidB));
    EXPECT_TRUE(f.system.calls.isEmpty());
    EXPECT_EQ(f.bench.message(), "");

    runTask(f.dns.applyTask(cloudflare));
    const QByteArray before = f.file();
    // The restore fails with the adapter back in its present state, so the backup is still needed
    // and the file must not change by a byte.
    f.system.failWith = DnsFailure::rolledBack;
    runTask(f.dns.restoreTask(guidA));
    EXPECT_EQ(f.file(), before);
    EXPECT_TRUE(f.dns.backups().contains(adapterKey(guidA)));

    // Gone from the system altogether, so listing the disconnected ones does not find it either.
    f.system.adapters.removeFirst();
    runTask(f.dns.restoreTask(guidA));
    EXPECT_EQ(
        f.bench.message(),
        QStringLiteral(
            "کارت شبکه پیدا نشد. اتصال کارت را بررسی و فهرست را تازه‌سازی کن."));
}

TEST(RefreshAdapters, KeepsTheSelectionAndReportsFailuresUnlessQuiet)
{
    Fixture f;
    // The selection is kept by GUID, and the refreshed entry brings the new server along.
    f.dns.selectAdapter(guidB);
    f.system.adapters[1].v4 = {"10.0.0.9"};
    runTask(f.dns.refreshAdapters());
    EXPECT_EQ(f.dns.selectedAdapter()->guid, guidB);
    EXPECT_EQ(f.dns.selectedAdapter()->v4, QStringList({"10.0.0.9"}));

    f.system.adapters.removeLast();
    runTask(f.dns.refreshAdapters());
    EXPECT_EQ(f.dns.selectedAdapter()->guid, guidA) << "the first when the selected one is gone";

    f.system.listFails = true;
    // The quiet form leaves the notice alone. The same failure without the flag is reported.
    runTask(f.dns.refreshAdapters(true));
    EXPECT_EQ(f.bench.message(), "");
    runTask(f.dns.refreshAdapters());
    EXPECT_EQ(f.bench.message(),
              QStringLiteral("دریافت فهرست کارت‌های شبکه ممکن نبود."));
    EXPECT_EQ(f.dns.adapters().size(), 1) << "the previous list stays";

    f.system.listFails = false;
    // A listing that succeeds but is empty replaces the old list and clears the selection, unlike
    // the failed one before.
    f.system.adapters.clear();
    runTask(f.dns.refreshAdapters());
    EXPECT_FALSE(f.dns.selectedAdapter().has_value());
}

TEST(RollbackFile, ReadAtStartWithDamagedEntriesSkipped)
{
    Fixture f;
    // The second entry has index 0 and is skipped. The first is kept, so one damaged entry does
    // not cost the others.
    f.putFile(R"({"adapters":[{"index":3,"guid":"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}","name":"Ethernet",)"
              R"("v4":["9.9.9.9"],"v6":[],"static4":true,"static6":false,"families":[4]},)"
              R"({"index":0,"guid":"{11111111-2222-3333-4444-555555555555}","name":"bad","families":[4]}]})");
    runTask(f.dns.loadBackups());
    ASSERT_EQ(f.dns.savedAdapters().size(), 1);
    EXPECT_EQ(f.dns.savedAdapters()[0].v4, QStringList({"9.9.9.9"}));

    // Unreadable at start: no backups, and the file stays for the next write to set aside.
    Fixture g;
    // With no readable entry the whole file counts as unreadable, which differs from a file with
    // an empty list.
    g.putFile("{\"adapters\":[7]}");
    runTask(g.dns.loadBackups());
    EXPECT_TRUE(g.dns.backups().isEmpty());
}

TEST(RollbackFile, ReaderTable)
{
    struct Case
    {
        const char *bytes;
        std::optional<int> entries; // none: unreadable
    };
    // An empty list is readable and gives 0 entries, while a list with nothing but damaged entries
    // is unreadable. An object without "adapters" is refused unless it is itself a valid entry,
    // which then counts as one.
    const Case cases[] = {
        {R"({"adapters":[]})", 0},
        {R"({"adapters":[7,"x"]})", std::nullopt},
        {"{}", std::nullopt},
        {"", std::nullopt},
        {"[", std::nullopt},
        {R"({"index":3,"guid":"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}","name":"E","v4":["9.9.9.9"]})", 1},
    };
    for (const Case &c : cases) {
        const std::optional<DnsBackups> read = readRollbackFile(c.bytes);
        // Asserted so that the dereference below happens only when both sides have a value.
        ASSERT_EQ(read.has_value(), c.entries.has_value()) << c.bytes;
        if (read) {
            EXPECT_EQ(read->size(), *c.entries) << c.bytes;
        }
    }
}

// Disposal in the middle of an apply: the backup written before the change stays, and nothing is
// notified afterwards.
TEST(ApplyDns, DisposeDuringTheChangeKeepsTheBackupAndNotifiesNothing)
{
    Fixture f;
    int notified = 0;
    QObject::connect(&f.dns, &DnsService::changed, [&] { ++notified; });
    QObject::connect(&f.bench, &Workbench::changed, [&] { ++notified; });
    // The hook fires after the backup was written and the applying notice given, but before the
    // fake system records or changes anything.
    f.system.beforeChange = [&] { f.bench.dispose(); };
    const int before = notified;
    runTask(f.dns.applyTask(cloudflare));
    // The call is still recorded: disposing does not cancel a change already handed to the system.
    EXPECT_EQ(f.system.calls.size(), 1);
    EXPECT_TRUE(f.onDisk().contains(adapterKey(guidA)));
    EXPECT_EQ(notified - before, 2) << "the runner's start and the applying notice, nothing after";
    const int afterDispose = notified;
    // Lets leftover continuations run, so a late notification would show up in the count.
    spin(20ms);
    EXPECT_EQ(notified, afterDispose);

    // Restore: disposed during the change, the backup stays on disk for the next start.
    Fixture g;
    runTask(g.dns.applyTask(cloudflare));
    // Set only after the apply has finished, so it fires during the restore. A completed restore
    // would have removed the backup. Disposed halfway, the service keeps it.
    g.system.beforeChange = [&] { g.bench.dispose(); };
    runTask(g.dns.restoreTask(guidA));
    EXPECT_TRUE(g.onDisk().contains(adapterKey(guidA)));
}
} // namespace

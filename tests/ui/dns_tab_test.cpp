/*
 * Drives the DNS tab through its rendered items, with fakes for the machine and the measurements
 * behind the service. DnsTab hands the service FakeMachine's operations and a measurement that
 * gives fixed samples at once, except for the resolver named in held, which waits on gate. Tests
 * type and click by object name, spin the event loop until the effect shows, then compare the
 * cards with the adapters in FakeMachine. Tests that change the machine wait for busy() to fall
 * before they read it.
 */
#include "ui/tab_screens.h"

#include "dns/dns_service.h"

#include <QCoroSignal>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(KestrixPlugin)

namespace {
// Holds a measurement until opened.
class Gate : public QObject
{
    Q_OBJECT
public:
    // Wakes only a coroutine that is already waiting: the signal is not remembered, so opening the
    // gate before the measurement has started would leave that one waiting.
    void open() { Q_EMIT opened(); }
Q_SIGNALS:
    void opened();
};

DnsAdapter ethernet()
{
    DnsAdapter a;
    a.guid = QStringLiteral("{6A1F0C3E-0000-4000-8000-00000000000A}");
    a.index = 12;
    a.name = QStringLiteral("Ethernet");
    a.v4 = {QStringLiteral("10.0.0.53")};
    return a;
}

// The machine's adapters: a listing gives them, a change sets or restores the addresses.
struct FakeMachine
{
    QList<DnsAdapter> adapters{ethernet()};

    // The operations keep a pointer to this object, so it must stay at its address while they are
    // in use. Each listing sees the adapters as a test last set them.
    DnsOperations operations()
    {
        DnsOperations o;
        // A copy: GCC 12 moves a member named in co_return.
        o.listAdapters = [this](bool) -> QCoro::Task<QList<DnsAdapter>> {
            co_return QList<DnsAdapter>(adapters);
        };
        o.changeDns = [this](DnsAdapter target, std::optional<Resolver> resolver, std::optional<DnsAdapter>,
                             QSet<int>) -> QCoro::Task<> {
            for (DnsAdapter &a : adapters)
                if (a.guid == target.guid) {
                    a.v4 = resolver ? resolver->addresses : target.v4;
                    a.static4 = resolver.has_value() || target.static4;
                }
            // This keyword is what makes the lambda a coroutine, as nothing in it is awaited.
            co_return;
        };
        return o;
    }
};
} // namespace

class DnsTab : public TabScreens
{
protected:
    void SetUp() override
    {
        TabScreens::SetUp();
        dns()->setOperations(machine.operations());
        dns()->setMeasure([this](Resolver resolver) -> QCoro::Task<Sample> {
            if (resolver.name == held) {
                co_await qCoro(&gate, &Gate::opened);
                // Three answers to three probes at 4 to 6, against two of three at 40 and 42 for
                // the others, make the held resolver the best.
                co_return Sample({4, 5, 6}, 3);
            }
            co_return Sample({40, 42}, 3);
        });
        runTask(dns()->refreshAdapters(true));
        openTab(1);
        ASSERT_TRUE(spinUntil([&] { return shown("dnsTab") != nullptr; }));
    }

    DnsService *dns() { return controller->dns(); }

    // Reads the cards in display order, counting up until an index has no item, so a search
    // without a match gives an empty list.
    QStringList cardNames()
    {
        QStringList names;
        for (int i = 0;; ++i) {
            QQuickItem *card = item(QStringLiteral("dnsCard%1").arg(i));
            if (!card)
                return names;
            names.append(textOf(findItem(card, QStringLiteral("dnsCardName"))));
        }
    }

    void search(const QString &text)
    {
        typeInto(QStringLiteral("dnsFilter"), text);
        spinUntil([&] { return textOf(item("dnsFilterInput")) == text; });
    }

    FakeMachine machine;
    Gate gate;
    // Compared when a measurement starts, so a test sets it before clicking compare.
    QString held;
};

TEST_F(DnsTab, SearchByAddressOrByNameInAnyCase)
{
    const struct
    {
        QString query;
        QStringList names;
    } cases[] = {
        {"1.1", {"Cloudflare", "Cloudflare Security", "Cloudflare Family", "ByteDance Public DNS"}},
        {"dns.s", {"DNS.SB", "DNS.SB (IPv6)"}},
        {"  YANDEX SAFE ", {"Yandex Safe", "Yandex Safe (IPv6)"}},
        {"10.0.0.53", {"DNS فعلی ویندوز"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        search(c.query);
        EXPECT_EQ(cardNames(), c.names);
        EXPECT_EQ(textOf(item("dnsCount")),
                  QString::number(c.names.size()) +
                      " گزینه · آزمون با پرس‌وجوی واقعی DNS");
        EXPECT_EQ(shown("dnsNothingFound"), nullptr);
    }

    search("no such resolver");
    EXPECT_TRUE(cardNames().isEmpty());
    EXPECT_EQ(textOf(item("dnsCount")), "0 گزینه · آزمون با پرس‌وجوی واقعی DNS");
    EXPECT_NE(shown("dnsNothingFound"), nullptr);

    // The search outlives a visit to another tab.
    search("quad9 ecs");
    openTab(2);
    // Once the tab's item is gone, the text can only come back from outside it, not from a field
    // that was merely hidden.
    ASSERT_TRUE(spinUntil([&] { return item("dnsTab") == nullptr; }));
    openTab(1);
    ASSERT_TRUE(spinUntil([&] { return shown("dnsTab") != nullptr; }));
    EXPECT_EQ(cardNames(), (QStringList{"Quad9 ECS", "Quad9 ECS (IPv6)"}));
}

TEST_F(DnsTab, ProgressEndsWithTheLastResultAndTheBestComesFirst)
{
    // Third in the plain search for 1.1, so its move to the front below comes from its result.
    held = QStringLiteral("Cloudflare Family");
    search("1.1");
    click("dnsCompareButton");
    // Every measurement but the held one has ended here, so the comparison stands still at total -
    // 1 and the busy state can be checked without a race.
    ASSERT_TRUE(spinUntil([&] { return dns()->compareDone() == dns()->compareTotal() - 1; }));
    const int total = dns()->compareTotal();
    ASSERT_NE(shown("dnsProgress"), nullptr);
    EXPECT_EQ(textOf(item("dnsProgressText")),
              QStringLiteral("سنجش DNS · %1 از %2").arg(total - 1).arg(total));
    EXPECT_FALSE(item("dnsCompareButton")->isEnabled());
    EXPECT_TRUE(item("dnsFilterInput")->isEnabled());

    gate.open();
    ASSERT_TRUE(spinUntil([&] { return !controller->workbench()->busy(); }));
    EXPECT_EQ(shown("dnsProgress"), nullptr);
    // The held resolver answered fastest: recommended and moved to the front of what is shown.
    EXPECT_EQ(cardNames(), (QStringList{"Cloudflare Family", "Cloudflare", "Cloudflare Security",
                                        "ByteDance Public DNS"}));
    EXPECT_TRUE(item("dnsCard0")->property("highlighted").toBool());
    EXPECT_FALSE(item("dnsCard1")->property("highlighted").toBool());
    screenshots("dns-tab");
}

TEST_F(DnsTab, ApplyNeedsAnAdapterAndARestoreIsOfferedAfterAChange)
{
    search("cloudflare");
    ASSERT_EQ(cardNames().size(), 6);

    // With no adapter there is nothing to apply to: the box falls back to its placeholder, Persian
    // for network card, and all six buttons are off.
    machine.adapters.clear();
    runTask(dns()->refreshAdapters(false));
    EXPECT_TRUE(
        spinUntil([&] { return item("dnsAdapterBox")->property("displayText").toString() == "کارت شبکه"; }));
    for (int i = 0; i < 6; ++i)
        EXPECT_FALSE(item(QStringLiteral("dnsApply%1").arg(i))->isEnabled()) << i;
    EXPECT_EQ(shown("dnsRestoreButton"), nullptr);

    machine.adapters = {ethernet()};
    runTask(dns()->refreshAdapters(false));
    ASSERT_TRUE(spinUntil([&] { return item("dnsApply0")->isEnabled(); }));
    EXPECT_EQ(withoutMarks(item("dnsAdapterBox")->property("displayText").toString()), "Ethernet");

    click("dnsApply0");
    ASSERT_TRUE(spinUntil([&] { return shown("dnsRestoreButton") != nullptr; }));
    ASSERT_TRUE(spinUntil([&] { return !controller->workbench()->busy(); }));
    EXPECT_EQ(machine.adapters[0].v4, (QStringList{"1.1.1.1", "1.0.0.1"}));
    EXPECT_TRUE(spinUntil([&] { return findItem(item("dnsCard0"), "dnsCardActive")->isVisible(); }));
    EXPECT_FALSE(findItem(item("dnsCard1"), "dnsCardActive")->isVisible());

    click("dnsRestoreButton");
    QQuickItem *entry = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (entry = shown("dnsRestoreEntry0")); }));
    EXPECT_EQ(textOf(entry), "بازگردانی Ethernet");
    click("dnsRestoreEntry0");
    ASSERT_TRUE(spinUntil([&] { return shown("dnsRestoreButton") == nullptr; }));
    ASSERT_TRUE(spinUntil([&] { return !controller->workbench()->busy(); }));
    EXPECT_EQ(machine.adapters[0].v4, QStringList{"10.0.0.53"});
}

TEST_F(DnsTab, AddingAResolverThatRepeatsAListIsRefused)
{
    click("dnsAddButton");
    ASSERT_NE(settled("addDnsDialogField1Input"), nullptr);
    typeInto("addDnsDialogField0", "Mine");
    typeInto("addDnsDialogField1", "8.8.8.8، 8.8.4.4");
    click("addDnsDialogConfirm");
    ASSERT_TRUE(spinUntil([&] { return !controller->workbench()->message().isEmpty(); }));
    EXPECT_EQ(controller->workbench()->message(), "نام و حداکثر چهار IP معتبر و غیرتکراری وارد کن.");

    ASSERT_TRUE(spinUntil([&] { return shown("addDnsDialogField1Input") == nullptr; }));
    click("dnsAddButton");
    ASSERT_NE(settled("addDnsDialogField1Input"), nullptr);
    typeInto("addDnsDialogField0", "Mine");
    // The same two addresses in the other order are accepted, so a repeat means the same list in
    // the same order.
    typeInto("addDnsDialogField1", "8.8.4.4 8.8.8.8");
    click("addDnsDialogConfirm");
    search("mine");
    EXPECT_EQ(cardNames(), QStringList{"Mine"});
}

TEST_F(DnsTab, ChoosingAnAdapterInTheListSelectsIt)
{
    DnsAdapter wifi = ethernet();
    // FakeMachine matches by guid, so the copy needs its own, or one change would hit both
    // adapters.
    wifi.guid = QStringLiteral("{6A1F0C3E-0000-4000-8000-00000000000B}");
    wifi.index = 14;
    wifi.name = QStringLiteral("Wi-Fi");
    machine.adapters.append(wifi);
    runTask(dns()->refreshAdapters(false));
    ASSERT_EQ(dns()->adapters().size(), 2);
    ASSERT_EQ(dns()->selectedAdapter()->name, "Ethernet");

    click("dnsAdapterBox");
    QQuickItem *entry = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        // The entry must be fully shown, or the click could land while the list is still opening.
        entry = shownWithText(window->contentItem(), "Wi-Fi");
        return entry && fullyShown(entry);
    }));
    click(entry);
    ASSERT_TRUE(
        spinUntil([&] { return dns()->selectedAdapter() && dns()->selectedAdapter()->name == "Wi-Fi"; }));
    EXPECT_EQ(withoutMarks(item("dnsAdapterBox")->property("displayText").toString()), "Wi-Fi");
    // The applied-resolver check follows the chosen adapter.
    click("dnsApply0");
    ASSERT_TRUE(spinUntil([&] { return !controller->workbench()->busy() && machine.adapters[1].static4; }));
    EXPECT_FALSE(machine.adapters[0].static4);
}

// The copy run by a customer changes nothing on the machine.
class CustomerDnsTab : public DnsTab
{
protected:
    void SetUp() override
    {
        // Set before the base SetUp so that everything created there sees it, and removed after
        // the base TearDown so that later tests in this process do not inherit it.
        qputenv("FERROWIN_CUSTOMER_SESSION", "1");
        DnsTab::SetUp();
    }
    void TearDown() override
    {
        DnsTab::TearDown();
        qunsetenv("FERROWIN_CUSTOMER_SESSION");
    }
};

TEST_F(CustomerDnsTab, OffersNoAdapterAndNoApply)
{
    ASSERT_TRUE(controller->workbench()->customerSession());
    ASSERT_NE(shown("dnsCard0"), nullptr);
    // The fake machine still has Ethernet, yet the box shows its placeholder, and the apply button
    // is absent rather than disabled.
    EXPECT_EQ(item("dnsAdapterBox")->property("displayText").toString(), "کارت شبکه");
    EXPECT_EQ(shown("dnsApply0"), nullptr);
    EXPECT_FALSE(item("dnsRefreshAdapters")->isEnabled());
    EXPECT_TRUE(item("dnsAddButton")->isEnabled());
}

#include "dns_tab_test.moc"

/*
 * Walks the routes tab through a user's steps on a real window: choosing a destination, comparing,
 * starting and removing routes, and importing links, files and subscriptions. The base fixture
 * signs in, opens the tab and keeps `screen`, the tab's RoutesScreen, which has to be read again
 * whenever the tab is made anew. Its helpers find shown items, scroll them into view and save
 * screenshots; the derived fixture adds a lab with a server and real routes. The tests act through
 * items or the controller, wait with spinUntil, and compare the texts on screen with the state of
 * the services.
 */
#include "app/kestrix_controller.h"
#include "fixtures/route_lab.h"
#include "host/fake_native.h"
#include "host/host_channel.h"
#include "routes/route_store.h"
#include "testsupport/https_server.h"
#include "testsupport/test_support.h"
#include "ui/profile_import.h"
#include "ui/routes_screen.h"
#include "ui/screen_fixture.h"
#include "ui/screen_setup.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSslCertificate>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(KestrixPlugin)

namespace {

QString text(const QQuickItem *item)
{
    return readText(item);
}

// The workspace on a real window, signed in, with the routes tab selected.
class RoutesTab : public KestrixWindow
{
protected:
    void SetUp() override
    {
        // The base goes first: signIn and the clicks below need the window and the controller it
        // sets up.
        KestrixWindow::SetUp();
        signIn();
        // The workspace may still be fading in and laid out: the entry is pressed until the tab is there.
        for (int attempt = 0; attempt < 20 && !item("routesTab"); ++attempt) {
            QQuickItem *entry = settled("navEntry3");
            if (entry)
                click(entry);
            // A timeout only leads to the next attempt; the assertion after the loop decides
            // whether the tab came.
            spinUntil([&] { return item("routesTab") != nullptr; }, std::chrono::milliseconds(500));
        }
        // A fatal failure in SetUp keeps the test body from running, so the tests can use `screen`
        // without checking it for null.
        ASSERT_NE(item("routesTab"), nullptr);
        screen = item("routesTab")->property("screen").value<RoutesScreen *>();
        ASSERT_NE(screen, nullptr);
    }

    // Popups live on the window's overlay, which is part of the content item's tree too.
    QQuickItem *visibleItem(const QString &name) const
    {
        // An item can exist while it is hidden, so finding the name proves little. Null here means
        // either absent or not shown.
        QQuickItem *found = item(name);
        return isShown(found) ? found : nullptr;
    }

    // Adds the links, one on each line, through the service without the import dialog. It expects
    // at least one to be new, so links that are all stored already fail the test.
    void addRoutes(const QString &links)
    {
        EXPECT_GT(runTask(controller->routes()->addProxy(parseProfiles(links))), 0);
    }

    // With `end`, the tab is scrolled to its end first.
    void shot(const QString &file, int width, bool end = false)
    {
        window->resize(width, 865);
        // A resize takes effect later, and the scroll range below depends on the new width, so the
        // content has to follow first.
        spinUntil([&] { return window->contentItem()->width() == width; });
        QQuickItem *content = item("tabContent");
        // The end is the content height less the visible height: 1500 in a view of 800 gives 700.
        // Content shorter than the view gives 0, not a negative position.
        content->setProperty(
            "contentY",
            end ? std::max(0.0, content->property("contentHeight").toReal() - content->height()) : 0.0);
        nextFrame();
        window->grabWindow().save(QStringLiteral(KESTRIX_SCREENSHOT_DIR "/") + file);
    }

    // Scrolls the tab so that `target` is on screen.
    void reveal(QQuickItem *target)
    {
        nextFrame(); // the layouts settle when a frame is drawn
        QQuickItem *content = item("tabContent");
        auto *inner = content->property("contentItem").value<QQuickItem *>();
        // Measured against the scrolled content and not the window, so the result does not depend
        // on the present scroll position.
        const qreal top = target->mapToItem(inner, QPointF(0, 0)).y();
        const qreal end = std::max(0.0, content->property("contentHeight").toReal() - content->height());
        // Leaves 100 px above the target where there is room. With a range of 0 to 700, a target
        // at 950 gives 700 and one at 60 gives 0. std::clamp needs its upper bound not to be below
        // the lower one, which the max above ensures.
        content->setProperty("contentY", std::clamp(top - 100, 0.0, end));
        // Another frame puts the items in their new places before a caller clicks one.
        nextFrame();
    }

    // Opens the import dialog and gives its state.
    ProfileImport *openImport()
    {
        // The notice banner may still be sliding the tab down: click once the button stands still.
        QQuickItem *button = item("importButton");
        // A position the button is not expected to have, so the first round finds no match and two
        // positions a frame apart get compared.
        QPointF last(-1, -1);
        spinUntil([&] {
            const QPointF now = button->mapToScene(QPointF(0, 0));
            const bool still = now == last;
            last = now;
            nextFrame();
            return still;
        });
        click(button);
        QQuickItem *submit = nullptr;
        spinUntil([&] { return (submit = visibleItem("importSubmit")) != nullptr; });
        // The dialog is held by a loader. If none has been made the result is null, so callers
        // assert on it before use.
        QObject *dialog = item("importLoader")->property("item").value<QObject *>();
        return dialog ? dialog->property("model").value<ProfileImport *>() : nullptr;
    }

    QString notice() const { return controller->workbench()->message(); }

    // A null card, or one without a result, counts as not measured: the missing map entry reads as
    // false.
    static bool measured(QQuickItem *card)
    {
        return card && card->property("result").toMap().value("measured").toBool();
    }

    // To the dashboard and back through its routes button; the routes tab is made anew.
    void leaveAndComeBack()
    {
        // The pointer turns null when the old tab is destroyed. Waiting for that keeps the later
        // lookup by name from finding the old tab again.
        const QPointer<QQuickItem> before = item("routesTab");
        click(item("navEntry0"));
        ASSERT_TRUE(spinUntil([&] { return before.isNull() && isShown(item("routesButton")); }));
        click(item("routesButton"));
        ASSERT_TRUE(spinUntil([&] { return fullyShown(item("routesTab")); }));
        // The earlier pointer belonged to the tab that is gone, so it must be replaced before a
        // test uses it.
        screen = item("routesTab")->property("screen").value<RoutesScreen *>();
        ASSERT_NE(screen, nullptr);
        nextFrame();
    }

    // Not owned here, and good only for the tab it was read from; SetUp and leaveAndComeBack set
    // it.
    RoutesScreen *screen = nullptr;
};

// The routes tab beside the route lab, whose HTTPS server stands in for the service: route attempts
// make their round trip there.
class RoutesTabWithLab : public RoutesTab
{
protected:
    void prepare() override
    {
        // The address and the certificate authority come from the same lab, so the program's HTTPS
        // connection is checked against the authority that goes with that server.
        qputenv("KESTRIX_SERVICE", QString("127.0.0.1:%1").arg(lab.reference().port).toUtf8());
        qputenv("KESTRIX_SERVICE_CA", lab.reference().caFile.toUtf8());
    }
    void TearDown() override
    {
        RoutesTab::TearDown();
        // The variables belong to the whole process. Left in place, they would point later tests
        // at a server that ends with this fixture.
        qunsetenv("KESTRIX_SERVICE");
        qunsetenv("KESTRIX_SERVICE_CA");
    }

    // As a member it exists before SetUp begins, so prepare can read its port, and it is destroyed
    // only after TearDown.
    RouteLab lab;
};

TEST_F(RoutesTabWithLab, UdpDisablesAutomaticConnectAndAnotherTargetHidesTheResults)
{
    native.watchAnswer = true; // engines join the host's job
    addRoutes(lab.vmessLink("Frankfurt 🇩🇪") + "\n" + lab.trojanLink("Amsterdam"));
    // These two pointers serve only until leaveAndComeBack makes the tab anew; after that the
    // buttons are looked up by name.
    QQuickItem *compare = item("compareButton");
    QQuickItem *automatic = item("autoConnectButton");
    // No engine: nothing can be compared or started.
    controller->settings()->setEngine("");
    // Clearing the setting alone could leave the default engine in effect, so both are cleared and
    // the effective engine is checked to be empty.
    controller->routes()->setDefaultEngine(std::nullopt);
    ASSERT_TRUE(controller->routes()->effectiveEngine().isEmpty());
    EXPECT_FALSE(compare->isEnabled());
    EXPECT_FALSE(automatic->isEnabled());
    EXPECT_FALSE(item("proxyCard0")->property("canAct").toBool());
    controller->settings()->setEngine(RouteLab::enginePath());
    ASSERT_TRUE(spinUntil([&] { return compare->isEnabled(); }));
    EXPECT_TRUE(automatic->isEnabled());

    click(item("customTargetButton"));
    QQuickItem *hostField = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (hostField = visibleItem("targetDialogField0Input")) != nullptr; }));
    // The blanks around the host must not reach the target: the chip below shows the bare address.
    hostField->setProperty("text", " 127.0.0.1 ");
    visibleItem("targetDialogField1Input")->setProperty("text", QString::number(lab.gamePort()));
    click(visibleItem("targetDialogConfirm"));
    ASSERT_TRUE(spinUntil([&] { return screen->target().has_value(); }));
    // The dialog has to be gone before the next click, which is meant for a button beneath it.
    ASSERT_TRUE(spinUntil([&] { return visibleItem("targetDialogConfirm") == nullptr; }));
    EXPECT_EQ(text(item("targetChipText")), QString("TCP · 127.0.0.1:%1").arg(lab.gamePort()));
    click(compare);
    // Waits for the start before waiting for the end: a wait for idle alone could succeed before
    // the comparison has begun.
    ASSERT_TRUE(spinUntil([&] { return controller->workbench()->busy(); }));
    ASSERT_TRUE(spinUntil([&] { return !controller->workbench()->busy(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(isShown(item("directMetrics"))) << notice().toStdString();
    // The direct attempt is kept apart from the routes: two routes give two proxy results, and the
    // direct result holds its own three replies.
    EXPECT_EQ(controller->routes()->proxyResults().size(), 2);
    ASSERT_TRUE(controller->routes()->directResult());
    EXPECT_EQ(controller->routes()->directResult()->replies(), 3);
    for (const int width : {919, 1260}) {
        shot(QString("routes-%1-cards.png").arg(width), width, true);
        shot(QString("routes-%1.png").arg(width), width);
        // 877 px of tab: two columns; 1057 px: three.
        QQuickItem *grid = item("cardGrid0");
        // The grid changes from two to three columns at 940 px of its own width, not of the
        // window's; the next check ties both window widths to the expected count.
        const int columns = grid->width() >= 940 ? 3 : 2;
        EXPECT_EQ(columns, width == 919 ? 2 : 3);
        for (const char *name : {"proxyCard0", "proxyCard1"}) {
            // The columns share what is left after the 12 px gaps: a grid of 984 px with three
            // columns gives (984 - 24) / 3 = 320 for each card.
            EXPECT_DOUBLE_EQ(item(name)->width(), (grid->width() - 12 * (columns - 1)) / columns);
            EXPECT_GT(item(name)->height(), 100);
        }
        EXPECT_DOUBLE_EQ(item("proxyCard0")->y(), item("proxyCard1")->y());
        EXPECT_GT(item("proxyCard0")->x(), item("proxyCard1")->x()); // the first at the right
    }

    // Changes only the transport. Host and port stay, but the target is now a different one, so
    // the results measured for TCP no longer apply to it.
    click(item("transportChoicePart1"));
    EXPECT_TRUE(screen->udp());
    EXPECT_EQ(text(item("targetChipText")), QString("UDP · 127.0.0.1:%1").arg(lab.gamePort()));
    EXPECT_FALSE(automatic->isEnabled());
    // Only the automatic choice is closed to UDP: comparing, and acting on a single card, stay
    // possible.
    EXPECT_TRUE(compare->isEnabled());
    EXPECT_FALSE(isShown(item("directMetrics")));
    EXPECT_TRUE(text(item("targetExplanation")).startsWith("برای UDP"));
    EXPECT_FALSE(measured(item("proxyCard0")));
    EXPECT_TRUE(item("proxyCard0")->property("canAct").toBool());

    // The transport and the destination outlive a visit to the dashboard.
    leaveAndComeBack();
    EXPECT_TRUE(screen->udp());
    EXPECT_EQ(text(item("targetChipText")), QString("UDP · 127.0.0.1:%1").arg(lab.gamePort()));
    EXPECT_TRUE(item("transportChoicePart1")->property("selected").toBool());

    // Back to the target that was compared: its results were hidden, not dropped, and show again
    // without another comparison.
    click(item("transportChoicePart0"));
    EXPECT_TRUE(item("autoConnectButton")->isEnabled());
    EXPECT_TRUE(isShown(item("directMetrics")));
    EXPECT_TRUE(measured(item("proxyCard0")));

    // Any port other than the lab's will do: 1, or 2 if the lab itself is on 1.
    screen->configureTarget("127.0.0.1", QString::number(lab.gamePort() == 1 ? 2 : 1));
    EXPECT_FALSE(isShown(item("directMetrics")));
    EXPECT_FALSE(measured(item("proxyCard0")));

    // A route started for the target: its local tunnel address, copied and shown on its card.
    screen->configureTarget("127.0.0.1", QString::number(lab.gamePort()));
    // A click lands at the item's place in the window, so the card must be scrolled into view
    // first.
    reveal(item("proxyCard0"));
    click(findItem(item("proxyCard0"), "proxyAction"));
    // The route can exist while the workflow that started it is still running; both conditions are
    // needed before its port is read.
    ASSERT_TRUE(
        spinUntil([&] { return controller->routes()->hasProxy() && !controller->workbench()->busy(); },
                  std::chrono::seconds(30)))
        << notice().toStdString();
    const LocalProxy *proxy = controller->routes()->proxy();
    ASSERT_TRUE(proxy->tunnelPort().has_value());
    const QString local = QString("127.0.0.1:%1").arg(*proxy->tunnelPort());
    // The card's button has changed its meaning: it now says "disconnect".
    EXPECT_EQ(text(findItem(item("proxyCard0"), "proxyAction")), "قطع");

    // Back from the dashboard (its own button leads here): the same destination, results and active card.
    leaveAndComeBack();
    // The tab was made anew, so the transport, target, results and active card must all come from
    // state kept outside it.
    EXPECT_FALSE(screen->udp());
    EXPECT_EQ(screen->target(), (RouteTarget{"127.0.0.1", lab.gamePort(), RouteTransport::tcp}));
    EXPECT_EQ(text(item("targetChipText")), QString("TCP · 127.0.0.1:%1").arg(lab.gamePort()));
    EXPECT_TRUE(isShown(item("directMetrics")));
    EXPECT_TRUE(measured(item("proxyCard0")));
    EXPECT_EQ(text(findItem(item("proxyCard0"), "proxyAction")), "قطع");
    reveal(item("activeProxy"));
    ASSERT_TRUE(isShown(item("activeProxy")));
    EXPECT_EQ(text(item("localAddress")), local);
    EXPECT_EQ(text(item("activeProxyTitle")), "مسیر محلی بازی آماده است");
    // Emptied first, so an address left from before cannot pass for the one copied by the button.
    QGuiApplication::clipboard()->clear();
    click(item("copyAddressButton"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), local);
    for (const int width : {919, 1260})
        shot(QString("routes-active-%1.png").arg(width), width);
    reveal(item("disconnectButton"));
    click(item("disconnectButton"));
    EXPECT_FALSE(controller->routes()->hasProxy());
    EXPECT_FALSE(isShown(item("activeProxy")));

    // 65536 is one above the highest port. The input is refused with a notice, and the target set
    // before stays in force.
    screen->configureTarget("127.0.0.1", "65536");
    EXPECT_EQ(notice(), "نشانی سرور و پورت بین ۱ تا ۶۵۵۳۵ را وارد کن.");
    EXPECT_EQ(screen->target()->port, lab.gamePort());
    reveal(item("clearTargetButton"));
    click(item("clearTargetButton"));
    EXPECT_FALSE(screen->target().has_value());
    EXPECT_TRUE(text(item("targetExplanation")).startsWith("بدون مقصد TCP"));
}

TEST_F(RoutesTab, PastedSubscriptionAddressPreviewsSavesAndIsThenStoredAlready)
{
    // One GiB is 1024 * 1024 * 1024 bytes. With 1 sent and 4 received of 10, 5 are used and 5
    // remain, hence the "5.00 GiB" and the share of 0.5 checked below.
    constexpr qint64 gib = 1073741824;
    TestHttpsServer server;
    TestResponse body;
    body.body = "trojan://a@a.example.com:443#Tokyo\nss://aes-256-gcm:pw@s.example.com:8388#Stockholm\n";
    body.headers = {
        {"subscription-userinfo",
         QString("upload=%1; download=%2; total=%3").arg(gib).arg(4 * gib).arg(10 * gib).toUtf8()},
        {"profile-title", "Kestrel"}};
    server.route("/sub", body);
    // The settings are read, extended and set again, so the other values stay as they were. The
    // extra authority lets the client accept the test server's certificate.
    SubscriptionClientSettings client = controller->routes()->subscriptionClient();
    client.extraCaCertificates = QSslCertificate::fromPath(server.caPath());
    controller->routes()->setSubscriptionClient(client);
    const QString address = server.url("/sub").toString();

    // The same address is imported twice: the first round stores two routes, the second must find
    // both there and add nothing.
    for (const bool again : {false, true}) {
        ProfileImport *dialog = openImport();
        ASSERT_NE(dialog, nullptr);
        EXPECT_FALSE(dialog->subscription());
        // Copied text often brings blanks and a line break; the import must still recognise the
        // address.
        QGuiApplication::clipboard()->setText("  " + address + "\n");
        click(visibleItem("pasteButton"));
        ASSERT_TRUE(spinUntil([&] { return dialog->text().contains(address); }));
        click(visibleItem("importSubmit"));
        // Ends on either outcome, so a failed read is reported with its own error and not as a
        // timeout.
        ASSERT_TRUE(spinUntil([&] { return dialog->hasPreview() || !dialog->error().isEmpty(); }));
        ASSERT_TRUE(dialog->hasPreview()) << dialog->error().toStdString();
        ASSERT_TRUE(spinUntil([&] { return visibleItem("previewRow1") != nullptr; }));
        // The same button has two roles: the first press reads the input, and once there is a
        // preview it says "save" and the second press stores it.
        EXPECT_EQ(text(visibleItem("importSubmit")), "ذخیرهٔ کانفیگ\u200cها");
        if (!again) {
            shot("import-preview-919.png", 919);
            shot("import-preview-1260.png", 1260);
        }
        click(visibleItem("importSubmit"));
        ASSERT_TRUE(spinUntil([&] { return visibleItem("importSubmit") == nullptr; }));
        EXPECT_EQ(notice(), again ? QString("این کانفیگ\u200cها قبلاً ذخیره شده\u200cاند.")
                                  : QString("2 کانفیگ به فهرست اضافه شد."));
    }
    EXPECT_EQ(controller->routes()->profileCount(), 2);
    // The server was asked both times: known routes are recognised after the list has been read,
    // not by skipping the request.
    EXPECT_EQ(server.requests.size(), 2);
    ASSERT_TRUE(spinUntil([&] { return item("subscriptionFact0") != nullptr; }));
    EXPECT_EQ(text(item("subscriptionTitle")), "Kestrel");
    EXPECT_EQ(text(item("subscriptionCount")), "2 کانفیگ");
    EXPECT_EQ(item("subscriptionFact0")->property("text").toString(), "مانده · 5.00 GiB از 10.00 GiB");
    // The header names no expiry, so the second fact says that none was announced.
    EXPECT_EQ(item("subscriptionFact1")->property("text").toString(), "انقضا اعلام نشده");
    EXPECT_EQ(item("subscriptionFact2")->property("text").toString(), "ارسال 1.00 GiB");
    EXPECT_TRUE(isShown(item("subscriptionShare")));
    EXPECT_DOUBLE_EQ(item("subscriptionShare")->property("value").toDouble(), 0.5);
    EXPECT_TRUE(isShown(item("refreshButton")));

    for (const int width : {919, 1260})
        shot(QString("routes-subscription-%1.png").arg(width), width, true);

    // Removing asks first; only the confirmation removes the route.
    QQuickItem *content = item("tabContent");
    content->setProperty("contentY",
                         std::max(0.0, content->property("contentHeight").toReal() - content->height()));
    nextFrame();
    // Cancel comes first on the same card, so the confirmed removal afterwards shows that the
    // answer alone makes the difference.
    for (const bool confirm : {false, true}) {
        click(findItem(item("proxyCard1"), "removeButton"));
        QQuickItem *answer = nullptr;
        const QString name = confirm ? "removeQuestionConfirm" : "removeQuestionCancel";
        ASSERT_TRUE(spinUntil([&] { return (answer = visibleItem(name)) != nullptr; }));
        EXPECT_EQ(text(visibleItem("removeQuestionText")), "این کانفیگ حذف شود؟");
        click(answer);
        ASSERT_TRUE(spinUntil([&] { return visibleItem(name) == nullptr; }));
        if (confirm) {
            ASSERT_TRUE(spinUntil([&] { return controller->routes()->profileCount() == 1; }));
            // proxyCard1 was the second link, Stockholm, so the first one must be left.
            EXPECT_EQ(controller->routes()->profiles().first().tag, "Tokyo");
        } else {
            // Lets a save in progress finish before counting; a removal still being stored could
            // otherwise go unnoticed.
            spinUntil([&] { return !controller->routes()->profilesSaving(); });
            EXPECT_EQ(controller->routes()->profileCount(), 2);
        }
    }
}

TEST_F(RoutesTab, RefusedSaveKeepsThePreviewAndSaysWhy)
{
    // Batch and index are part of both host and name, so 3 times 20 gives 60 different routes and
    // none is dropped as a duplicate.
    for (int batch = 0; batch < 3; ++batch) {
        QStringList links;
        for (int i = 0; i < 20; ++i)
            links.append(QString("trojan://pw@h%1-%2.example.com:443#R%1-%2").arg(batch).arg(i));
        addRoutes(links.join('\n'));
    }
    // The list must be exactly full, since the refusal below is about the one route beyond 60.
    ASSERT_EQ(controller->routes()->profileCount(), 60);

    ProfileImport *dialog = openImport();
    ASSERT_NE(dialog, nullptr);
    // Submitting an empty field gives an error, and the dialog stays at its input step.
    click(visibleItem("importSubmit"));
    ASSERT_TRUE(spinUntil([&] { return !dialog->error().isEmpty(); }));
    EXPECT_FALSE(dialog->hasPreview());
    EXPECT_TRUE(dialog->error().startsWith("کانفیگ سازگار پیدا نشد."));
    shot("import-input-919.png", 919);
    shot("import-input-1260.png", 1260);

    dialog->setText("trojan://pw@one-more.example.com:443#Extra");
    click(visibleItem("importSubmit"));
    ASSERT_TRUE(spinUntil([&] { return dialog->hasPreview(); }));
    // A successful read clears both the earlier error and the input, so an error seen after the
    // next press can only come from saving.
    EXPECT_TRUE(dialog->error().isEmpty());
    EXPECT_TRUE(dialog->text().isEmpty());
    click(visibleItem("importSubmit"));
    ASSERT_TRUE(spinUntil([&] { return !dialog->error().isEmpty(); }));
    EXPECT_EQ(dialog->error(), "برای ذخیرهٔ این موارد، از فهرست ۶۰ کانفیگ جا باز کن.");
    // The preview stays after the refusal, so the user can make room and save again without
    // reading the input once more.
    EXPECT_TRUE(dialog->hasPreview());
    EXPECT_NE(visibleItem("importError"), nullptr);
    EXPECT_EQ(controller->routes()->profileCount(), 60);
    shot("import-refused.png", 1260);
}

TEST_F(RoutesTab, PeerChipsChooseATcpTargetAndArmTheAutomaticChoice)
{
    // Replaces the measurement with an empty sample, so that nothing is sent to the made-up peer
    // addresses.
    controller->games()->setMeasure([](QString, int) -> QCoro::Task<Sample> { co_return Sample(); });
    // The process number links the two: the foreground program is 4242 and its name is cs2, from
    // which the game is recognised. The two connections become its peers.
    native.foreground = 4242;
    native.programs.insert(4242, "cs2");
    native.connections = {{"203.0.113.7", 27015}, {"198.51.100.2", 27016}};
    runTask(controller->games()->monitor());
    ASSERT_EQ(controller->games()->gamePeers().size(), 2);
    ASSERT_TRUE(spinUntil([&] { return isShown(item("peerChip1")); }));
    EXPECT_EQ(text(item("detectedGame")), "بازی شناسایی\u200cشده · Counter-Strike 2");
    EXPECT_EQ(text(item("peerChip1")), "198.51.100.2:27016");
    // A detected game is not enough for this row: no destination has been chosen yet.
    EXPECT_FALSE(isShown(item("autoRouteRow")));

    // UDP is chosen first, so the click on the chip has a transport to change: a peer chip always
    // sets a TCP target here.
    click(item("transportChoicePart1"));
    ASSERT_TRUE(screen->udp());
    click(item("peerChip1"));
    const RouteTarget peer{"198.51.100.2", 27016, RouteTransport::tcp};
    EXPECT_EQ(screen->target(), peer);
    EXPECT_FALSE(screen->udp());
    EXPECT_TRUE(item("peerChip1")->property("checked").toBool());
    EXPECT_FALSE(item("peerChip0")->property("checked").toBool());
    EXPECT_EQ(text(item("targetChipText")), "TCP · 198.51.100.2:27016");

    ASSERT_TRUE(isShown(item("autoRouteRow")));
    EXPECT_EQ(item("autoRouteRow")->property("subtitle").toString(),
              "مقصد TCP انتخابی هنگام شناسایی این بازی آزموده می\u200cشود.");
    click(item("autoRouteSwitch"));
    EXPECT_EQ(controller->routes()->autoRoute(), peer);
    EXPECT_TRUE(item("autoRouteSwitch")->property("checked").toBool());
    EXPECT_EQ(item("autoRouteRow")->property("subtitle").toString(), "فعال برای cs2 · 198.51.100.2:27016");
    shot("routes-peers-919.png", 919);

    // A second click on the chosen chip clears the target. The automatic route is held by the
    // routes service and is not affected.
    click(item("peerChip1"));
    EXPECT_FALSE(screen->target().has_value());
    EXPECT_TRUE(isShown(item("autoRouteRow"))); // still armed
    click(item("autoRouteSwitch"));
    EXPECT_FALSE(controller->routes()->autoRoute().has_value());
    // With no target and nothing armed, the row has no reason left to show.
    EXPECT_FALSE(isShown(item("autoRouteRow")));
}

TEST_F(RoutesTab, ChosenFileFillsTheFieldAndATooLargeOneIsRefused)
{
    const QString path = data.dataDir() + "/routes.txt";
    // The directory may not exist yet, and opening a file for writing does not create it.
    QDir().mkpath(data.dataDir());
    // Replaces the whole content. The file closes when the lambda returns, so the bytes are
    // written out before readFile opens it.
    const auto write = [&](const QByteArray &bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    ProfileImport *dialog = openImport();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(isShown(item("fileButton")));
    // The file button belongs to the first source only. The test goes there and back, because the
    // button must disappear for subscriptions.
    click(item("importSourcePart1"));
    EXPECT_TRUE(dialog->subscription());
    EXPECT_FALSE(isShown(item("fileButton")));
    click(item("importSourcePart0"));

    // One byte above the limit is the smallest file that must be refused, and nothing of it may
    // reach the text field.
    write(QByteArray(profileFileLimit + 1, 'a'));
    dialog->readFile(QUrl::fromLocalFile(path).toString());
    ASSERT_TRUE(spinUntil([&] { return !dialog->error().isEmpty(); }));
    EXPECT_EQ(dialog->error(), "خواندن ورودی ممکن نبود یا حجم فایل بیش از حد است.");
    EXPECT_TRUE(dialog->text().isEmpty());

    write("trojan://pw@file.example.com:443#FromFile\n");
    dialog->readFile(QUrl::fromLocalFile(path).toString());
    ASSERT_TRUE(spinUntil([&] { return !dialog->text().isEmpty(); }));
    // The content arrives unchanged, with its line break; the error from the refused file is gone.
    EXPECT_EQ(dialog->text(), "trojan://pw@file.example.com:443#FromFile\n");
    EXPECT_TRUE(dialog->error().isEmpty());
    click(visibleItem("importSubmit"));
    ASSERT_TRUE(spinUntil([&] { return dialog->hasPreview(); }));
    EXPECT_EQ(dialog->previewRows().size(), 1);
}

TEST_F(RoutesTab, EngineLineNamesTheEngineAndCardsSayWhatNeedsXray)
{
    // Two routes with different needs: the first uses REALITY, which calls for Xray here, while
    // V2Ray can carry the second.
    addRoutes("vless://6f0b4a26-1c3e-4b8f-9d52-7a1e0c9b3d41@r.example.com:443"
              "?security=reality&pbk=abc&sni=www.example.com#Reality\n"
              "trojan://pw@t.example.com:443#Plain");
    controller->settings()->setEngine("/usr/bin/v2ray");
    ASSERT_TRUE(spinUntil([&] { return text(item("engineSubtitle")).endsWith("V2Ray آماده است"); }));
    // Searches below one card, since every card has items of the same names. With several matches
    // the last one counts; without any the result is null.
    const auto inCard = [&](const char *card, const char *name) {
        QQuickItem *found = nullptr;
        for (QQuickItem *child : item(card)->findChildren<QQuickItem *>(name))
            found = child;
        return found;
    };
    EXPECT_EQ(item("proxyCard0")->property("engineNote").toString(), "این مسیر به Xray نیاز دارد");
    ASSERT_NE(inCard("proxyCard0", "proxyAction"), nullptr);
    EXPECT_FALSE(inCard("proxyCard0", "proxyAction")->isEnabled());
    EXPECT_EQ(item("proxyCard1")->property("engineNote").toString(), "");
    ASSERT_NE(inCard("proxyCard1", "proxyAction"), nullptr);
    EXPECT_TRUE(inCard("proxyCard1", "proxyAction")->isEnabled());
    QQuickItem *note = inCard("proxyCard0", "proxyEngineNote");
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(isShown(note));
    for (const int width : {919, 1260})
        shot(QString("routes-v2ray-%1.png").arg(width), width, true);
    // One route that the engine can carry is enough for comparing; removing that route below must
    // close the button.
    EXPECT_TRUE(item("compareButton")->isEnabled());
    runTask(controller->routes()->removeProxy(controller->routes()->entries().at(1)));
    EXPECT_TRUE(spinUntil([&] { return !item("compareButton")->isEnabled(); })); // nothing v2ray can carry

    // The other engine must replace the name in the line, not be added to it.
    controller->settings()->setEngine(RouteLab::enginePath());
    ASSERT_TRUE(spinUntil([&] { return text(item("engineSubtitle")).endsWith("Xray آماده است"); }));
    EXPECT_FALSE(text(item("engineSubtitle")).contains("V2Ray"));
    EXPECT_EQ(item("proxyCard0")->property("route").toMap().value("engineNote").toString(), "");
}

} // namespace

namespace {

TEST_F(RoutesTab, GroupsInTheOrderOfTheirFirstRouteWithTheirCounts)
{
    addRoutes("trojan://pw@m1.example.com:443#Manual one");
    ProxySubscription sub;
    sub.id = QString(64, 'a');
    sub.title = "Kestrel";
    sub.checkedAt = QDateTime::currentDateTimeUtc();
    // The address and the subscription passed along make these two routes a group of their own,
    // apart from the manual one.
    EXPECT_EQ(runTask(controller->routes()->addProxy(parseProfiles("trojan://pw@s1.example.com:443#Sub one\n"
                                                                   "trojan://pw@s2.example.com:443#Sub two"),
                                                     QString("https://sub.example.com/list"), sub)),
              2);
    ASSERT_TRUE(spinUntil([&] { return item("routeGroup1") != nullptr; }));
    // Weak pointers turn null if their item is destroyed, so the comparison at the end cannot be
    // satisfied by a rebuilt item.
    QPointer<QQuickItem> manualCard = findItem(item("routeGroup0"), "proxyCard0");
    QPointer<QQuickItem> subscriptionGroup = item("routeGroup1");
    ASSERT_NE(manualCard, nullptr);

    // The new route comes after the subscription's in time but must join the first group, without
    // making a third one or moving the others.
    addRoutes("trojan://pw@m2.example.com:443#Manual two");
    ASSERT_TRUE(spinUntil([&] { return findItem(item("routeGroup0"), "proxyCard1") != nullptr; }));
    const QStringList tags = [&] {
        QStringList list;
        for (const ProxyProfile &p : controller->routes()->profiles())
            list.append(p.tag);
        return list;
    }();
    ASSERT_EQ(tags.first(), "Manual one") << tags.join(", ").toStdString();
    EXPECT_EQ(text(findItem(item("routeGroup0"), "subscriptionTitle")), "کانفیگ‌های دستی");
    EXPECT_EQ(text(findItem(item("routeGroup0"), "subscriptionCount")), "2 کانفیگ");
    EXPECT_EQ(text(findItem(item("routeGroup1"), "subscriptionTitle")), "Kestrel");
    EXPECT_EQ(text(findItem(item("routeGroup1"), "subscriptionCount")), "2 کانفیگ");
    EXPECT_EQ(text(findItem(findItem(item("routeGroup0"), "proxyCard1"), "proxyName")), "Manual two");
    EXPECT_EQ(item("routeGroup2"), nullptr);
    // Row by row: the card and the group already shown are the same items.
    EXPECT_EQ(findItem(item("routeGroup0"), "proxyCard0"), manualCard.data());
    EXPECT_EQ(item("routeGroup1"), subscriptionGroup.data());
    for (const int width : {919, 1260})
        shot(QString("routes-groups-%1.png").arg(width), width, true);
}

TEST_F(RoutesTab, AFailedRemovalSaysSoAndKeepsTheRoute)
{
    addRoutes("trojan://pw@one.example.com:443#One");
    ASSERT_TRUE(spinUntil([&] { return item("proxyCard0") != nullptr; }));
    native.sealed.reset(); // the store can no longer be sealed
    // The card may be below the visible part, where a click would miss it.
    reveal(item("proxyCard0"));
    click(findItem(item("proxyCard0"), "removeButton"));
    QQuickItem *confirm = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (confirm = visibleItem("removeQuestionConfirm")) != nullptr; }));
    // The button can be visible while the question is still opening; it is pressed only once it
    // stands fully shown.
    ASSERT_TRUE(spinUntil([&] { return fullyShown(confirm); }));
    click(confirm);
    ASSERT_TRUE(spinUntil([&] { return !notice().isEmpty(); }));
    EXPECT_EQ(notice(), "حذف کانفیگ ممکن نبود.");
    // The route leaves neither the list nor the screen when storing the removal fails.
    EXPECT_EQ(controller->routes()->profileCount(), 1);
    EXPECT_NE(item("proxyCard0"), nullptr);
}

TEST_F(RoutesTab, EscapeIsIgnoredWhileTheDialogWorksAndTheSavedCountShows)
{
    TestHttpsServer server;
    TestResponse slow;
    slow.body = "trojan://a@a.example.com:443#Tokyo\nss://aes-256-gcm:pw@s.example.com:8388#Stockholm\n";
    // The delay keeps the read going long enough for Escape to arrive in the middle of it.
    slow.headDelayMs = 1500;
    server.route("/sub", slow);
    SubscriptionClientSettings client = controller->routes()->subscriptionClient();
    client.extraCaCertificates = QSslCertificate::fromPath(server.caPath());
    controller->routes()->setSubscriptionClient(client);

    // Idle, Escape closes the dialog.
    ASSERT_NE(openImport(), nullptr);
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(spinUntil([&] { return visibleItem("importSubmit") == nullptr; }));

    ProfileImport *dialog = openImport();
    ASSERT_NE(dialog, nullptr);
    dialog->setText(server.url("/sub").toString());
    click(visibleItem("importSubmit"));
    // Checked without waiting: work starts with the click itself, so the key press that follows is
    // sure to meet a busy dialog.
    ASSERT_TRUE(dialog->working());
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(dialog->working()) << "the read was still going when Escape came";
    ASSERT_TRUE(spinUntil([&] { return !dialog->working(); }));
    // The dialog is still open and went on to its preview, so Escape neither closed it nor stopped
    // the read.
    ASSERT_NE(visibleItem("importSubmit"), nullptr);
    ASSERT_TRUE(dialog->hasPreview()) << dialog->error().toStdString();
    // The preview's rows are made when the list next lays itself out.
    EXPECT_TRUE(spinUntil([&] { return visibleItem("previewRow1") != nullptr; }));

    click(visibleItem("importSubmit"));
    ASSERT_TRUE(spinUntil([&] { return visibleItem("importSubmit") == nullptr; }));
    // The count in the notice is that of the routes added, the same two that the service then
    // holds.
    EXPECT_EQ(notice(), "2 کانفیگ به فهرست اضافه شد.");
    EXPECT_EQ(controller->routes()->profileCount(), 2);
}

} // namespace

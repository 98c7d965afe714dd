/*
 * Drives the signed-in home screen with clicks, keys and typed text, then compares what the
 * controller's services hold, what the settings file holds and what the items show. Saves, dialogs
 * and workflows finish later than the input that starts them, so the tests wait with spinUntil for
 * a condition before they go on. The two table tests run their rows in order on one window, so a
 * row starts from whatever the row before left open. Tabs are opened by index: 1 is DNS, 2 games,
 * 3 routes and 4 settings.
 */
#include "ui/tab_screens.h"

#include "core/settings.h"
#include "dns/dns_service.h"
#include "games/game_service.h"
#include "routes/route_service.h"
#include "ui/home_state.h"
#include "ui/routes_screen.h"
#include "update/update_service.h"

#include <QCoroTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <QtQml/qqmlextensionplugin.h>

#include <functional>

// A statically linked QML module is registered through a symbol that nothing else refers to; this
// macro refers to it, so the linker keeps it and the engine can find the module's types.
Q_IMPORT_QML_PLUGIN(KestrixPlugin)

class HomeScreens : public TabScreens
{
protected:
    // A workflow that runs until `release` is called.
    QCoro::Task<> holdWorkflow()
    {
        // The caller owns the task and must set `released` and run the task to its end before the
        // fixture goes, because the loop reads a member of the fixture.
        return controller->workbench()->run([this]() -> QCoro::Task<> {
            // The short sleep gives control back to the event loop. A plain loop would block the
            // thread, and no click or later line of the test could run.
            while (!released)
                co_await QCoro::sleepFor(std::chrono::milliseconds(2));
        });
    }

    // Reads the file anew on each call, so it can be polled. A missing or unparsable file gives an
    // empty object, whose values read as 0 or false.
    QJsonObject settingsFile() const
    {
        QFile file(data.dataDir() + "/settings.json");
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object()
                                              : QJsonObject();
    }

    // Once true it stays true: a second hold in the same test would end at once unless this is set
    // back.
    bool released = false;
};

TEST_F(HomeScreens, SettingsControlsWriteTheirSettingsAndSignOutWaitsForTheWorkflow)
{
    Settings *settings = controller->settings();
    openTab(4);
    ASSERT_NE(settled("settingsTab"), nullptr);
    // The starting values are read, not assumed, so the checks below are about a change whatever
    // the defaults are.
    const bool overlay = settings->overlay();
    const bool autoUpdate = settings->autoUpdate();

    click("overlaySwitch");
    EXPECT_EQ(settings->overlay(), !overlay);
    // Automatic installs only where the program installs its own updates (not from a Linux package).
    if (controller->update()->installs()) {
        click("autoUpdateSwitch");
        EXPECT_EQ(settings->autoUpdate(), !autoUpdate);
    } else {
        EXPECT_FALSE(item("autoUpdateSwitch")->isVisible());
    }
    click("cornerBox");
    QQuickItem *entry = nullptr;
    // The entry is found by its text, "bottom right", and assigned inside the condition. It is
    // pressed only when fully shown, since the list may still be opening.
    ASSERT_TRUE(
        spinUntil([&] { return fullyShown(entry = shownWithText(window->contentItem(), "پایین راست")); }));
    click(entry);
    EXPECT_EQ(settings->corner(), 3);
    item("opacitySlider")->forceActiveFocus();
    QTest::keyClick(window, Qt::Key_Right); // right to left: the right arrow lowers the value
    QTest::keyClick(window, Qt::Key_Left);
    QTest::keyClick(window, Qt::Key_Left);
    // One step down and two steps up leave the slider one step above where it started, and that
    // must be 0.70.
    EXPECT_NEAR(settings->opacity(), 0.70, 1e-9);
    EXPECT_EQ(textOf(item("opacityLabel")), "70٪");
    // One write after the last change.
    ASSERT_TRUE(spinUntil([&] { return qAbs(settingsFile().value("opacity").toDouble() - 0.70) < 1e-9; }))
        << QJsonDocument(settingsFile()).toJson().toStdString();
    // Opacity was changed last, so a file that already has 0.70 must hold the earlier changes too;
    // these checks need no wait of their own.
    EXPECT_EQ(settingsFile().value("corner").toInt(), 3);
    EXPECT_EQ(settingsFile().value("overlay").toBool(), !overlay);

    auto busy = holdWorkflow();
    ASSERT_TRUE(spinUntil([&] { return !item("logoutButton")->isEnabled(); }));
    for (const char *name : {"overlaySwitch", "cornerBox", "opacitySlider", "checkUpdateButton"})
        EXPECT_TRUE(item(name)->isEnabled()) << name;
    // The second click brings the switch back to its first value: during a workflow the control
    // works and is not merely drawn as enabled.
    click("overlaySwitch");
    EXPECT_EQ(settings->overlay(), overlay);
    screenshots("settings-busy");
    // This must come before runTask, which waits for a task that cannot end while the flag is
    // false.
    released = true;
    runTask(std::move(busy));
    EXPECT_TRUE(spinUntil([&] { return item("logoutButton")->isEnabled(); }));
}

// The tab, the DNS search and the server countries belong to the home screen: a sign-out and a new
// sign-in find them as they were.
TEST_F(HomeScreens, TheHomeKeepsItsStateAcrossSignOutAndSignIn)
{
    auto *home = window->findChild<HomeState *>("homeState");
    ASSERT_NE(home, nullptr);
    openTab(1);
    ASSERT_NE(settled("dnsTab"), nullptr);
    typeInto("dnsFilter", "quad9 ecs");
    // The tab is left only after the typed filter has reached the state object that is expected to
    // keep it.
    ASSERT_TRUE(spinUntil([&] { return home->dnsFilter() == "quad9 ecs"; }));
    // The first catalog game is taken to be the one on gameCard0, where its flag is read after the
    // new sign-in.
    const QString cs2Host = controller->games()->catalogGames().at(0).host;
    home->setServerCountry(cs2Host, "se");
    openTab(3);
    ASSERT_NE(settled("routesTab"), nullptr);
    item("routesTab")->property("screen").value<RoutesScreen *>()->configureTarget("203.0.113.9", "27015");
    openTab(4);
    ASSERT_NE(settled("settingsTab"), nullptr);

    click("logoutButton");
    ASSERT_TRUE(spinUntil([&] { return !controller->account()->signedIn(); }));
    ASSERT_NE(settled("accountGate"), nullptr);
    // The workspace is gone, not just hidden, so whatever is found again below was kept outside
    // it.
    EXPECT_EQ(item("workspace"), nullptr);
    signIn();
    // No tab is opened here: the settings tab must come back by itself because it was selected at
    // sign-out.
    ASSERT_NE(settled("settingsTab"), nullptr);
    EXPECT_TRUE(item("navEntry4")->property("selected").toBool());

    openTab(1);
    ASSERT_NE(settled("dnsTab"), nullptr);
    EXPECT_EQ(textOf(item("dnsFilterInput")), "quad9 ecs");
    // A right-to-left field starts its text at the right.
    EXPECT_EQ(item("dnsFilterInput")->property("effectiveHorizontalAlignment").toInt(), int(Qt::AlignRight));
    // The filter is in force again, not only shown in its field: the first card is the one that
    // matches it.
    EXPECT_EQ(textOf(findItem(item("dnsCard0"), "dnsCardName")), "Quad9 ECS");
    openTab(2);
    ASSERT_NE(settled("gamesTab"), nullptr);
    EXPECT_EQ(findItem(item("gameCard0"), "gameCardFlag")->property("code").toString(), "se");
    openTab(3);
    ASSERT_NE(settled("routesTab"), nullptr);
    EXPECT_EQ(textOf(item("targetChipText")), "TCP · 203.0.113.9:27015");
}

// Every line that starts with Latin text reads right to left in these screens, whether it is written in
// the screens or made while the program runs (names, hosts, notices).
TEST_F(HomeScreens, LinesThatStartWithLatinTextReadRightToLeft)
{
    // With both the default and the chosen engine cleared, the rows do not depend on an engine
    // installed on the machine.
    controller->routes()->setDefaultEngine(std::nullopt);
    controller->settings()->setEngine("");
    // The routes rows below read this link back: the name comes from the part after #, the
    // endpoint from host and port.
    EXPECT_GT(runTask(controller->routes()->addProxy(
                  parseProfiles("trojan://pw@fra.example.com:443#Frankfurt (DE)"))),
              0);
    const struct Row
    {
        int tab; // -1: whatever is shown
        std::function<void()> prepare;
        const char *name;
        QString expected;
    } rows[] = {
        {-1, [] {}, "homeTitle", "Ferrowin Kestrix"},
        {-1, [] {}, "navEntry1Label", "DNS"},
        {0, [] {}, "summaryCaption1", "DNS فعال در Kestrix"},
        {1, [] {}, "dnsAddButton", "DNS دستی"},
        {1, [this] { typeInto("dnsFilter", "yandex safe"); }, "dnsCardName", "Yandex Safe"},
        {1, [this] { typeInto("dnsFilter", "no such resolver"); }, "dnsNothingFoundText",
         "DNS مطابق جست‌وجو پیدا نشد."},
        {2, [] {}, "gameCardName", "Counter-Strike 2"},
        {2, [] {}, "gameCardHost", controller->games()->catalogGames().at(0).host},
        {3, [] {}, "proxyName", "Frankfurt (DE)"},
        {3, [] {}, "proxyState", "TROJAN"},
        {3, [] {}, "proxyEndpoint", "fra.example.com:443"},
        {3,
         [this] {
             item("routesTab")
                 ->property("screen")
                 .value<RoutesScreen *>()
                 ->configureTarget("game.example.com", "27015");
         },
         "targetChipText", "TCP · game.example.com:27015"},
        {3, [this] { click("customTargetButton"); }, "targetDialogField0Label", "IP یا دامنهٔ سرور"},
        {3,
         [this] {
             // The row before leaves its dialog open. It has to be gone first, or its shade could
             // take the click meant for the import button.
             QObject *dialog = window->findChild<QObject *>("targetDialog");
             QMetaObject::invokeMethod(dialog, "close");
             spinUntil([&] { return !dialog->property("visible").toBool(); });
             click("importButton");
         },
         "importProtocols", "VLESS، VMess، Trojan، Shadowsocks، SOCKS5 و HTTP"},
        {-1,
         [this] {
             controller->workbench()->setMessage(QStringLiteral("Steam ورود را تأیید نکرد. دوباره تلاش کن."));
         },
         "noticeBannerText", "Steam ورود را تأیید نکرد. دوباره تلاش کن."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // An entry that is already selected is not pressed again, so neighbouring rows can build
        // on a dialog or filter left by the last one.
        if (row.tab >= 0 && !item("navEntry" + QString::number(row.tab))->property("selected").toBool())
            openTab(row.tab);
        row.prepare();
        QQuickItem *line = nullptr;
        // The item is looked up in every round, because filtering can replace the cards while the
        // test waits.
        ASSERT_TRUE(spinUntil([&] { return (line = item(row.name)) && readText(line) == row.expected; }))
            << readText(item(row.name)).toStdString();
        // The raw text is needed here. Direction follows the first strongly directed character, so
        // plain "DNS" would count as left to right; the raw text must carry more than readText
        // gives back.
        const QString shown = line->property("text").toString();
        EXPECT_TRUE(shown.isRightToLeft()) << shown.toStdString();
    }
    nextFrame();
    window->grabWindow().save(QStringLiteral(KESTRIX_SCREENSHOT_DIR "/import-protocols.png"));
}

// Persian and Arabic-Indic digits typed in a numeric field are read as ASCII digits.
TEST_F(HomeScreens, TypedDigitsOfEveryNumericField)
{
    const struct Row
    {
        const char *field;
        int tab;
        const char *opener;
        // The start of the object names: targetDialog gives targetDialogField0Input for the first
        // field and targetDialogConfirm for the button.
        const char *dialog;
        QStringList typed;
        std::function<bool()> taken;
    } rows[] = {
        {"routes destination (Persian)",
         3,
         "customTargetButton",
         "targetDialog",
         {"۱۲۷.۰.۰.۱", "۲۷۰۱۵"},
         [this] {
             return item("routesTab")->property("screen").value<RoutesScreen *>()->target() ==
                    RouteTarget{"127.0.0.1", 27015, RouteTransport::tcp};
         }},
        {"routes destination (Arabic-Indic)",
         3,
         "customTargetButton",
         "targetDialog",
         {"١٩٢.٠.٢.٤", " ٢٧٠١٦ "},
         [this] {
             // The blanks around the port must be dropped as well: " ٢٧٠١٦ " becomes 27016.
             return item("routesTab")->property("screen").value<RoutesScreen *>()->target() ==
                    RouteTarget{"192.0.2.4", 27016, RouteTransport::tcp};
         }},
        {"DNS addresses",
         1,
         "dnsAddButton",
         "addDnsDialog",
         {"Mine", "۱۰.۲۰.۳۰.۴۰ ٤٠.٣٠.٢٠.١٠"},
         [this] {
             // One field takes two addresses, one in each digit script, and they must be stored as
             // a list in the order typed.
             for (const Resolver &r : controller->dns()->resolvers())
                 if (r.name == "Mine")
                     return r.addresses == QStringList{"10.20.30.40", "40.30.20.10"};
             return false;
         }},
        {"game server",
         2,
         "addGameButton",
         "addGameDialog",
         {"Scrims", "scrims.exe", "۱۹۸.۵۱.۱۰۰.۷"},
         [this] {
             for (const GameEntry &g : controller->games()->games())
                 if (g.name == "Scrims")
                     return g.host == "198.51.100.7";
             return false;
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.field);
        openTab(row.tab);
        const QString dialog = QString::fromLatin1(row.dialog);
        // Both routes rows use the same dialog, so a field of the closing one could be mistaken
        // for the new one.
        ASSERT_TRUE(spinUntil([&] { return shown(dialog + "Field0Input") == nullptr; }));
        // The shade of the dialog before may still take a first click.
        const QString last = dialog + "Field" + QString::number(row.typed.size() - 1) + "Input";
        // Pressed again only once it is gone: a press while it opens would land on its shade and close it.
        for (int attempt = 0; attempt < 20 && !fullyShown(item(last)); ++attempt) {
            if (!shown(last))
                click(row.opener);
            // A timeout is not a failure yet: the loop condition looks again, and the check after
            // the loop decides.
            spinUntil([&] { return fullyShown(item(last)); }, std::chrono::seconds(3));
        }
        ASSERT_NE(settled(last), nullptr);
        for (int i = 0; i < row.typed.size(); ++i)
            typeInto(dialog + "Field" + QString::number(i), row.typed[i]);
        click(dialog + "Confirm");
        EXPECT_TRUE(spinUntil(row.taken));
        EXPECT_TRUE(controller->workbench()->message().isEmpty())
            << controller->workbench()->message().toStdString();
        ASSERT_TRUE(spinUntil([&] { return shown(dialog + "Field0Input") == nullptr; }));
    }
}

// A flag takes the rounded corners of its frame: the card shows through at the corners.
TEST_F(HomeScreens, FlagsHaveRoundedCorners)
{
    openTab(2);
    ASSERT_NE(settled("gamesTab"), nullptr);
    auto *home = window->findChild<HomeState *>("homeState");
    home->setServerCountry(controller->games()->catalogGames().at(0).host, "de");
    QQuickItem *flag = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        flag = findItem(item("gameCard0"), "flagImage");
        if (flag)
            qDebug() << flag->property("source") << flag->isVisible();
        // The item can exist before its picture has loaded, so all three conditions must hold
        // before the window is grabbed.
        return flag && flag->isVisible() && flag->property("ready").toBool();
    }));
    nextFrame();
    const QImage image = window->grabWindow();
    // Scene coordinates serve as pixel positions below, which requires a device pixel ratio of 1.
    const QRectF frame = sceneRect(flag);
    const QColor corner = image.pixelColor(int(frame.left()), int(frame.top()));
    const QColor inside = image.pixelColor(int(frame.center().x()), int(frame.top()) + 3);
    const QColor card("#FFFCF7");
    // The three channel differences are added up. The card is 255, 252, 247, so a black corner
    // left square would give 754, far above the 30 allowed for smoothing.
    EXPECT_LT(qAbs(corner.red() - card.red()) + qAbs(corner.green() - card.green()) +
                  qAbs(corner.blue() - card.blue()),
              30)
        << corner.name().toStdString();
    // Germany's flag: black on top.
    EXPECT_LT(inside.lightness(), 40) << inside.name().toStdString();
}

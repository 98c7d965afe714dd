/*
 * Tests the games tab on its rendered cards, with measurements answered from a table and Steam's
 * relay list served by a local HTTPS server. samples maps a target address to its result and is
 * read when a measurement runs, so a test may fill it after SetUp. detectCs2WithRelays() puts a
 * known game in the foreground and points the service at the server. cards() and names() read the
 * tab as it stands, so a test that expects a change spins until it shows. The numbers in item
 * names are card positions, which shift as cards move.
 */
#include "ui/tab_screens.h"

#include "games/game_service.h"
#include "testsupport/https_server.h"

#include <QCoroTimer>
#include <QPointer>

namespace {
nlohmann::ordered_json site(const char *desc, const char *ipv4)
{
    return {{"desc", desc}, {"relays", {{{"ipv4", ipv4}}}}};
}
} // namespace

class GamesTab : public TabScreens
{
protected:
    void SetUp() override
    {
        TabScreens::SetUp();
        // A target missing from samples gets three answers to three probes, so a test lists only
        // the targets whose result matters.
        games()->setMeasure([this](QString target, int) -> QCoro::Task<Sample> {
            co_return samples.value(target, Sample({25, 27, 26}, 3));
        });
        openTab(2);
        ASSERT_TRUE(spinUntil([&] { return shown("gamesTab") != nullptr; }));
    }

    GameService *games() { return controller->games(); }

    struct Card
    {
        QString name;
        QString kind;
        bool recommended = false;
    };

    // Asks for gameCard0, gameCard1 and so on until one is missing. The values are copies and stay
    // as they were when cards move afterwards.
    QList<Card> cards()
    {
        QList<Card> list;
        for (int i = 0;; ++i) {
            QQuickItem *card = item(QStringLiteral("gameCard%1").arg(i));
            if (!card)
                return list;
            list.append({textOf(findItem(card, "gameCardName")), textOf(findItem(card, "gameCardKind")),
                         findItem(card, "gameCardRecommended")->isVisible()});
        }
    }

    QStringList names()
    {
        QStringList list;
        for (const Card &card : cards())
            list.append(card.name);
        return list;
    }

    // Counter-Strike 2 in front, with three relay sites published for it.
    void detectCs2WithRelays()
    {
        const nlohmann::ordered_json reply = {{"pops",
                                               {{"dxb", site("Dubai", "198.51.100.1")},
                                                {"fra", site("Frankfurt", "198.51.100.2")},
                                                {"waw", site("Warsaw", "198.51.100.3")}}}};
        steam.route("/ISteamApps/GetSDRConfig/v1/",
                    TestResponse::json(QByteArray::fromStdString(reply.dump())));
        games()->setSteamApi(ServiceEndpoint{"127.0.0.1", steam.port(), steam.caPath()});
        // The number only has to be the same in both lines: it ties the foreground program to the
        // name cs2.
        native.foreground = 4242;
        native.programs[4242] = QStringLiteral("cs2");
        runTask(games()->monitor());
        ASSERT_TRUE(spinUntil([&] { return shown("compareRelaysButton") != nullptr; }));
    }

    QHash<QString, Sample> samples;
    TestHttpsServer steam;
};

TEST_F(GamesTab, KnownGamesOnlyAndAUserGameTakesTheCatalogueGamesPlace)
{
    EXPECT_EQ(shown("gameStatusPanel"), nullptr);
    EXPECT_EQ(names(), (QStringList{"Counter-Strike 2", "Dota 2", "Warzone", "Deadlock"}));

    // The user's game gets the target of the catalogue's first game, which makes it replace
    // Counter-Strike 2 instead of becoming a fifth card.
    const QString cs2Host = games()->catalogGames().at(0).host;
    click("addGameButton");
    ASSERT_NE(settled("addGameDialogField2Input"), nullptr);
    typeInto("addGameDialogField0", "Scrims");
    typeInto("addGameDialogField1", "Scrims.EXE");
    typeInto("addGameDialogField2", cs2Host);
    click("addGameDialogConfirm");
    ASSERT_TRUE(spinUntil([&] { return names().size() == 4 && names().at(0) == "Scrims"; }));
    const QList<Card> list = cards();
    EXPECT_EQ(names(), (QStringList{"Scrims", "Dota 2", "Warzone", "Deadlock"}));
    // The labels read measuring target for the user's game and the game's reference target for a
    // catalogue one.
    EXPECT_EQ(list.at(0).kind, "مقصد سنجش");
    EXPECT_EQ(list.at(1).kind, "مقصد مرجع بازی");
    EXPECT_TRUE(controller->workbench()->message().isEmpty());

    ASSERT_TRUE(spinUntil([&] { return shown("addGameDialogField2Input") == nullptr; }));
    click("addGameButton");
    ASSERT_NE(settled("addGameDialogField2Input"), nullptr);
    typeInto("addGameDialogField0", "Bad");
    // The exclamation mark in the executable's name gets the entry refused, and the four cards
    // stay.
    typeInto("addGameDialogField1", "bad!.exe");
    typeInto("addGameDialogField2", "example.com");
    click("addGameDialogConfirm");
    ASSERT_TRUE(spinUntil([&] { return !controller->workbench()->message().isEmpty(); }));
    EXPECT_EQ(controller->workbench()->message(), "نام بازی، فایل اجرایی و مقصد معتبر وارد کن.");
    EXPECT_EQ(names().size(), 4);
}

TEST_F(GamesTab, RelaysRecommendedFromTwoThirdsAndASelectedRelayFirst)
{
    samples = {
        {"198.51.100.1", Sample({30}, 3)},     // 1 of 3
        {"198.51.100.2", Sample({20, 22}, 3)}, // 2 of 3
        {"198.51.100.3", Sample({10, 11}, 2)}, // every answer, but only 2 probes
    };
    detectCs2WithRelays();
    EXPECT_EQ(textOf(item("detectedGame")), "بازی شناسایی‌شده · Counter-Strike 2");
    click("compareRelaysButton");
    ASSERT_TRUE(
        spinUntil([&] { return games()->relayServers().size() == 3 && !controller->workbench()->busy(); }));

    const QList<Card> ranked = cards();
    ASSERT_EQ(ranked.size(), 7);
    // Warsaw leads with 2 of 2 at 10 and 11 but has too few probes to be recommended. Frankfurt's
    // 2 of 3 is enough, Dubai's 1 of 3 is not. The four known games follow, which makes seven
    // cards.
    const struct
    {
        QString name;
        bool recommended;
    } expected[] = {
        {"Counter-Strike 2 · Warsaw", false},
        {"Counter-Strike 2 · Frankfurt", true},
        {"Counter-Strike 2 · Dubai", false},
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ranked[i].name, expected[i].name);
        EXPECT_EQ(ranked[i].kind, "رلهٔ Steam");
        EXPECT_EQ(ranked[i].recommended, expected[i].recommended);
    }
    EXPECT_EQ(ranked[3].name, "Counter-Strike 2");
    // A relay's card hides the relay list, while the game's own card offers it.
    EXPECT_FALSE(findItem(item("gameCard0"), "relayList0")->isVisible());
    EXPECT_TRUE(findItem(item("gameCard3"), "relayList3")->isVisible());

    // Selecting the last relay moves it first, shown once and still as a relay.
    click("selectServer2");
    ASSERT_TRUE(spinUntil([&] { return games()->selectedServer().has_value(); }));
    ASSERT_TRUE(spinUntil([&] { return names().value(0) == "Counter-Strike 2 · Dubai"; }));
    const QList<Card> selected = cards();
    EXPECT_EQ(selected.size(), 7);
    EXPECT_EQ(selected[0].kind, "رلهٔ Steam");
    EXPECT_EQ(selected[1].name, "Counter-Strike 2 · Warsaw");
    // The button of the selected card now reads cancel selection.
    EXPECT_EQ(textOf(item("selectServer0")), "لغو انتخاب");
    EXPECT_NE(shown("selectedServerChip"), nullptr);
    screenshots("games-tab");

    click("deselectServerButton");
    ASSERT_TRUE(spinUntil([&] { return !games()->selectedServer().has_value(); }));
    EXPECT_EQ(names().value(0), "Counter-Strike 2 · Warsaw");
}

TEST_F(GamesTab, ARelayChosenFromTheListIsSelectedAndMeasured)
{
    detectCs2WithRelays();
    ASSERT_EQ(names().value(0), "Counter-Strike 2");
    click("relayList0");
    ASSERT_NE(settled("relayChoice2"), nullptr);
    // Steam's sites in the preferred order: Dubai, Warsaw, Frankfurt.
    click("relayChoice1");
    // Results are keyed by address: this one is Warsaw's, and with samples empty it gets the
    // default three answers.
    ASSERT_TRUE(spinUntil(
        [&] { return games()->gameResults().contains("198.51.100.3") && !controller->workbench()->busy(); }));
    ASSERT_TRUE(games()->selectedServer().has_value());
    EXPECT_EQ(games()->selectedServer()->name, "Counter-Strike 2 · Warsaw");
    // The list only offers relays: the comparison's relay cards stay empty.
    EXPECT_TRUE(games()->relayServers().isEmpty());
    ASSERT_TRUE(spinUntil([&] { return names().value(0) == "Counter-Strike 2 · Warsaw"; }));
    // Without a comparison the chosen relay carries the label of a reference target, not the relay
    // label seen in the test above.
    EXPECT_EQ(cards().value(0).kind, "مقصد مرجع بازی");

    ASSERT_TRUE(spinUntil([&] { return shown("relayDialogClose") == nullptr; }));
    TestResponse unavailable;
    // From here the relay list cannot be fetched, and the dialog must say so instead of offering
    // choices.
    unavailable.status = 503;
    steam.route("/ISteamApps/GetSDRConfig/v1/", unavailable);
    // The selected relay took place 0 and moved Counter-Strike 2 to 1, so Dota 2 is now at 2.
    ASSERT_EQ(names().value(2), "Dota 2");
    click("relayList2");
    EXPECT_TRUE(spinUntil([&] { return shown("relaysMissing") != nullptr; }));
    EXPECT_EQ(shown("relayChoice0"), nullptr);
}

TEST_F(GamesTab, AnOpenCountryMenuStaysOpenWhileTheServiceNotifies)
{
    // The pointer turns null if the card is destroyed, so the comparisons below cannot mistake a
    // new item at a reused address for it.
    QPointer<QQuickItem> card = item("gameCard1");
    ASSERT_NE(card, nullptr);
    ASSERT_EQ(textOf(findItem(card, "gameCardName")), "Dota 2");
    click("countryButton1");
    // A popup is no QQuickItem, so the menu is looked up as a QObject child of its button.
    QObject *menu = item("countryButton1")->findChild<QObject *>("countryMenu1");
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(spinUntil([&] { return menu->property("opened").toBool(); }));

    // A measurement of another card arrives: one figure of one row changes.
    games()->scan(games()->catalogGames().at(0));
    ASSERT_TRUE(spinUntil([&] {
        return games()->gameResults().contains(games()->catalogGames().at(0).host) &&
               !controller->workbench()->busy();
    }));
    // The result in the service is not enough: the hidden notice shows that the new figure has
    // reached the card.
    ASSERT_TRUE(spinUntil([&] {
        QQuickItem *empty = findItem(item("gameCard0"), "routeMetricsEmpty");
        return empty && !empty->isVisible();
    }));
    EXPECT_TRUE(menu->property("opened").toBool());
    EXPECT_EQ(item("gameCard1"), card.data()); // the same card, not one made anew

    // A country chosen from the menu is the card's flag until "automatic" gives the declared one back.
    click(QStringLiteral("country_at_1"));
    ASSERT_TRUE(
        spinUntil([&] { return findItem(card, "gameCardFlag")->property("code").toString() == "at"; }));
    // opened turns true once the menu is fully open and visible turns false once it is fully
    // closed, so the next click meets a closed menu.
    ASSERT_TRUE(spinUntil([&] { return !menu->property("visible").toBool(); }));
    click("countryButton1");
    ASSERT_TRUE(spinUntil([&] { return menu->property("opened").toBool(); }));
    click(QStringLiteral("countryAutomatic1"));
    // Dota 2 declares no country, so automatic gives an empty code.
    EXPECT_TRUE(
        spinUntil([&] { return findItem(card, "gameCardFlag")->property("code").toString().isEmpty(); }));
    EXPECT_EQ(item("gameCard1"), card.data());
}

TEST_F(GamesTab, WhileAWorkflowRunsOnlyTheCountryMenuIsOpen)
{
    detectCs2WithRelays();
    click("selectServer1");
    ASSERT_TRUE(spinUntil([&] { return shown("deselectServerButton") != nullptr; }));
    bool released = false;
    // The workflow refers to the local flag, so it must end before the test does. Each short sleep
    // returns to the event loop, which keeps the tab responding in the meantime.
    auto busy = controller->workbench()->run([&]() -> QCoro::Task<> {
        while (!released)
            co_await QCoro::sleepFor(std::chrono::milliseconds(2));
    });
    ASSERT_TRUE(spinUntil([&] { return !item("addGameButton")->isEnabled(); }));
    for (const char *name : {"addGameButton", "compareRelaysButton", "deselectServerButton", "selectServer0",
                             "scanServer0", "relayList1", "selectServer1", "scanServer1"})
        EXPECT_FALSE(item(name)->isEnabled()) << name;
    EXPECT_TRUE(item("countryButton0")->isEnabled());
    screenshots("games-tab-busy");
    released = true;
    runTask(std::move(busy));
    EXPECT_TRUE(spinUntil([&] { return item("scanServer0")->isEnabled(); }));
}

#include "account/account_session.h"
#include "core/workbench.h"
#include "games/game_service.h"
#include "testsupport/test_support.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using nlohmann::ordered_json;

namespace {
struct SignedIn : AccountSession
{
    std::optional<QString> subject() const override { return QString("player"); }
};

struct Fixture
{
    QTemporaryDir dir;
    ChannelMessenger messenger;
    Workbench bench{[this] {
        WorkbenchOptions o;
        o.messenger = &messenger;
        o.dataDir = dir.path();
        return o;
    }()};
    SignedIn account;
    GameService games{bench, account};
};

TEST(GameService, UserGamesReplaceTheSameProgramAndHostUpToTwenty)
{
    Fixture f;
    EXPECT_TRUE(f.games.addGame("One", "one.EXE", "one.example.com"));
    EXPECT_TRUE(f.games.addGame("One again", "one", "one.example.com")); // replaces
    EXPECT_TRUE(f.games.addGame("One elsewhere", "one", "two.example.com"));
    EXPECT_FALSE(f.games.addGame("", "x", "x.example.com"));
    ASSERT_EQ(f.games.customGames().size(), 2);
    EXPECT_EQ(f.games.customGames()[0].name, "One again"); // the replacement goes to the end
    EXPECT_EQ(f.games.customGames()[1].name, "One elsewhere");
    EXPECT_EQ(f.games.games().size(), builtInGames().size() + 2);

    for (int i = 0; i < 18; ++i)
        ASSERT_TRUE(f.games.addGame(QString("G%1").arg(i), QString("g%1").arg(i), "g.example.com"));
    EXPECT_FALSE(f.games.addGame("G0", "g0", "g.example.com")) << "full, even for a replacement";
    EXPECT_EQ(f.games.customGames().size(), 20);
}

TEST(GameService, SettingsListKeepsValidGamesWithoutCovers)
{
    Fixture f;
    ASSERT_TRUE(f.games.addGame("A", "a", "a.example"));
    const Settings::List list = f.games.customGamesList();
    EXPECT_EQ(list.write().dump(), R"([{"name":"A","exe":"a","host":"a.example","slug":""}])");

    Fixture g;
    g.games.customGamesList().read(ordered_json::parse(
        R"([{"name":"B","exe":"b","host":"b.example","slug":5,"cover":"https://x/uploads/b.png"},{"name":""}])"));
    ASSERT_EQ(g.games.customGames().size(), 1);
    EXPECT_EQ(g.games.customGames()[0], (GameEntry{std::nullopt, "b", "b.example", "B", "5"}));
}
} // namespace

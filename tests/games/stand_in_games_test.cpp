/*
 * Runs the catalogue sync and the Steam relay look-up over HTTPS and checks what a user would get
 * back. Both tests give their own HttpClient the fixture's CA file before its first request, since
 * the certificates come from the fixture.
 */
#include "games/steam_relays.h"
#include "net/http_client.h"
#include "testsupport/service_fixture.h"

using namespace std::chrono_literals;

namespace {
class StandInGames : public ServiceTest
{
};

TEST_F(StandInGames, CatalogueBringsCoversFromTheUploads)
{
    runTask(account().syncCatalog());
    const QList<GameEntry> catalog = controller->games()->catalogGames();
    // Stops here on a wrong size, because catalog[0] is read at the end.
    ASSERT_EQ(catalog.size(), 4);
    for (const GameEntry &game : catalog) {
        ASSERT_TRUE(game.cover) << game.name.toStdString();
        const QUrl cover(*game.cover);
        EXPECT_EQ(cover.path(), "/uploads/" + game.slug + ".png");
        net::HttpClient http;
        http.setExtraCaFile(standInCertificates().caPath);
        net::HttpRequest request;
        request.url = cover;
        request.maxBody = 100000;
        const net::HttpResponse png = runTask(http.send(request));
        EXPECT_EQ(png.header("Content-Type"), "image/png");
        // The hex escape ends at 89, as P is no hex digit, so this compares four bytes.
        EXPECT_TRUE(png.body.startsWith("\x89PNG"));
    }
    EXPECT_EQ(catalog[0].exe, "cs2");
}

TEST_F(StandInGames, RelaysOfEachSteamGameComePreferredFirst)
{
    net::HttpClient http;
    http.setExtraCaFile(standInCertificates().caPath);
    const QStringList slugs = {"counter-strike-2", "dota-2", "deadlock"};
    const QStringList firstSites = {"Dubai", "Mumbai", "Dubai"};
    for (qsizetype i = 0; i < slugs.size(); ++i) {
        // The slug selects the Steam game, while the name G only prefixes each relay's name.
        GameEntry game{std::nullopt, "g", "g.example", "G", slugs[i]};
        const QList<GameEntry> relays = runTask(steamRelayTargets(&http, endpoint(), game));
        ASSERT_GE(relays.size(), 4) << slugs[i].toStdString();
        EXPECT_TRUE(relays[0].name.startsWith("G · " + firstSites[i])) << relays[0].name.toStdString();
    }
}
} // namespace

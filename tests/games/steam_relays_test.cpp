/*
 * Follows Steam relays from a JSON reply to a ranked list of measured servers. The first tests
 * call the pure helpers: parseRelays picks and orders addresses, relayName fits a label into 60
 * characters, and declaredCountry reads a country out of free text. RelayServer then sends the
 * real request to a loopback HTTPS server, and RelayBench puts a whole GameService on top with
 * measuring replaced by a coroutine. Each stage relies on the one before: the compare tests expect
 * the eight sites served by RelayBench to come through the same request and parser.
 */
#include "account/account_session.h"
#include "core/workbench.h"
#include "games/countries.h"
#include "games/game_service.h"
#include "games/steam_relays.h"
#include "measure/network.h"
#include "net/http_client.h"
#include "routes/auto_route.h"
#include "testsupport/https_server.h"
#include "testsupport/manual_clock.h"
#include "testsupport/test_support.h"

#include <QCoroTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {
// The slug decides which Steam application is asked for; parseRelays copies the id, name and slug
// into its relays and replaces the host with the relay's address.
const GameEntry cs2{std::nullopt, "cs2", "steamcommunity.com", "Counter-Strike 2", "counter-strike-2"};

// Builds one entry of the "pops" object with a single relay. array() is spelled out because
// nlohmann turns a brace list made up of string-led pairs into an object.
ordered_json site(const char *desc, const char *ip)
{
    return {{"desc", desc},
            {"relays", ordered_json::array({{{"ipv4", ip}, {"port_range", {27015, 27060}}}})}};
}

QStringList hostsOf(const QList<GameEntry> &relays)
{
    QStringList hosts;
    for (const GameEntry &r : relays)
        hosts.append(r.host);
    return hosts;
}

// One reply and the addresses expected from it, in order. The name becomes part of the test's
// name, so it may hold only letters, digits and underscores.
struct RelayCase
{
    const char *name;
    const char *reply;
    QStringList hosts;
};

class RelayReader : public ::testing::TestWithParam<RelayCase>
{
};

// Parsing with ordered_json matters: the plain json type sorts its keys, so "aaa" would come
// before "zzz" and the reply order could not be checked. In the skipping case a malformed site or
// relay costs only itself: "hhh" loses its string entry but still gives 203.0.113.9.
TEST_P(RelayReader, PrefersNearSitesAndKeepsUsableIpv4Once)
{
    EXPECT_EQ(hostsOf(parseRelays(cs2, ordered_json::parse(GetParam().reply))), GetParam().hosts);
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    RelayReader,
    ::testing::Values(
        RelayCase{
            "unknown_sites_in_reply_order",
            R"({"pops":{"zzz":{"relays":[{"ipv4":"203.0.113.3"}]},"aaa":{"relays":[{"ipv4":"203.0.113.1"}]}}})",
            {"203.0.113.3", "203.0.113.1"}},
        RelayCase{
            "preferred_first",
            R"({"pops":{"iad":{"relays":[{"ipv4":"203.0.113.9"}]},"fra":{"relays":[{"ipv4":"203.0.113.2"}]},
                      "dxb":{"relays":[{"ipv4":"203.0.113.1"}]}}})",
            {"203.0.113.1", "203.0.113.2", "203.0.113.9"}},
        RelayCase{
            "same_address_once",
            R"({"pops":{"aaa":{"relays":[{"ipv4":"203.0.113.1"}]},"bbb":{"relays":[{"ipv4":"203.0.113.1"}]}}})",
            {"203.0.113.1"}},
        RelayCase{"ipv6_and_unusable_skipped",
                  R"({"pops":{"aaa":{"relays":[{"ipv4":"2001:db8::1"}]},"bbb":{"relays":[{"ipv4":"0.0.0.0"}]},
                      "ccc":{"relays":[{"ipv6":"2001:db8::2"}]},"ddd":{"relays":[{"ipv4":7}]},
                      "eee":{"relays":[]},"fff":{"relays":{"ipv4":"203.0.113.6"}},"ggg":"203.0.113.7",
                      "hhh":{"relays":["203.0.113.8",{"ipv4":"203.0.113.9"}]}}})",
                  {"203.0.113.9"}},
        RelayCase{"not_an_object", R"([{"pops":{}}])", {}},
        RelayCase{"pops_not_an_object", R"({"pops":[{"ipv4":"203.0.113.1"}]})", {}}),
    [](const auto &test) { return std::string(test.param.name); });

// Twenty plain sites and one preferred site make 21 candidates for 18 places. Frankfurt was added
// last but moves to the front, so s0 to s16 fill the other 17 places and sN is found at index N +
// 1.
TEST(RelayReader, NamesTheSiteAndStopsAtEighteen)
{
    ordered_json pops = ordered_json::object();
    for (int i = 0; i < 20; ++i)
        pops["s" + std::to_string(i)] =
            site("Somewhere", QString("203.0.113.%1").arg(i + 1).toUtf8().constData());
    pops["fra"] = site("Frankfurt (Germany)", "198.51.100.1");
    // With the game's 16 characters and the separator's 3, this description would make a name of
    // 79, over the limit of 60.
    pops["s3"]["desc"] = std::string(60, 'x');                       // too long: the site code
    pops["s4"]["desc"] = "Vienna\u202e\u200f (\u0007Austria)\u2066"; // direction marks and controls go
    // A site without a description is still kept and is named by its code.
    pops["s5"].erase("desc");
    const QList<GameEntry> relays = parseRelays(cs2, {{"pops", pops}});
    ASSERT_EQ(relays.size(), 18);
    EXPECT_EQ(relays[0], (GameEntry{std::nullopt, "cs2", "198.51.100.1",
                                    "Counter-Strike 2 · Frankfurt (Germany)", "counter-strike-2"}));
    EXPECT_EQ(relays[4].name, "Counter-Strike 2 · s3");
    EXPECT_EQ(relays[5].name, "Counter-Strike 2 · Vienna (Austria)");
    EXPECT_EQ(relays[6].name, "Counter-Strike 2 · s5");
    // s16 is the last one to fit, and its address ends in 16 + 1.
    EXPECT_EQ(relays.back().host, "203.0.113.17");
}

struct NameCase
{
    const char *name;
    QString game;
    QString description;
    QString code;
    QString expected;
};

// The cases walk through the fallbacks in order: game with description, game with code, shortened
// game with code, and at last the code alone, cut to the limit.
class RelayName : public ::testing::TestWithParam<NameCase>
{
};

TEST_P(RelayName, KeepsTheSiteAndShortensTheGame)
{
    const NameCase &c = GetParam();
    const QString name = relayName(c.game, c.description, c.code);
    EXPECT_EQ(name, c.expected);
    // size() counts UTF-16 units, so an emoji takes two of the 60.
    EXPECT_LE(name.size(), 60);
}

// The name fills the limit by itself. Beside " · fra", which takes 6, there are 54 left: 53
// characters of the game and the ellipsis.
const QString longGame = QString("The Elder Scrolls Online: Gold Road Collector's Edition 2026"); // 60

// Both 52-letter cases put the cut after 53 units. In one the 53rd unit is a blank, which is
// trimmed; in the other it is the first half of the emoji, which must go too, as half a pair is
// not valid text. Each result is then 59 units long, one below the limit.
INSTANTIATE_TEST_SUITE_P(
    Table,
    RelayName,
    ::testing::Values(NameCase{"game_and_description", "Dota 2", "Frankfurt (Germany)", "fra",
                               "Dota 2 · Frankfurt (Germany)"},
                      NameCase{"long_description_gives_the_code", "Counter-Strike 2", QString(60, 'x'), "s3",
                               "Counter-Strike 2 · s3"},
                      NameCase{"long_game_keeps_the_site", longGame, "Frankfurt (Germany)", "fra",
                               "The Elder Scrolls Online: Gold Road Collector's Editi… · fra"},
                      NameCase{"shortened_game_loses_its_trailing_blank", QString(52, 'g') + "   tail",
                               "Vienna", "vie", QString(52, 'g') + QChar(0x2026) + " · vie"},
                      NameCase{"cut_keeps_a_surrogate_pair_whole",
                               QString(52, 'g') + QString::fromUtf8("\U0001F3AE") + "ggggggg", "Stockholm",
                               "sto", QString(52, 'g') + QChar(0x2026) + " · sto"},
                      NameCase{"code_longer_than_a_name", "Dota 2", QString(70, 'c'), QString(70, 'c'),
                               QString(60, 'c')}),
    [](const auto &test) { return std::string(test.param.name); });

// A text as a server's owner might write it and the lower-case country code expected, or nullopt
// when the text gives no hint.
struct CountryCase
{
    const char *name;
    QString text;
    std::optional<QString> code;
};

class DeclaredCountry : public ::testing::TestWithParam<CountryCase>
{
};

// A known flag beats a city, as in "London" with the Japanese flag, which gives "jp". An unknown
// flag does not end the search, so the city after it still counts.
TEST_P(DeclaredCountry, ReadsFlagsThenCitiesThenNames)
{
    EXPECT_EQ(declaredCountry(GetParam().text), GetParam().code);
}

// A flag is two regional indicator letters. The letters A A E E are tried at each offset: AA is no
// country, but AE one letter further on is. A two-letter code counts in brackets only, since a
// bare "nl" could be part of ordinary text.
INSTANTIATE_TEST_SUITE_P(
    Table,
    DeclaredCountry,
    ::testing::Values(CountryCase{"german_flag", QString::fromUtf8("\U0001F1E9\U0001F1EA fast"), "de"},
                      CountryCase{"flag_before_city", QString::fromUtf8("London \U0001F1EF\U0001F1F5"), "jp"},
                      CountryCase{"pair_across_two_flags",
                                  QString::fromUtf8("\U0001F1E6\U0001F1E6\U0001F1EA\U0001F1EA"), "ae"},
                      CountryCase{"unknown_flag_then_city", QString::fromUtf8("\U0001F1E6\U0001F1E6 paris"),
                                  "fr"},
                      CountryCase{"city_any_case", "Relay FRANKFURT 2", "de"},
                      CountryCase{"city_order_wins", "Dubai via Amsterdam", "ae"},
                      CountryCase{"accented_city", QString::fromUtf8("São Paulo"), "br"},
                      CountryCase{"persian_name", QString::fromUtf8("سرور هلند ۲"), "nl"},
                      CountryCase{"persian_with_joiner", QString::fromUtf8("هنگ\u200cکنگ"), "hk"},
                      CountryCase{"bracketed_code", "vless [NL] 3", "nl"},
                      CountryCase{"bare_code_is_no_hint", "server nl 3", std::nullopt},
                      CountryCase{"nothing", "Route 7", std::nullopt}),
    [](const auto &test) { return std::string(test.param.name); });

// The relay request against a loopback server in the Web API's place.
struct RelayServer
{
    RelayServer()
    {
        // The members are already built when this body runs, so the port and CA path can be read
        // from the server. Without the extra CA the client would have no reason to accept the test
        // certificate.
        http.setExtraCaFile(server.caPath());
        api = ServiceEndpoint{"127.0.0.1", server.port(), server.caPath()};
    }
    // Runs the coroutine to its end before returning, so the pointer to http and the references
    // passed along stay valid throughout.
    QList<GameEntry> fetch(const GameEntry &game) { return runTask(steamRelayTargets(&http, api, game)); }

    TestHttpsServer server;
    net::HttpClient http;
    ServiceEndpoint api;
};

TEST(SteamRelayTargets, AsksForTheGamesApplication)
{
    RelayServer s;
    const ordered_json reply = {{"revision", 1}, {"pops", {{"fra", site("Frankfurt", "198.51.100.1")}}}};
    s.server.route("/ISteamApps/GetSDRConfig/v1/",
                   TestResponse::json(QByteArray::fromStdString(reply.dump())));
    EXPECT_EQ(hostsOf(s.fetch(cs2)), QStringList{"198.51.100.1"});
    // Guards the index below, which would be out of range if no request had arrived.
    ASSERT_EQ(s.server.requests.size(), 1);
    EXPECT_EQ(s.server.requests[0].target, "/ISteamApps/GetSDRConfig/v1/?appid=730");

    GameEntry deadlock = cs2;
    deadlock.slug = "deadlock";
    s.fetch(deadlock);
    EXPECT_EQ(s.server.requests.back().target, "/ISteamApps/GetSDRConfig/v1/?appid=1422450");

    GameEntry own = cs2;
    own.slug = "";
    EXPECT_TRUE(s.fetch(own).isEmpty());
    // The count is still 2, from the two look-ups above.
    EXPECT_EQ(s.server.requests.size(), 2) << "no request for a game without a Steam id";
}

// An error must come out as an empty list, not as an exception or a partial result. Apart from the
// HTML page, each body carries a relay that would be listed if the status, size or encoding were
// ignored.
TEST(SteamRelayTargets, AnyFailureGivesNoRelays)
{
    const QByteArray good = QByteArray::fromStdString(
        ordered_json({{"pops", {{"fra", site("Frankfurt", "198.51.100.1")}}}}).dump());
    QByteArray large = good;
    // Two characters before the end is inside "pops", just after the "fra" entry. The JSON stays
    // valid and the added string is no usable site, so only the size can make this reply fail.
    large.insert(large.size() - 2, ",\"pad\":\"" + QByteArray(350000, 'x') + "\"");
    TestResponse redirect = TestResponse::json(good, 302);
    redirect.headers.append(std::pair<QByteArray, QByteArray>("Location", "https://127.0.0.1:1/x"));
    const TestResponse replies[] = {
        TestResponse::json(good, 500),
        redirect,
        TestResponse::json("<html>busy</html>"),
        TestResponse::json(large),
        TestResponse::json(
            "{\"pops\":{\"fra\":{\"desc\":\"\xff\",\"relays\":[{\"ipv4\":\"198.51.100.1\"}]}}}"),
    };
    for (const TestResponse &reply : replies) {
        // A new server for each reply keeps routes and connections of one case out of the next.
        RelayServer s;
        s.server.route("/ISteamApps/GetSDRConfig/v1/", reply);
        EXPECT_TRUE(s.fetch(cs2).isEmpty()) << reply.status << " " << reply.body.left(40).toStdString();
    }
}

// An account that reports the same signed-in subject whenever it is asked.
struct Account : AccountSession
{
    std::optional<QString> subject() const override { return QString("player"); }
};

// Refuses each request for a route and reports none active, so the relay tests run without one.
struct NoRoute : AutoRoute
{
    bool fireAutoRoute(const QString &, qint64) override { return false; }
    bool routeActive() const override { return false; }
};

// A game service whose Steam Web API is a loopback server publishing eight relay sites.
struct RelayBench
{
    RelayBench()
    {
        ordered_json pops = ordered_json::object();
        for (int i = 1; i <= 8; ++i)
            pops["s" + std::to_string(i)] = site("Site", QString("203.0.113.%1").arg(i).toUtf8().constData());
        server.route("/ISteamApps/GetSDRConfig/v1/",
                     TestResponse::json(QByteArray::fromStdString(ordered_json({{"pops", pops}}).dump())));
        games.setSteamApi(ServiceEndpoint{"127.0.0.1", server.port(), server.caPath()});
    }
    // Called while bench is being built. It reads dir and takes the addresses of messenger and
    // clock, so these must be declared before bench.
    WorkbenchOptions options()
    {
        WorkbenchOptions o;
        o.messenger = &messenger;
        o.dataDir = dir.path();
        o.clock = &clock;
        return o;
    }

    TestHttpsServer server;
    QTemporaryDir dir;
    ManualClock clock;
    ChannelMessenger messenger;
    Workbench bench{options()};
    Account account;
    NoRoute route;
    // Comes last because it is built from bench, account and route; being destroyed first, it does
    // not outlive them.
    GameService games{bench, account, route};
};

// Eight relays need two batches, six and then two. The last number of an address decides its
// result, which makes the ranking predictable.
TEST(CompareGameRelays, MeasuresInBatchesOfSixAndRanks)
{
    RelayBench f;
    GameService &games = f.games;
    int running = 0, mostRunning = 0;
    games.setMeasure([&](QString host, int count) -> QCoro::Task<Sample> {
        EXPECT_EQ(count, 3);
        // Counted before the first suspension, so the peak shows how many measurements were
        // started together.
        mostRunning = std::max(mostRunning, ++running);
        co_await QCoro::sleepFor(0ms); // all of a batch are in flight before the first ends
        --running;
        const int last = host.section('.', 3).toInt();
        // A failed look-up must not end the comparison. It is stored as three lost attempts, and
        // the host stays in the list, ranked last.
        if (last == 2)
            throw LookupError("no address");
        // Two answers out of three. Its 50 and 60 ms beat all the others, yet it ranks below them
        // because loss counts before time.
        if (last == 5)
            co_return Sample({50, 60}, 3);
        // A higher last number gives a lower time: 92 ms for .8 up to 99 ms for .1, with nothing
        // lost.
        co_return Sample({double(100 - last)}, 1);
    });
    runTask(games.compareGameRelays(cs2));

    EXPECT_EQ(mostRunning, 6);
    EXPECT_EQ(f.bench.message(), GameService::relaysDoneText());
    // No loss, lower times first; then a third lost; then the failed look-up, all lost.
    EXPECT_EQ(hostsOf(games.relayServers()),
              QStringList({"203.0.113.8", "203.0.113.7", "203.0.113.6", "203.0.113.4", "203.0.113.3",
                           "203.0.113.1", "203.0.113.5", "203.0.113.2"}));
    EXPECT_EQ(games.gameResults().value("203.0.113.2"), Sample({}, 3));
    // The history gets one entry for the whole measurement, and nullopt stands for no answer.
    EXPECT_EQ(games.gameHistory().value("203.0.113.2"), QList<std::optional<double>>{std::nullopt});

    // With the request now failing, the old relay list must be cleared rather than shown as
    // current.
    f.server.route("/ISteamApps/GetSDRConfig/v1/", TestResponse::json("{}", 503));
    runTask(games.compareGameRelays(cs2));
    EXPECT_TRUE(games.relayServers().isEmpty());
    EXPECT_EQ(f.bench.message(), GameService::relaysMissingText());
    EXPECT_EQ(games.gameResults().size(), 8) << "earlier measurements stay";
}

// All six of the first batch have started before the first one resumes and disposes the bench.
// Their samples must then be dropped and the remaining two relays never measured, so the count
// stays at 6 and no results or closing message appear.
TEST(CompareGameRelays, StopsWhenDisposedDuringABatch)
{
    RelayBench f;
    GameService &games = f.games;
    int measured = 0;
    games.setMeasure([&](QString, int) -> QCoro::Task<Sample> {
        ++measured;
        co_await QCoro::sleepFor(0ms);
        f.bench.dispose();
        co_return Sample({10}, 1);
    });
    runTask(games.compareGameRelays(cs2));
    EXPECT_EQ(measured, 6);
    EXPECT_TRUE(games.gameResults().isEmpty());
    EXPECT_NE(f.bench.message(), GameService::relaysDoneText());
}
} // namespace

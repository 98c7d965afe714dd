/*
 * Asks Steam's Web API for the relay configuration of one game and returns the relays as game
 * entries. The game's slug is mapped to an application id first, so a game without one costs no
 * request; the body of a 200 answer then goes to relaysOfReply. Other outcomes give an empty list.
 */
#include "games/steam_relays.h"

#include "kestrix/build_config.h"
#include "logging/categories.h"
#include "logging/failure.h"
#include "net/http_client.h"

#include <QUrlQuery>

using nlohmann::ordered_json;
using namespace std::chrono_literals;

ServiceEndpoint steamApiFromEnvironment()
{
    ServiceEndpoint endpoint{QString::fromLatin1(kestrix::build::steamApiHost), -1, QString()};
    if (const QString given = qEnvironmentVariable("KESTRIX_STEAM_API"); !given.isEmpty())
        if (std::optional<ServiceEndpoint> parsed = ServiceEndpoint::parse(given))
            endpoint = *parsed;
    // Set last, because a parsed endpoint replaces the whole value, including this field.
    endpoint.caFile = qEnvironmentVariable("KESTRIX_STEAM_API_CA");
    return endpoint;
}

// `api` and `game` are taken by value because the coroutine still needs them after it has been
// suspended.
QCoro::Task<QList<GameEntry>> steamRelayTargets(net::HttpClient *client, ServiceEndpoint api, GameEntry game)
{
    const std::optional<QString> appId = steamAppId(game.slug);
    if (!appId)
        co_return QList<GameEntry>();

    net::HttpRequest request;
    request.url = api.url(QStringLiteral("/ISteamApps/GetSDRConfig/v1/"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("appid"), *appId);
    request.url.setQuery(query);
    request.limits = {5s, 5s, 5s, false};
    // Other statuses are let through to the check for 200 below, which gives the empty list
    // without a warning.
    request.accepted = net::HttpStatusRange::any();
    request.maxBody = relayReplyCap;
    request.cutBody = true;
    request.headers.append(net::HttpHeader("Accept", "application/json"));
    try {
        const net::HttpResponse response = co_await client->send(std::move(request));
        if (response.status != 200)
            co_return QList<GameEntry>();
        co_return relaysOfReply(game, response.body);
    } catch (const std::exception &e) {
        qCWarning(lcGames, "Steam relay list not read: %s", qUtf8Printable(failureText(e)));
        co_return QList<GameEntry>();
    }
}

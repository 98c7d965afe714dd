#pragma once

#include "core/service_client.h"
#include "games/games.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace net {
class HttpClient;
}

inline constexpr int relayLimit = 18;
inline constexpr qsizetype relayReplyCap = 350000;

// Steam's application id of a catalogue game; none for a game without Steam relays.
std::optional<QString> steamAppId(const QString &slug);

// Where Steam's Web API is: the build's host, unless KESTRIX_STEAM_API names another host[:port];
// KESTRIX_STEAM_API_CA names one more CA certificate (PEM) to trust for it.
ServiceEndpoint steamApiFromEnvironment();

// The relay points of a GetSDRConfig reply: one IPv4 address per site, the preferred sites first,
// an address once, at most 18. Each is the game with the relay's address as host and the site in its
// name.
QList<GameEntry> parseRelays(const GameEntry &game, const nlohmann::ordered_json &value);

// A relay's name, at most 60 characters: "game · description", else "game · code", else the game's
// name shortened with an ellipsis before " · code"; a site is never left out for its name.
QString relayName(const QString &game, const QString &description, const QString &code);

// parseRelays of a reply body; empty unless the body is UTF-8 JSON.
QList<GameEntry> relaysOfReply(const GameEntry &game, const QByteArray &body);
// Fetches and reads the relay configuration of `game` (5 s per stage, 350000 bytes at most, no
// redirects). Never fails: a game without a Steam id, a failed request or an unreadable reply gives
// the empty list. The client outlives the task.
QCoro::Task<QList<GameEntry>> steamRelayTargets(net::HttpClient *client, ServiceEndpoint api, GameEntry game);

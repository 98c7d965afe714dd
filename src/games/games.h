#pragma once

#include "measure/sample.h"

#include <QHash>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// A game or game server.
struct GameEntry
{
    std::optional<QString> cover;
    QString exe;
    QString host;
    QString name;
    QString slug;

    bool operator==(const GameEntry &) const = default;
};

// The catalogue the program ships with, used until the service delivers its own.
QList<GameEntry> builtInGames();

// Reads one game object (catalogue, settings file, a game the user adds): trimmed name of 1 to 60
// characters, a host validHost accepts, the program name in lower case without ".exe"; the cover only
// from the uploads of the service host; the slug as text. None when refused.
std::optional<GameEntry> gameFromJson(const nlohmann::ordered_json &value);
// The same with the service on `coverHost`.
std::optional<GameEntry> gameFromJson(const nlohmann::ordered_json &value, const QString &coverHost);
// A game of the user as the settings file keeps it: name, exe, host and slug (the cover is not kept).
// gameFromJson reads it back as it was.
nlohmann::ordered_json storedGameJson(const GameEntry &game);

// The "games" list of a catalogue answer (absent: empty), read with gameFromJson for the service on
// `coverHost`, refused entries skipped. None when "games" is not a list.
std::optional<QList<GameEntry>> readCatalogGames(const nlohmann::ordered_json &answer,
                                                 const QString &coverHost);

// One card of the games screen; a relay card shows an entry of the relay list.
struct GameCard
{
    GameEntry entry;
    bool relay = false;

    bool operator==(const GameCard &) const = default;
};

// The cards by host: the selected server, the relays, then the games. A later entry with a host already
// present replaces the earlier one in its place.
QList<GameCard> gameCards(const std::optional<GameEntry> &selected,
                          const QList<GameEntry> &relays,
                          const QList<GameEntry> &games);

// The first relay whose sample has at least 3 probes of which two thirds or more answered.
std::optional<GameEntry> recommendedRelay(const QList<GameEntry> &relays,
                                          const QHash<QString, Sample> &results);

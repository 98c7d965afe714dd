#pragma once

#include <QList>
#include <QString>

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

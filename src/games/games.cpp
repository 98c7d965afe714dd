#include "games/games.h"

QList<GameEntry> builtInGames()
{
    return {
        {std::nullopt, "cs2", "steamcommunity.com", "Counter-Strike 2", "counter-strike-2"},
        {std::nullopt, "dota2", "www.dota2.com", "Dota 2", "dota-2"},
        {std::nullopt, "cod", "www.callofduty.com", "Warzone", "call-of-duty-warzone"},
        {std::nullopt, "deadlock", "store.steampowered.com", "Deadlock", "deadlock"},
    };
}

#pragma once

#include "account/account_session.h"
#include "core/workbench.h"
#include "games/game_service.h"
#include "routes/auto_route.h"

#include <QCoroTask>

// The game service without screens, host or account, for the commands about games: the user's games
// from the settings file (read, never written) and the catalogue of the service when it answers.
class GameProgram
{
public:
    GameProgram() { bench.settings()->addList(gameService.customGamesList()); }
    ~GameProgram() { bench.dispose(); }

    // Reads settings.json, then takes the service's catalogue; gives whether the service delivered it.
    QCoro::Task<bool> load()
    {
        if (const std::optional<QByteArray> text =
                co_await bench.files().read(QStringLiteral("settings.json")))
            bench.settings()->load(*text);
        try {
            const nlohmann::ordered_json catalog =
                co_await bench.service().json(QStringLiteral("GET"), QStringLiteral("/kestrix/catalog"));
            co_return gameService.takeCatalog(catalog);
        } catch (const std::exception &) {
            co_return false;
        }
    }

    GameService &games() { return gameService; }

private:
    struct NoAccount : AccountSession
    {
        std::optional<QString> subject() const override { return std::nullopt; }
    };
    struct NoAutoRoute : AutoRoute
    {
        bool fireAutoRoute(const QString &, qint64) override { return false; }
        bool routeActive() const override { return false; }
    };

    Workbench bench;
    NoAccount account;
    NoAutoRoute autoRoute;
    GameService gameService{bench, account, autoRoute};
};

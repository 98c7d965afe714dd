#pragma once

#include "core/lifetime.h"
#include "core/settings.h"
#include "games/games.h"
#include "measure/sample.h"
#include "routes/game_routes.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <optional>

class AccountSession;
class Workbench;

// The games the program knows (catalogue and the user's own), the game in front and the monitor
// that watches it.
class GameService : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by KestrixController")

public:
    static constexpr int customGameLimit = 20;

    GameService(Workbench &bench, const AccountSession &account, QObject *parent = nullptr);
    ~GameService() override;

    // The user's games in the settings file.
    Settings::List customGamesList();
    // Reads "games" of the service catalogue: the readable games replace the catalogue when there is
    // at least one. False when the value is not an array.
    bool takeCatalog(const nlohmann::ordered_json &catalog);

    // The catalogue followed by the user's games.
    QList<GameEntry> games() const { return catalog + custom; }
    QList<GameEntry> catalogGames() const { return catalog; }
    QList<GameEntry> customGames() const { return custom; }
    Q_INVOKABLE bool addGame(const QString &name, const QString &exe, const QString &host);

    // One pass of the in-game monitor; never fails.
    QCoro::Task<> monitor();
    std::optional<GameEntry> currentGame() const { return current; }
    std::optional<GameEntry> selectedServer() const { return selected; }

    // Sign-out: the game in front, its peers and the chosen server are forgotten and the overlay hides.
    void clearAccount();

Q_SIGNALS:
    void changed();

private:
    Lifetime lifetime() const;
    void notify();

    Workbench &bench;
    const AccountSession &account;
    LifetimeFlag ownLife;
    QList<GameEntry> catalog = builtInGames();
    QList<GameEntry> custom;

    std::optional<GameEntry> current;
    std::optional<GameEntry> selected;
    std::optional<GameEntry> peersGame;
    QList<RouteTarget> gamePeers;
    std::optional<QDateTime> peersUpdatedAt;
    bool overlayShown = false;
};

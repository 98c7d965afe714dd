#pragma once

#include "core/lifetime.h"
#include "core/service_client.h"
#include "core/settings.h"
#include "games/games.h"
#include "logging/failure.h"
#include "measure/sample.h"
#include "routes/game_routes.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AccountSession;
class AutoRoute;
class Workbench;

namespace net {
class HttpClient;
}

// The games the program knows (catalogue and the user's own), the game in front and the monitor
// that watches it, the measurements of game servers, and the Steam relays of a game.
class GameService : public QObject
{
    Q_OBJECT

public:
    static constexpr int customGameLimit = 20;
    static constexpr int historyLimit = 18;
    static constexpr std::chrono::milliseconds peersInterval{8000};
    static constexpr std::chrono::milliseconds probeInterval{18000};
    static constexpr int monitorProbes = 3;
    static constexpr int scanProbes = 5;
    static constexpr int relayBatch = 6;

    // ICMP round trips to a host; measureGame in the program.
    using Measure = std::function<QCoro::Task<Sample>(QString host, int count)>;

    GameService(Workbench &bench,
                const AccountSession &account,
                AutoRoute &autoRoute,
                QObject *parent = nullptr);
    ~GameService() override;

    void setMeasure(Measure measure) { measureHost = std::move(measure); }
    // Where the relay configurations come from (Steam's Web API unless changed).
    void setSteamApi(ServiceEndpoint api);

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

    // Measures the game's server once (5 probes), as a user workflow.
    QCoro::Task<> scanGame(GameEntry game);
    void scan(const GameEntry &game);
    // The server the monitor measures while the server's game is in front; it measures at its next pass.
    void selectServer(std::optional<GameEntry> server);
    void recordGameResult(const QString &host, const Sample &sample);
    const QHash<QString, Sample> &gameResults() const { return results; }
    const QHash<QString, QList<std::optional<double>>> &gameHistory() const { return history; }

    // One pass of the in-game monitor; never fails.
    QCoro::Task<> monitor();
    // The next pass asks for the game's peers whatever the cadence (the automatic route was armed).
    void requeryPeers() { peersQueriedAt.reset(); }
    std::optional<GameEntry> currentGame() const { return current; }
    std::optional<GameEntry> selectedServer() const { return selected; }
    std::optional<GameEntry> peersGame() const { return peersOf; }
    QList<RouteTarget> gamePeers() const { return peers; }
    // Wall-clock time of the last reply that brought peers.
    std::optional<QDateTime> peersUpdatedAt() const { return peersUpdated; }
    bool overlayShown() const { return overlayOn; }

    // The Steam relays of the game, measured directly in batches and ranked; a user workflow.
    QCoro::Task<> compareGameRelays(GameEntry game);
    void compareRelays(const GameEntry &game);
    // The relays of the game as Steam publishes them, unmeasured; the empty list when not available.
    QCoro::Task<QList<GameEntry>> relayTargets(GameEntry game);
    QList<GameEntry> relayServers() const { return relays; }

    // Sign-out: the game in front, its peers and the chosen server are forgotten and the overlay hides.
    void clearAccount();

    static QString relaysMissingText();
    static QString relaysDoneText();

Q_SIGNALS:
    void changed();

private:
    Lifetime lifetime() const;
    void notify();
    void notifyVisible();
    QCoro::Task<> monitorSteps(Lifetime alive);
    QCoro::Task<> scanSteps(Lifetime alive, QString host);
    QCoro::Task<> relaySteps(Lifetime alive, GameEntry game);
    void hideOverlayNow();
    net::HttpClient &relayClient();

    Workbench &bench;
    const AccountSession &account;
    AutoRoute &autoRoute;
    LifetimeFlag ownLife;
    Measure measureHost;
    ServiceEndpoint steamApi;
    std::unique_ptr<net::HttpClient> relayHttp;

    QList<GameEntry> catalog = builtInGames();
    QList<GameEntry> custom;

    std::optional<GameEntry> current;
    std::optional<GameEntry> selected;
    std::optional<GameEntry> peersOf;
    QList<RouteTarget> peers;
    std::optional<std::chrono::milliseconds> peersQueriedAt; // monotonic
    std::optional<QDateTime> peersUpdated;
    std::optional<std::chrono::milliseconds> lastGameProbe; // monotonic
    QHash<QString, Sample> results;
    QHash<QString, QList<std::optional<double>>> history;
    QList<GameEntry> relays;
    bool monitoring = false;
    RepeatedFailure monitorFailure; // logged once while it repeats
    RepeatedFailure peersFailure;
    bool overlayOn = false;
};

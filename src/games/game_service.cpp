/*
 * Keeps the game list, watches the game in front, and measures game servers and Steam relays. A
 * monitor pass asks the host for the foreground exe, matches it to a known game, refreshes its
 * peers, updates the overlay and then may probe the server. Scans and relay comparisons run
 * through bench.run instead. Both routes store samples with recordGameResult, and the overlay
 * shows the latest one stored. The coroutines share the members without locks, so they carry a
 * Lifetime and test it after waiting, before they use the members again.
 */
#include "games/game_service.h"

#include "account/account_session.h"
#include "core/tasks.h"
#include "core/workbench.h"
#include "games/game_peers.h"
#include "games/steam_relays.h"
#include "logging/categories.h"
#include "logging/failure.h"
#include "measure/network.h"
#include "net/clock.h"
#include "net/http_client.h"
#include "routes/auto_route.h"

#include <cmath>

using nlohmann::ordered_json;

GameService::GameService(Workbench &workbench,
                         const AccountSession &session,
                         AutoRoute &routeChoice,
                         QObject *parent)
    : QObject(parent), bench(workbench), account(session), autoRoute(routeChoice),
      measureHost([](QString host, int count) { return measureGame(std::move(host), count); }),
      steamApi(steamApiFromEnvironment())
{
}

// Defined here because the header only forward-declares net::HttpClient, and unique_ptr needs the
// full type to delete it.
GameService::~GameService() = default;

Lifetime GameService::lifetime() const
{
    // Joins the workbench's lifetime with this object's own flag, since the coroutines use both
    // after they resume.
    return bench.lifetime().with(ownLife);
}

void GameService::notify()
{
    if (!bench.disposed())
        Q_EMIT changed();
}

void GameService::notifyVisible()
{
    if (bench.windowVisible())
        notify();
}

void GameService::setSteamApi(ServiceEndpoint api)
{
    steamApi = std::move(api);
    // The CA file is applied when the client is created, so the old client has to go for a new
    // endpoint to take effect.
    relayHttp.reset();
}

net::HttpClient &GameService::relayClient()
{
    if (!relayHttp) {
        relayHttp = std::make_unique<net::HttpClient>(bench.clock());
        if (!steamApi.caFile.isEmpty())
            relayHttp->setExtraCaFile(steamApi.caFile);
    }
    return *relayHttp;
}

Settings::List GameService::customGamesList()
{
    // Both callbacks capture `this`, so the list must not be used after the service is gone.
    Settings::List list;
    list.key = QStringLiteral("games");
    list.read = [this](const ordered_json &array) {
        QList<GameEntry> read;
        // Unreadable entries are skipped one by one. The others are added to the games already in
        // the list.
        for (const ordered_json &element : array)
            if (std::optional<GameEntry> g = gameFromJson(element))
                read.append(*g);
        custom.append(read);
    };
    // The cover is not saved.
    list.write = [this] {
        ordered_json array = ordered_json::array();
        for (const GameEntry &g : std::as_const(custom))
            array.push_back(storedGameJson(g));
        return array;
    };
    return list;
}

bool GameService::takeCatalog(const ordered_json &catalogAnswer)
{
    const std::optional<QList<GameEntry>> read =
        readCatalogGames(catalogAnswer, bench.service().endpoint().host);
    if (!read)
        return false;
    // An empty but well-formed answer keeps the present catalogue and still counts as read.
    if (!read->isEmpty()) {
        catalog = *read;
        notify();
    }
    return true;
}

bool GameService::addGame(const QString &name, const QString &exe, const QString &host)
{
    // User input passes through the same reader as saved games, so it gets the same trimming,
    // lower-casing and limits.
    const std::optional<GameEntry> entry = gameFromJson(
        {{"name", name.toStdString()}, {"exe", exe.toStdString()}, {"host", host.toStdString()}});
    if (!entry || custom.size() >= customGameLimit)
        return false;
    // The same exe and host replace the earlier entry and move to the end, where the monitor's
    // backward search looks first.
    custom.removeIf([&](const GameEntry &g) { return g.exe == entry->exe && g.host == entry->host; });
    custom.append(*entry);
    notify();
    bench.settings()->scheduleSave();
    return true;
}

QCoro::Task<> GameService::scanGame(GameEntry game)
{
    const Lifetime alive = lifetime();
    // The closure stays in this coroutine's frame until the run ends, and scanSteps takes its
    // arguments by value.
    const std::function<QCoro::Task<>()> task = [this, alive, host = game.host] {
        return scanSteps(alive, host);
    };
    co_await bench.run(task);
    if (alive)
        notify();
}

QCoro::Task<> GameService::scanSteps(Lifetime alive, QString host)
{
    const Sample sample = co_await measureHost(host, scanProbes);
    if (alive)
        recordGameResult(host, sample);
}

void GameService::scan(const GameEntry &game)
{
    detach(scanGame(game));
}

void GameService::selectServer(std::optional<GameEntry> server)
{
    selected = std::move(server);
    // Without a last probe time, the next pass needn't wait out probeInterval before measuring the
    // new server.
    lastGameProbe.reset();
    notify();
}

void GameService::recordGameResult(const QString &host, const Sample &sample)
{
    // Results hold the latest sample for a host, history the last 18 medians. A sample without a
    // median still takes a place there as an empty value.
    results.insert(host, sample);
    QList<std::optional<double>> &medians = history[host];
    medians.append(sample.median());
    while (medians.size() > historyLimit)
        medians.removeFirst();
}

QCoro::Task<> GameService::monitor()
{
    // A pass suspends several times, so the timer may call again before it ends; the flag keeps
    // two passes from interleaving on the same members.
    if (monitoring || bench.disposed() || !account.signedIn())
        co_return;
    monitoring = true;
    const Lifetime alive = lifetime();
    std::optional<QString> failure;
    try {
        co_await monitorSteps(alive);
    } catch (...) {
        failure = currentFailure();
    }
    // Returns before the members are touched, because the service may have gone during the wait.
    if (!alive)
        co_return;
    if (!failure) {
        monitorFailure.clear();
    } else {
        if (monitorFailure.isNew(*failure))
            qCWarning(lcGames, "monitor pass failed: %s", qUtf8Printable(*failure));
        // After a failed pass the overlay's figures can no longer be trusted to be current, so it
        // is hidden.
        hideOverlayNow();
    }
    monitoring = false;
}

void GameService::hideOverlayNow()
{
    if (!overlayOn)
        return;
    // An empty title hides the overlay. This is a notification, so nothing waits for an answer.
    bench.channel().notify(QStringLiteral("overlay"), ChannelValue::Map{{"title", QString()}});
    overlayOn = false;
}

QCoro::Task<> GameService::monitorSteps(Lifetime alive)
{
    const ChannelValue front = co_await bench.channel().invokeMethod(QStringLiteral("foreground"));
    if (!alive)
        co_return;
    // A reply that isn't text leaves the exe empty, which matches no game.
    const QString exe = front.isString() ? front.toString() : QString();

    std::optional<GameEntry> game;
    const QList<GameEntry> known = games();
    // Searched from the end: the user's games follow the catalogue in games(), so they win over a
    // catalogue entry with the same exe.
    for (qsizetype i = known.size() - 1; i >= 0 && !exe.isEmpty(); --i)
        if (known[i].exe == exe) {
            game = known[i];
            break;
        }

    const bool switched = game != current;
    // A newly fronted game is measured without waiting for the previous game's interval.
    if (switched)
        lastGameProbe.reset();
    current = game;

    Clock &clock = bench.clock();
    if (game && !bench.customerSession()) {
        const bool sameGame = game == peersOf;
        // With a query at 10000 ms, a pass at 17000 skips and one at 18000 asks again. Another
        // game or requeryPeers() asks at once.
        if (!(sameGame && peersQueriedAt && clock.monotonic() - *peersQueriedAt < peersInterval)) {
            // Peers of the previous game must not show under the new one, even if the query fails.
            if (!sameGame) {
                peers.clear();
                peersUpdated.reset();
            }
            peersOf = game;
            // Set before the wait, so a failed query also uses up the interval and a
            // requeryPeers() made meanwhile isn't overwritten.
            peersQueriedAt = clock.monotonic();
            const QDateTime queriedAt = clock.now();

            ChannelValue reply;
            std::optional<QString> failure;
            try {
                ChannelValue::Map arguments{{"exe", game->exe}};
                reply = co_await bench.channel().invokeMethod(QStringLiteral("gamePeers"), arguments);
            } catch (const std::exception &e) {
                failure = failureText(e); // no reply: no peers
            }
            if (!alive)
                co_return;
            if (!failure)
                peersFailure.clear();
            else if (peersFailure.isNew(*failure))
                qCWarning(lcGames, "game peers not read: %s", qUtf8Printable(*failure));
            // The game may have changed while the host answered.
            if (peersOf == game) {
                // An empty answer keeps the peers found earlier for this game, along with their
                // time.
                if (const QList<RouteTarget> found = peersOfReply(reply); !found.isEmpty()) {
                    peers = found;
                    peersUpdated = queriedAt;
                }
            }
            notifyVisible();

            const ChannelValue pid = reply.value(QStringLiteral("pid"));
            // The automatic route starts only with a process id from the host, and not during a
            // user workflow or while a route is active.
            if (pid.isInteger() && !bench.busy() && !autoRoute.routeActive())
                autoRoute.fireAutoRoute(game->exe, pid.toInteger());
        }
    }
    if (switched)
        notifyVisible();

    if (!game || !bench.settings()->overlay()) {
        if (overlayOn) {
            ChannelValue::Map hide{{"title", QString()}};
            // If this call throws, overlayOn is still true, so monitor() hides the overlay through
            // hideOverlayNow.
            co_await bench.channel().invokeMethod(QStringLiteral("overlay"), hide);
            if (!alive)
                co_return;
            overlayOn = false;
        }
        co_return;
    }

    // The chosen server counts only for its own game; with another game in front, that game's host
    // is used.
    const GameEntry server = selected && selected->exe == game->exe ? *selected : *game;
    const QString target = server.host;
    const std::optional<Sample> sample =
        results.contains(target) ? std::optional<Sample>(results.value(target)) : std::nullopt;
    // The user may have signed out during the waits above.
    if (!account.signedIn())
        co_return;

    ChannelValue::Map state{{"title", game->name},
                            {"corner", qint32(bench.settings()->corner())},
                            {"opacity", bench.settings()->opacity()},
                            {"proxy", autoRoute.routeActive()}};
    // At least one probe is needed, as the loss is divided by the number sent. With 3 sent and 2
    // answered it is 33.3, shown as 33; without a median the ping is sent as an empty value.
    if (sample && sample->sent >= 1) {
        const std::optional<double> median = sample->median();
        state.emplace_back("ping", median ? ChannelValue(qint64(std::round(*median))) : ChannelValue());
        const double loss = double(sample->sent - sample->replies()) * 100.0 / double(sample->sent);
        state.emplace_back("loss", qint64(std::round(loss)));
    }
    co_await bench.channel().invokeMethod(QStringLiteral("overlay"), state);
    if (!alive)
        co_return;
    overlayOn = true;

    // Leaves lastGameProbe alone, so a probe that is due runs on the first pass after the
    // workflow.
    if (bench.busy())
        co_return;
    if (lastGameProbe && clock.monotonic() - *lastGameProbe < probeInterval)
        co_return;
    // Stamped before measuring, so a probe that throws isn't repeated on the very next pass.
    lastGameProbe = clock.monotonic();
    const Sample measured = co_await measureHost(target, monitorProbes);
    if (!alive)
        co_return;
    recordGameResult(target, measured);
    notifyVisible();
}

QCoro::Task<QList<GameEntry>> GameService::relayTargets(GameEntry game)
{
    const Lifetime alive = lifetime();
    QList<GameEntry> found = co_await steamRelayTargets(&relayClient(), steamApi, std::move(game));
    if (!alive)
        co_return QList<GameEntry>();
    co_return found;
}

void GameService::compareRelays(const GameEntry &game)
{
    detach(compareGameRelays(game));
}

QCoro::Task<> GameService::compareGameRelays(GameEntry game)
{
    const Lifetime alive = lifetime();
    const std::function<QCoro::Task<>()> task = [this, alive, game] { return relaySteps(alive, game); };
    co_await bench.run(task);
    if (alive)
        notify();
}

QCoro::Task<> GameService::relaySteps(Lifetime alive, GameEntry game)
{
    QList<GameEntry> found = co_await relayTargets(game);
    if (!alive)
        co_return;
    // Published before any measurement, so the screen can list the relays while results arrive.
    relays = found;
    if (relays.isEmpty()) {
        bench.setNotice(relaysMissingText(), KestrixNoticeKind::info);
        co_return;
    }
    notify();
    RepeatedFailure unmeasured; // one line for a failure every relay shares
    // With 14 relays the batches are 0-5, 6-11 and 12-13.
    for (qsizetype first = 0; first < found.size(); first += relayBatch) {
        if (!alive)
            co_return;
        const qsizetype end = std::min(found.size(), first + relayBatch);
        std::vector<QCoro::Task<Sample>> running;
        // QCoro tasks start when called, so a batch is measured concurrently and the loop below
        // merely collects the results in order.
        for (qsizetype i = first; i < end; ++i)
            running.push_back(measureHost(found[i].host, monitorProbes));
        std::vector<Sample> samples;
        for (QCoro::Task<Sample> &measuring : running) {
            try {
                samples.push_back(co_await measuring);
            } catch (const std::exception &e) {
                if (const QString failure = failureText(e); unmeasured.isNew(failure))
                    qCWarning(lcGames, "relay not measured: %s", qUtf8Printable(failure));
                // A failed relay still adds a sample, because samples are matched to relays by
                // position: relay 8 in the batch from 6 reads samples[2].
                samples.push_back(Sample({}, monitorProbes));
            }
        }
        if (!alive)
            co_return;
        for (qsizetype i = first; i < end; ++i)
            recordGameResult(found[i].host, samples[size_t(i - first)]);
        notify();
    }
    // Ranked once all batches are in; relays that compare equal keep the order in which they were
    // found.
    std::stable_sort(relays.begin(), relays.end(), [this](GameEntry a, GameEntry b) {
        return compareRoutes(results.value(a.host), results.value(b.host)) < 0;
    });
    bench.setNotice(relaysDoneText(), KestrixNoticeKind::info);
}

void GameService::clearAccount()
{
    selected.reset();
    // Clearing peersOf makes the next pass with a game query its peers whatever the interval, and
    // keeps a reply still on its way from being stored.
    peersUpdated.reset();
    peersOf.reset();
    current.reset();
    peers.clear();
    // Sent whatever overlayOn says, since the flag is still false while a first show call awaits
    // its reply.
    bench.channel().notify(QStringLiteral("overlay"), ChannelValue::Map{{"title", QString()}});
    overlayOn = false;
    notify();
}

QString GameService::relaysMissingText()
{
    return QStringLiteral(
        "فهرست رله‌های Steam برای این بازی در دسترس نبود.");
}

QString GameService::relaysDoneText()
{
    return QStringLiteral(
        "آزمون مستقیم رله‌ها انجام شد. انتخاب رلهٔ مسابقه در اختیار بازی است.");
}

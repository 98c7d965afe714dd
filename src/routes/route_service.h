#pragma once

#include "core/lifetime.h"
#include "measure/sample.h"
#include "routes/auto_route.h"
#include "routes/game_routes.h"
#include "routes/local_proxy.h"
#include "routes/proxy_profiles.h"
#include "routes/route_probe.h"
#include "routes/route_store.h"
#include "routes/route_watch.h"
#include "routes/subscription.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AccountSession;
class Workbench;

// Proxy routes: the signed-in account's route store (adding, removing, subscriptions), imports from
// files and subscriptions, the engine path, and the one active route.
class RouteService : public QObject, public AutoRoute
{
    Q_OBJECT
    Q_PROPERTY(int profileCount READ profileCount NOTIFY changed)
    Q_PROPERTY(QString effectiveEngine READ effectiveEngine NOTIFY changed)
    Q_PROPERTY(bool comparingProxies READ comparingProxies NOTIFY changed)
    Q_PROPERTY(int proxyCompareTotal READ proxyCompareTotal NOTIFY changed)

public:
    RouteService(Workbench &bench, const AccountSession &account, QObject *parent = nullptr);
    ~RouteService() override;

    // ---- the account's store
    // Reads the store of `sub` (or, on restore, the legacy store while the account has none yet,
    // migrating it); gives what makes it the current store.
    QCoro::Task<std::function<void()>> loadStore(QString sub, bool restoreLegacy);
    // Sign-out: the store, results and route choices of the account are forgotten and the route stops.
    void clearAccount();

    // The number of routes added (0: all were stored already); throws ProfileStoreError when refused
    // (signed out, a workflow running, another change being written) or past the 60-route limit.
    QCoro::Task<int> addProxy(QList<ProxyProfile> routes,
                              std::optional<QString> url = std::nullopt,
                              std::optional<ProxySubscription> subscription = std::nullopt);
    QCoro::Task<> removeProxy(RouteEntry route);
    bool canRefreshSubscription(const QString &id) const { return store.subscriptionUrls.contains(id); }
    // Through the workflow runner.
    QCoro::Task<> refreshSubscription(QString id);
    // The configuration file the user picks through the host; none when cancelled. Throws FileError or
    // ProfileStoreError("File too large").
    QCoro::Task<std::optional<QString>> readProfileFile();
    // The text of the configuration file at `path`; throws FileError or ProfileStoreError("File too large").
    QCoro::Task<QString> readProfilePath(QString path);
    // Checks the URL, downloads the subscription and reads its body leniently. Throws
    // SubscriptionError or ProfileFormatError.
    QCoro::Task<SubscriptionRead> readSubscription(QString url);
    // The stage limits and extra CA of subscription downloads.
    const SubscriptionClientSettings &subscriptionClient() const { return downloads; }
    void setSubscriptionClient(SubscriptionClientSettings settings) { downloads = std::move(settings); }

    QList<ProxyProfile> profiles() const { return store.profiles(); }
    // The stored routes with their sources, in the order added.
    const QList<RouteEntry> &entries() const { return store.routes; }
    int profileCount() const { return int(store.routes.size()); }
    const QHash<QString, ProxySubscription> &subscriptions() const { return store.subscriptions; }
    const QHash<QString, QString> &subscriptionUrls() const { return store.subscriptionUrls; }
    const QHash<ProxyProfile, Sample> &proxyResults() const { return results; }
    bool profilesSaving() const { return saving; }
    // The account whose store could not be read: it is set aside, not replaced, at the next write.
    std::optional<QString> unreadableStore() const { return unreadable; }

    // ---- the engine and the active route
    // Empty in a customer session; else the chosen engine, else the one found at start-up.
    QString effectiveEngine() const;
    // The kind of engine effectiveEngine names; none when it names none.
    std::optional<EngineKind> engineKindInUse() const { return engineKind(effectiveEngine()); }
    void setDefaultEngine(std::optional<QString> path);
    // The engine in use cannot carry `route` (v2ray, a route that needs Xray): it is neither compared nor
    // started.
    bool needsXray(const ProxyProfile &route) const;
    std::optional<ProxyProfile> activeProfile() const { return active; }
    const LocalProxy *proxy() const { return engine.get(); }
    bool hasProxy() const { return engine != nullptr; }

    // Measures every route through its own engine (against the TCP target, else by the reference
    // fetch) and the direct path to a TCP target; with `activate`, puts the winner into effect. Through
    // the workflow runner.
    QCoro::Task<> compareProxy(std::optional<RouteTarget> target, bool activate = false);
    // Through the workflow runner: `route` becomes the active route, with a tunnel to `target` when given.
    QCoro::Task<> startProxy(ProxyProfile route, std::optional<RouteTarget> target);
    Q_INVOKABLE void stopProxy();
    // The best qualifying route of the last comparison; none when no route qualifies.
    std::optional<ProxyProfile> recommendedProxy() const;
    // The direct path measured at least as well as the best route (or no route qualified).
    bool directRecommended() const;
    std::optional<Sample> directResult() const { return directSample; }
    std::optional<RouteTarget> comparedTarget() const { return proxyTarget; }
    // The routes in the order their results arrived.
    QList<ProxyProfile> resultOrder() const { return arrived; }
    bool comparingProxies() const { return comparing; }
    int proxyCompareTotal() const { return compareTotal; }

    // Arms the automatic choice for the game `exe` against a TCP target; without a game or target it
    // disarms it.
    void configureAutoRoute(std::optional<QString> exe, std::optional<RouteTarget> target);
    std::optional<RouteTarget> autoRoute() const { return autoRouteTarget; }
    std::optional<QString> autoRouteProgram() const { return autoRouteExe; }
    bool fireAutoRoute(const QString &exe, qint64 pid) override;
    bool routeActive() const override { return hasProxy(); }
    // The active route is watched and, when it stops answering, replaced on the same local ports.
    bool watchingRoute() const { return watch != nullptr; }
    // Shut-down: the running engine ends.
    void closeProxy();

    // The program of the reference fetch through an engine.
    void setCurlProgram(QString path) { curl = std::move(path); }
    // Where the reference check goes and route attempts make their round trip: the service's endpoint.
    ReferencePoint referencePoint() const;

Q_SIGNALS:
    void changed();
    // The automatic choice was armed or disarmed: the monitor asks for the game's peers at its next pass.
    void autoRouteChanged();

private:
    Lifetime lifetime() const;
    void notify();
    QCoro::Task<> saveStore(QString sub, RouteStore content);
    // Writes `next` as the store of `sub` while `saving` holds; false when the service went away meanwhile
    // (nothing may be touched then). A failed write is thrown once `saving` is cleared.
    QCoro::Task<bool> commitStore(QString sub, RouteStore next);
    QCoro::Task<> refreshSteps(QString id);
    QCoro::Task<> compareSteps(std::optional<RouteTarget> given, bool activate);
    QCoro::Task<> startSteps(ProxyProfile route, std::optional<RouteTarget> target);
    Supervise supervisor() const;
    bool sameAccount(const QString &sub) const;
    // Makes `opened` the engine of the active route `route`.
    void adopt(std::unique_ptr<LocalProxy> opened, const ProxyProfile &route);
    // Starts or ends the watch of the active route as the route and the setting say.
    void updateWatch();
    void endWatch();
    QCoro::Task<bool> checkActive(std::chrono::milliseconds limit);
    // The stored routes other than the active one, compared: those that qualify, best first.
    QCoro::Task<QList<ProxyProfile>> rankOthers();
    // The first of `order` that starts on the active route's local ports replaces it.
    QCoro::Task<std::optional<QString>> replaceActive(QList<ProxyProfile> order);
    void watchReport(const RouteWatchReport &report);

    Workbench &bench;
    const AccountSession &account;
    LifetimeFlag ownLife;
    std::optional<QString> defaultEngine;
    QString curl;
    SubscriptionClientSettings downloads;

    RouteStore store;
    QHash<ProxyProfile, Sample> results;
    QList<ProxyProfile> arrived;
    bool saving = false;
    std::optional<QString> unreadable;

    std::optional<ProxyProfile> active;
    std::unique_ptr<LocalProxy> engine;
    bool comparing = false;
    int compareTotal = 0;
    std::optional<RouteTarget> proxyTarget;
    std::optional<Sample> directSample;
    std::optional<RouteTarget> autoRouteTarget;
    std::optional<QString> autoRouteExe;
    std::optional<qint64> autoRoutePid;
    int proxyGeneration = 0;
    std::unique_ptr<RouteWatch> watch;
    // What the watch's last comparison measured: shown with the results once a replacement starts.
    QList<std::pair<ProxyProfile, Sample>> watchSamples;
};

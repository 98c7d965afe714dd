/*
 * Builds the application's services, wires their signals and callbacks to one another, and runs
 * start-up and shut-down. The constructor makes the connections; init() then starts a coroutine
 * that loads the stored state step by step, checking after each wait that the workbench still
 * lives. Only when that is done does readyChanged go out and the periodic timers start. Changes of
 * readiness, workbench, account or selected tab lead to watchDashboard(), which works out afresh
 * whether the dashboard is active. dispose() shuts this down and also runs from the destructor.
 */
#include "app/kestrix_controller.h"

#include "core/tasks.h"
#include "net/clock.h"

#include <QCoreApplication>

using namespace std::chrono_literals;

namespace {
// Read when a controller is constructed without options, so both setters must run before that; a
// later call leaves existing controllers as they are.
ChannelMessenger *defaultMessenger = nullptr;
Clock *defaultClock = nullptr;

// Four hours, three seconds and five hours; the literals in seconds convert to milliseconds
// without loss, so 14400s becomes 14400000.
constexpr std::chrono::milliseconds usagePeriod = 14400s;
constexpr std::chrono::milliseconds monitorPeriod = 3s;
constexpr std::chrono::milliseconds updatePeriod = 18000s;

Workbench::Options withDefaultMessenger()
{
    Workbench::Options options;
    options.messenger = defaultMessenger;
    options.clock = defaultClock;
    return options;
}
} // namespace

KestrixController::KestrixController(QObject *parent) : KestrixController(withDefaultMessenger(), parent) {}

// Members are built in the order the header declares them, which matters because routeService
// takes accountService and gameService takes both; reordering the fields would pass on services
// that are not built yet.
KestrixController::KestrixController(Workbench::Options options, QObject *parent)
    : QObject(parent), bench(std::move(options)), accountService(bench), dnsService(bench),
      routeService(bench, accountService), gameService(bench, accountService, routeService),
      updateService(bench), dashboardService(bench)
{
    Settings *settings = bench.settings();
    settings->addList(dnsService.savedResolversList());
    settings->addList(gameService.customGamesList());

    accountService.setStoreLoader([this](QString sub, bool restoreLegacy) {
        return routeService.loadStore(std::move(sub), restoreLegacy);
    });
    connect(&routeService, &RouteService::autoRouteChanged, &gameService, &GameService::requeryPeers);
    connect(&accountService, &AccountService::signedOut, this, [this] {
        routeService.clearAccount();
        gameService.clearAccount();
    });
    connect(&accountService, &AccountService::catalogReceived, this,
            [this](const nlohmann::ordered_json &catalog) {
                // The game service judges the catalogue first; the DNS service gets it only when
                // this call returns true.
                if (gameService.takeCatalog(catalog))
                    dnsService.takeCatalog(catalog);
            });

    DashboardSources sources;
    sources.adapter = [this]() -> std::optional<QString> {
        if (const auto adapter = dnsService.selectedAdapter())
            return adapter->name;
        return std::nullopt;
    };
    sources.resolver = [this]() -> std::optional<QString> {
        if (const auto resolver = dnsService.selectedResolver())
            return resolver->name;
        return std::nullopt;
    };
    sources.recommended = [this]() -> std::optional<QString> {
        if (const auto resolver = dnsService.recommended())
            return resolver->name;
        return std::nullopt;
    };
    sources.activeRoute = [this]() -> std::optional<QString> {
        if (const auto profile = routeService.activeProfile())
            return profile->tag;
        return std::nullopt;
    };
    sources.game = [this]() -> std::optional<QString> {
        if (const auto game = gameService.currentGame())
            return game->name;
        return std::nullopt;
    };
    sources.server = [this]() -> std::optional<QString> {
        if (const auto server = gameService.selectedServer())
            return server->name;
        return std::nullopt;
    };
    dashboardService.setSources(std::move(sources));
    // The loop sees plain QObject pointers, so it needs the string-based connect, which looks the
    // signal up at run time: renaming changed() in one of these services would still compile but
    // break the link.
    for (QObject *source : std::initializer_list<QObject *>{&dnsService, &routeService, &gameService})
        connect(source, SIGNAL(changed()), &dashboardService, SIGNAL(changed()));
    connect(&bench, &Workbench::changed, this, &KestrixController::watchDashboard);
    connect(&accountService, &AccountService::changed, this, &KestrixController::watchDashboard);
    connect(this, &KestrixController::readyChanged, this, &KestrixController::watchDashboard);

    updateService.setIdleCheck([this] {
        return !bench.disposed() && !bench.busy() && !routeService.hasProxy() && !gameService.currentGame();
    });
}

KestrixController::~KestrixController()
{
    dispose();
}

void KestrixController::setDefaultMessenger(ChannelMessenger *messenger)
{
    defaultMessenger = messenger;
}

void KestrixController::setDefaultClock(Clock *clock)
{
    defaultClock = clock;
}

void KestrixController::init()
{
    detach(initTask());
}

QCoro::Task<> KestrixController::initTask()
{
    const Lifetime alive = bench.lifetime();
    // Installed before askMotion() sends its question, so a change reported after the answer finds
    // a handler. A non-boolean argument counts as false, and unknown methods still get a success
    // reply.
    bench.channel().setMethodCallHandler([this](QString method, ChannelValue arguments) {
        if (method == QStringLiteral("windowVisible"))
            bench.setWindowVisible(arguments.isBool() && arguments.toBool());
        else if (method == QStringLiteral("reducedMotion"))
            bench.setReducedMotion(arguments.isBool() && arguments.toBool());
        return MethodReply::success();
    });
    detach(askMotion());

    routeService.setDefaultEngine(findDefaultEngine(QCoreApplication::applicationDirPath()));

    if (const std::optional<QByteArray> text = co_await bench.files().read(QStringLiteral("settings.json")))
        if (alive)
            bench.settings()->load(*text);
    // The wait may have outlasted the controller, so no member is touched before this check; the
    // same holds after each wait below.
    if (!alive)
        co_return;
    co_await dnsService.loadBackups();
    if (!alive)
        co_return;
    co_await accountService.restoreAccount();
    if (!alive)
        co_return;
    // Set before the signal, because watchDashboard() is connected to it and reads the flag.
    isReady = true;
    Q_EMIT readyChanged();

    detach(dnsService.refreshAdapters(true));
    detach(accountService.syncCatalog());
    startTimers();
    detach(updateService.checkUpdate(false));
}

// The host's answer now; later changes arrive as "reducedMotion" calls, after this reply.
QCoro::Task<> KestrixController::askMotion()
{
    const Lifetime alive = bench.lifetime();
    const ChannelValue reduced = co_await bench.channel().invokeMethod(QStringLiteral("reducedMotion"));
    if (alive)
        bench.setReducedMotion(reduced.isBool() && reduced.toBool());
}

ClockTimer *KestrixController::every(std::chrono::milliseconds period, std::function<QCoro::Task<>()> run)
{
    ClockTimer *timer = bench.clock().createTimer(this);
    connect(timer, &ClockTimer::timeout, this, [run] { detach(run()); });
    timer->start(period);
    return timer;
}

void KestrixController::startTimers()
{
    usageTimer = every(usagePeriod, [this] { return accountService.reportUsage(); });
    monitorTimer = every(monitorPeriod, [this] { return gameService.monitor(); });
    updateTimer = every(updatePeriod, [this] { return updateService.checkUpdate(false); });
}

// A second call returns at once, so the destructor repeats nothing after an explicit call. The
// timers are null if start-up ended before startTimers(). The workbench is disposed first, so a
// later watchDashboard() can only switch the dashboard off, and the empty handler at the end
// removes the one set in initTask().
void KestrixController::dispose()
{
    if (bench.disposed())
        return;
    bench.dispose();
    dashboardService.dispose();
    for (ClockTimer *timer : {monitorTimer, updateTimer, usageTimer})
        if (timer)
            timer->stop();
    detach(bench.settings()->persist());
    routeService.closeProxy();
    updateService.dispose();
    bench.service().close();
    bench.channel().setMethodCallHandler({});
}

void KestrixController::setDashboardShown(bool value)
{
    if (value == dashboardTab)
        return;
    dashboardTab = value;
    Q_EMIT dashboardShownChanged();
    watchDashboard();
}

void KestrixController::watchDashboard()
{
    dashboardService.setActive(dashboardTab && isReady && bench.windowVisible() &&
                               accountService.accessToken() && !bench.disposed());
}

void KestrixController::hideToTray()
{
    bench.channel().notify(QStringLiteral("hide"), {});
}

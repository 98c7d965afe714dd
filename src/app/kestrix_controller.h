#pragma once

#include "account/account_service.h"
#include "core/workbench.h"
#include "dashboard/dashboard_service.h"
#include "dns/dns_service.h"
#include "games/game_service.h"
#include "routes/route_service.h"
#include "update/update_service.h"

#include <QCoroTask>
#include <QObject>

class ClockTimer;

// The one application object: it owns the workbench and the services, wires them to each other and
// runs start-up and shut-down in order. Screens and the command line start from here.
class KestrixController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
    Q_PROPERTY(Workbench *workbench READ workbench CONSTANT)
    Q_PROPERTY(Settings *settings READ settings CONSTANT)
    Q_PROPERTY(AccountService *account READ account CONSTANT)
    Q_PROPERTY(DnsService *dns READ dns CONSTANT)
    Q_PROPERTY(RouteService *routes READ routes CONSTANT)
    Q_PROPERTY(GameService *games READ games CONSTANT)
    Q_PROPERTY(UpdateService *update READ update CONSTANT)
    Q_PROPERTY(DashboardService *dashboard READ dashboard CONSTANT)
    Q_PROPERTY(bool dashboardShown READ dashboardShown WRITE setDashboardShown NOTIFY dashboardShownChanged)

public:
    // The messenger defaults to the process-wide one that main() wires to the host.
    explicit KestrixController(QObject *parent = nullptr);
    explicit KestrixController(Workbench::Options options, QObject *parent = nullptr);
    ~KestrixController() override;

    static void setDefaultMessenger(ChannelMessenger *messenger);
    // The clock of controllers made without options (the screens'); the system clock when none.
    static void setDefaultClock(Clock *clock);

    // Start-up in order: host calls answered, engine found, settings and rollback copies loaded, the
    // account restored; then ready, adapters and catalogue, the timers and the first update check.
    Q_INVOKABLE void init();
    QCoro::Task<> initTask();
    // Shut-down in order; the last settings write is queued (and lands before the files close).
    Q_INVOKABLE void dispose();

    // The header's tray button: the host hides the window.
    Q_INVOKABLE void hideToTray();

    bool ready() const { return isReady; }
    Workbench *workbench() { return &bench; }
    Settings *settings() { return bench.settings(); }
    AccountService *account() { return &accountService; }
    DnsService *dns() { return &dnsService; }
    RouteService *routes() { return &routeService; }
    GameService *games() { return &gameService; }
    UpdateService *update() { return &updateService; }
    DashboardService *dashboard() { return &dashboardService; }

    // Whether the home screen has the dashboard tab selected; the sampler runs only while it has,
    // the controller is ready, the window is visible and an account is signed in.
    bool dashboardShown() const { return dashboardTab; }
    void setDashboardShown(bool value);

Q_SIGNALS:
    void readyChanged();
    void dashboardShownChanged();

private:
    QCoro::Task<> askMotion();
    void startTimers();
    void watchDashboard();
    ClockTimer *every(std::chrono::milliseconds period, std::function<QCoro::Task<>()> run);

    Workbench bench;
    AccountService accountService;
    DnsService dnsService;
    RouteService routeService;
    GameService gameService;
    UpdateService updateService;
    DashboardService dashboardService;
    bool isReady = false;
    bool dashboardTab = false; // set by the home screen
    ClockTimer *usageTimer = nullptr;
    ClockTimer *monitorTimer = nullptr;
    ClockTimer *updateTimer = nullptr;
};

#pragma once

#include "routes/game_routes.h"
#include "games/games.h"
#include "channel/method_channel.h"
#include "routes/proxy_profiles.h"
#include "dns/resolver.h"
#include "measure/sample.h"
#include "core/service_api.h"
#include "routes/subscription.h"
#include "core/tasks.h"
#include "dns/windows_dns.h"

#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QThreadPool>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <QCoroTask>
#include <QCoroQmlTask>

#include <functional>
#include <memory>
#include <optional>

enum class KestrixNoticeKind { info, success, warning, error };

class KestrixUpdater;

inline constexpr auto kestrixChannelName = "games.ferrowin/kestrix";

// The one application object: state, settings, timers and every workflow. Screens bind to its
// properties, call its methods and rebuild on `changed()`.
class KestrixController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool ready MEMBER ready NOTIFY changed)
    Q_PROPERTY(bool busy MEMBER busy NOTIFY changed)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
    Q_PROPERTY(bool windowVisible MEMBER windowVisible NOTIFY changed)
    Q_PROPERTY(bool customerSession MEMBER customerSession CONSTANT)
    Q_PROPERTY(QString message MEMBER message NOTIFY changed)
    Q_PROPERTY(int noticeKind READ noticeKindValue NOTIFY changed)
    Q_PROPERTY(bool overlay MEMBER overlay NOTIFY changed)
    Q_PROPERTY(int corner MEMBER corner NOTIFY changed)
    Q_PROPERTY(double opacity MEMBER opacity NOTIFY changed)
    Q_PROPERTY(bool shareUsage MEMBER shareUsage NOTIFY changed)
    Q_PROPERTY(bool autoUpdate MEMBER autoUpdate NOTIFY changed)
    Q_PROPERTY(bool showReleaseNotice READ showReleaseNotice NOTIFY changed)
    Q_PROPERTY(QString releaseVersion READ releaseVersionText NOTIFY changed)
    Q_PROPERTY(QStringList releaseNotes MEMBER releaseNotes NOTIFY changed)
    Q_PROPERTY(QString releaseTitle READ releaseTitle NOTIFY changed)
    Q_PROPERTY(QString releaseDetails READ releaseDetails NOTIFY changed)
    Q_PROPERTY(QString opacityText READ opacityText NOTIFY changed)
    Q_PROPERTY(QString version READ version CONSTANT)

public:
    using AdapterLister = std::function<QCoro::Task<QList<DnsAdapter>>(bool includeDisconnected)>;
    using DnsChanger = std::function<QCoro::Task<>(
        DnsAdapter adapter, std::optional<Resolver> resolver, std::optional<DnsAdapter> rollback, QSet<int> families)>;

    // The channel's messenger defaults to the process-wide one that main() wires to the host.
    explicit KestrixController(QObject *parent = nullptr);
    KestrixController(ChannelMessenger *messenger, QObject *parent = nullptr);
    ~KestrixController() override;

    static void setDefaultMessenger(ChannelMessenger *messenger);
    static QString version();

    // ---- life
    Q_INVOKABLE void init();       // starts the start-up sequence; returns at once
    QCoro::Task<> initTask();      // the same, to be awaited
    Q_INVOKABLE void dispose();

    // ---- notices
    Q_INVOKABLE void setMessage(const QString &text, int kind = int(KestrixNoticeKind::info));
    void setMessage(const QString &text, KestrixNoticeKind kind);
    void _setNotice(const QString &text, KestrixNoticeKind kind = KestrixNoticeKind::info);
    void _notify();

    // ---- settings and files
    Q_INVOKABLE void settingsChanged();
    QCoro::Task<> _persist();
    QCoro::Task<> _write(QString name, QByteArray bytes);
    QString _file(const QString &name) const;
    QString effectiveEngine() const;
    bool showReleaseNotice() const;
    Q_INVOKABLE void dismissReleaseNotice();
    // Title of the release notice and of the release-notes dialog, and the notice's details line.
    QString releaseTitle() const { return QStringLiteral("تازه‌های نسخهٔ ") + releaseVersion.value_or(version()); }
    QString releaseDetails() const
    {
        return releaseVersion == version() ? QStringLiteral("نسخه نصب شده است") : QStringLiteral("نسخهٔ جدید در دسترس است");
    }
    // The home screen's tray button: the host hides the window to the tray; the reply is ignored.
    Q_INVOKABLE void hideToTray() { channel.notify("hide", {}); }
    // The settings tab: the overlay opacity as a whole percentage, and the manual update check.
    QString opacityText() const { return QString::number(qRound(opacity * 100)) + QStringLiteral("٪"); }
    Q_INVOKABLE void checkUpdateNow() { detach(checkUpdate(true)); }

    // ---- workflow runner
    QCoro::Task<> _work(std::function<QCoro::Task<>()> task);

    bool signedIn() const { return accessToken.has_value(); }
    int noticeKindValue() const { return int(noticeKind); }
    QString releaseVersionText() const { return releaseVersion.value_or(QString()); }

    // ---- what other subsystems provide (each defined in its subsystem's folder)
    QCoro::Task<> _restoreAccount();                              // core/account
    QCoro::Task<> refreshAdapters(bool quiet = false);            // dns/dns_workflows
    QCoro::Task<> syncCatalog();                                  // core/service_api
    QCoro::Task<> reportUsage();                                  // core/service_api
    QCoro::Task<> checkUpdate(bool manual = false);               // update/update_workflows
    QCoro::Task<> _monitor();                                     // games/game_workflows
    DnsBackups _readDnsBackups(const ordered_json &json) const;              // dns; throws when unreadable
    std::optional<Resolver> _readResolver(const ordered_json &json) const;     // dns
    ordered_json _resolverJson(const Resolver &resolver) const;                // dns
    std::optional<GameEntry> _game(const ordered_json &json) const;            // games
    void _disposeDashboard();                                     // dashboard
    void _closeProxy();                                           // routes
    void stopProxy();                                             // routes
    void _disposeUpdater();                                       // update
    static std::shared_ptr<KestrixUpdater> _createUpdater();      // update
    static void _exitProgram(int code);                           // update: ends the event loop
    void _closeApiClient();                                       // core/service_api
    void _installDnsOperations();                                 // dns: sets listAdapters, changeDns

    // ---- service API (core/service_api)
    QCoro::Task<ordered_json> _json(QString method, QString path, std::optional<ordered_json> data = std::nullopt,
                                    bool auth = false);
    QCoro::Task<> _activity(QString method, std::optional<ordered_json> data = std::nullopt);
    QCoro::Task<> consentTask(bool value);
    Q_INVOKABLE QCoro::QmlTask consent(bool value);

    // ---- account session (core/account)
    QCoro::Task<> _protect(QString name, ordered_json value);
    QCoro::Task<std::optional<ordered_json>> _unprotect(QString name);
    QCoro::Task<QByteArray> _seal(ordered_json value);              // the host's "protect"; throws when refused
    QCoro::Task<std::optional<QByteArray>> _readFile(QString name); // none when missing; after queued writes
    QCoro::Task<> _removeFile(QString name);                        // queued behind earlier writes
    // `renewing`: the refresh token a renewal was started with; the result is dropped when the session
    // changes (sign-out, another account) or the controller is disposed while it is being taken.
    QCoro::Task<> _acceptAccount(ordered_json answer, bool restoreLegacy = false,
                                 std::optional<QString> renewing = std::nullopt);
    QCoro::Task<> _register(QString path, ordered_json body, QString successText);
    static ordered_json registrationSource();
    QCoro::Task<> loginTask(QString email, QString password);
    QCoro::Task<bool> requestOtpTask(QString phone);
    QCoro::Task<> loginWithOtpTask(QString phone, QString code);
    QCoro::Task<> registerWithPhoneTask(QString username, QString phone, QString otpCode);
    QCoro::Task<> registerWithEmailTask(QString username, QString email, QString password);
    QCoro::Task<> loginWithSteamTask(ordered_json answer);
    QCoro::Task<> logoutTask();
    Q_INVOKABLE QCoro::QmlTask login(const QString &email, const QString &password);
    Q_INVOKABLE QCoro::QmlTask requestOtp(const QString &phone); // resolves to a bool
    Q_INVOKABLE QCoro::QmlTask loginWithOtp(const QString &phone, const QString &code);
    Q_INVOKABLE QCoro::QmlTask registerWithPhone(const QString &username, const QString &phone, const QString &otpCode);
    Q_INVOKABLE QCoro::QmlTask registerWithEmail(const QString &username, const QString &email,
                                                 const QString &password);
    Q_INVOKABLE QCoro::QmlTask logout();

    // ---- route store (core/profile_store)
    // The number of routes added (0: all were stored already); throws ProfileStoreError when refused
    // (signed out, a workflow running, another change being written) or past the 60-route limit.
    QCoro::Task<int> addProxy(QList<ProxyProfile> routes, std::optional<QString> url = std::nullopt,
                              std::optional<ProxySubscription> subscription = std::nullopt);
    QCoro::Task<> removeProxy(ProxyProfile route);
    bool canRefreshSubscription(const QString &id) const;
    QCoro::Task<> refreshSubscription(QString id); // runs through _work
    QCoro::Task<std::optional<QString>> readProfileFile();
    QCoro::Task<> _saveProfiles(QString sub, QList<ProxyProfile> routes, QHash<ProxyProfile, QString> routeSubscription,
                                QHash<QString, ProxySubscription> subs, QHash<QString, QString> urls);

Q_SIGNALS:
    void changed();

public:
    // ---- infrastructure
    MethodChannel channel;
    QString dataDir;
    bool customerSession = false;
    bool ready = false;
    bool busy = false;
    bool disposed = false;
    bool windowVisible = true;
    QString message;
    KestrixNoticeKind noticeKind = KestrixNoticeKind::info;
    QTimer *monitorTimer = nullptr;
    QTimer *usageTimer = nullptr;
    QTimer *updateTimer = nullptr;
    QTimer *saveTimer = nullptr;
    QFuture<void> saveChain; // tail of the queued settings writes

    // ---- settings
    QString engine;
    std::optional<QString> defaultEngine;
    bool overlay = true;
    int corner = 1;
    double opacity = 0.65;
    bool shareUsage = false;
    bool autoUpdate = true;
    std::optional<QString> seenReleaseVersion;
    QList<Resolver> savedResolvers;
    QList<GameEntry> customGames;

    // ---- account
    std::optional<QString> accessToken;
    std::optional<QString> refreshToken;
    std::optional<QString> accountSub;
    std::optional<QString> unreadableStore; // the account whose stored routes could not be read

    // ---- service API
    ServiceEndpoint serviceEndpoint = ServiceEndpoint::fromEnvironment();
    HttpLimits serviceLimits;
    std::unique_ptr<QNetworkAccessManager> apiClient;
    std::shared_ptr<ActivityRenewal> activityRequest; // the token renewal in flight

    // ---- catalogue
    QList<GameEntry> catalogGames = builtInGames();
    QList<Resolver> catalogResolvers;

    // ---- DNS workflows (dns/dns_workflows)
    Q_INVOKABLE void compareDns();
    QCoro::Task<> compareDnsTask();
    void applyDns(const Resolver &resolver);
    QCoro::Task<> applyDnsTask(Resolver resolver);
    Q_INVOKABLE void restoreDns(const QString &guid);
    QCoro::Task<> restoreDnsTask(QString guid);
    Q_INVOKABLE bool addResolver(const QString &name, const QString &addresses);
    QList<Resolver> resolvers() const;
    std::optional<Resolver> recommended() const;
    std::optional<Resolver> selectedResolver() const;
    QList<DnsAdapter> savedDnsAdapters() const;
    void _updateAdapters(const QList<DnsAdapter> &list);
    std::optional<DnsAdapter> _findAdapter(const QList<DnsAdapter> &list, const std::optional<QString> &guid) const;
    QCoro::Task<> _saveDnsBackups(DnsBackups backups);

    // ---- DNS
    AdapterLister listAdapters;
    DnsChanger changeDns;
    QList<DnsAdapter> adapters;
    std::optional<DnsAdapter> selectedAdapter;
    OrderedMap<Resolver, Sample> dnsResults; // in completion order
    int dnsCompareTotal = 0;
    DnsBackups dnsBackups;
    QHash<QString, Resolver> appliedResolvers;

    // ---- routes
    // Checks the URL, downloads the subscription and reads its body leniently (routes/route_workflows).
    // Throws SubscriptionError or ProfileFormatError.
    QCoro::Task<SubscriptionRead> readSubscription(QString url);
    SubscriptionClientSettings subscriptionClient; // stage limits and extra CA of subscription downloads
    QList<ProxyProfile> profiles;
    QHash<QString, ProxySubscription> subscriptions;
    QHash<ProxyProfile, QString> profileSubscription;
    QHash<QString, QString> subscriptionUrls;
    bool profilesSaving = false;
    QHash<ProxyProfile, Sample> proxyResults;
    std::shared_ptr<LocalProxy> proxy;
    std::optional<ProxyProfile> activeProfile;
    std::optional<RouteTarget> proxyTarget;
    std::optional<Sample> directSample;
    int proxyCompareTotal = 0;
    bool comparingProxies = false;
    int proxyGeneration = 0;
    std::optional<RouteTarget> autoRouteTarget;
    std::optional<QString> autoRouteExe;
    std::optional<qint64> autoRoutePid;

    // ---- games
    std::optional<GameEntry> currentGame;
    std::optional<GameEntry> selectedServer;
    std::optional<GameEntry> peersGame;
    QList<RouteTarget> gamePeers;
    std::optional<QDateTime> peersUpdatedAt;
    std::optional<QDateTime> peersQueriedAt;
    std::optional<QDateTime> lastGameProbe;
    QHash<QString, Sample> gameResults;
    QHash<QString, QList<std::optional<double>>> gameHistory;
    QList<GameEntry> relayServers;
    bool monitoring = false;
    bool overlayShown = false;

    // ---- updates
    std::optional<QString> releaseVersion;
    QStringList releaseNotes;
    std::shared_ptr<KestrixUpdater> updater = _createUpdater(); // kept alive by a running check
    std::function<void(int)> exitProgram = _exitProgram;        // after a started installer

private:
    void _loadSettings(const QByteArray &text);
    QByteArray _settingsBytes() const;
    MethodReply _onHostCall(const QString &method, const ChannelValue &arguments);
    void _startTimers();
    QNetworkAccessManager *_apiClient();
    QCoro::Task<> _renewSession(std::shared_ptr<ActivityRenewal> renewal, QString token);

    QThreadPool fileQueue; // one thread: state files are written one after another, in order
};

/*
 * Keeps an account's stored proxy routes and subscriptions, measures them, and runs the local
 * engine of the active one. Store changes are prepared on a copy and written sealed; memory
 * follows after the write, if the same account is still signed in. A started route is a LocalProxy
 * handed to adopt(), and a RouteWatch then checks it and can have it replaced on the same ports.
 * Coroutines may resume after a sign-out or a stop, so they take a lifetime, the account subject
 * and often proxyGeneration before suspending and compare them afterwards.
 */
#include "routes/route_service.h"

#include "account/account_session.h"
#include "core/settings.h"
#include "core/tasks.h"
#include "core/workbench.h"
#include "logging/categories.h"
#include "logging/failure.h"
#include "net/clock.h"
#include "routes/route_compare.h"

#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <set>
#include <utility>

namespace {
const QString refreshedText = QStringLiteral("حجم و انقضای اشتراک به‌روز شد.");

// One file for each account: the subject "abc" gives "profiles-abc.dpapi".
QString storeName(const QString &sub)
{
    return QStringLiteral("profiles-") + sub + QStringLiteral(".dpapi");
}
} // namespace

RouteService::RouteService(Workbench &workbench, const AccountSession &session, QObject *parent)
    : QObject(parent), bench(workbench), account(session),
#ifdef Q_OS_WIN
      curl(QStringLiteral("C:\\Windows\\System32\\curl.exe"))
#else
      curl(QStringLiteral("/usr/bin/curl"))
#endif
{
    // Switching failover on or off thus starts or ends the watch of a running engine without
    // restarting it.
    connect(bench.settings(), &Settings::changed, this, &RouteService::updateWatch);
}

RouteService::~RouteService() = default;

ReferencePoint RouteService::referencePoint() const
{
    return referenceOf(bench.service().endpoint());
}

Lifetime RouteService::lifetime() const
{
    // Taken before a suspension and tested after it: once it is false, members must not be
    // touched, as the service may be gone.
    return bench.lifetime().with(ownLife);
}

void RouteService::notify()
{
    if (!bench.disposed())
        Q_EMIT changed();
}

// ---------------------------------------------------------------- the account's store

QCoro::Task<std::function<void()>> RouteService::loadStore(QString sub, bool restoreLegacy)
{
    // Reading and applying are separate: memory stays as it is until the caller runs the returned
    // function. That function is empty when the service ended meanwhile, so it has to be tested
    // before the call.
    const Lifetime alive = lifetime();
    const QString ownName = storeName(sub);
    // The legacy file is considered just as long as the account has no file of its own.
    const bool legacy = restoreLegacy && !QFileInfo::exists(bench.files().path(ownName));
    const QString name = legacy ? QStringLiteral("profiles.dpapi") : ownName;
    RouteStore loaded;
    bool unreadableOwn = false;
    try {
        const std::optional<ordered_json> value = co_await bench.sealed().unprotect(name);
        if (!alive)
            co_return {};
        if (!value || !(value->is_object() || value->is_array())) {
            // A missing file is an ordinary empty store. An own file that exists but gives no
            // usable document is marked, so that the next write keeps it.
            unreadableOwn = !legacy && QFileInfo::exists(bench.files().path(name));
        } else {
            loaded = readRouteStore(*value);
            const bool routesFound =
                value->is_array() || (value->contains("profiles") && value->at("profiles").is_array());
            // Without a route list nothing is written: an own file, once there, would stop later
            // loads from looking at the legacy one.
            if (legacy && routesFound) {
                // The legacy file stays; its subscriptions are not carried over.
                ordered_json migrated = ordered_json::array();
                for (const RouteEntry &route : std::as_const(loaded.routes))
                    migrated.push_back(storedRoute(route.profile));
                co_await bench.sealed().protect(ownName, migrated);
            }
        }
    } catch (const SealedFormatError &e) {
        qCWarning(lcRoutes, "route store unreadable, kept aside at the next write: %s",
                  qUtf8Printable(failureText(e)));
        unreadableOwn = !legacy; // unsealed, but not UTF-8 JSON: kept aside at the next write
    } catch (const std::exception &e) {
        // When the migration's write is what failed, `loaded` already holds the legacy routes and
        // they are still applied.
        qCWarning(lcRoutes, "route store not read: %s", qUtf8Printable(failureText(e)));
    }
    if (!alive)
        co_return {};
    co_return [this, sub, loaded, unreadableOwn] {
        store = loaded;
        // Samples belong to the routes of the previous store and go with it.
        results.clear();
        arrived.clear();
        if (unreadableOwn)
            unreadable = sub;
        else
            unreadable.reset();
        notify();
    };
}

void RouteService::clearAccount()
{
    store = RouteStore();
    results.clear();
    arrived.clear();
    unreadable.reset();
    directSample.reset();
    proxyTarget.reset();
    autoRouteTarget.reset();
    autoRouteExe.reset();
    autoRoutePid.reset();
    // Last, because stopProxy() sends the change signal and listeners should then find the other
    // fields already cleared. Its generation step also turns away a start that is still opening.
    stopProxy();
}

// Seals and writes `content` without changing the in-memory routes; callers update those after it
// returns.
QCoro::Task<> RouteService::saveStore(QString sub, RouteStore content)
{
    const Lifetime exists = bench.existence().with(ownLife);
    const QByteArray sealed = co_await bench.sealed().seal(routeStoreDocument(content));
    // An exception, not a plain return, so that a caller cannot take this for a finished write.
    // commitStore() finds its own lifetime ended and answers false.
    if (!exists)
        throw ProtectionError();
    // A store that could not be read is kept beside the new one instead of being replaced.
    const bool setAside = unreadable == sub;
    std::function<bool(const QByteArray &)> keepOld;
    if (!setAside)
        keepOld = [](QByteArray) { return true; };
    co_await bench.files().replace(storeName(sub), sealed, keepOld);
    // The mark goes after the write has succeeded, so a failed one leaves it for the next try. It
    // is compared again because another account's load may have set it during the write.
    if (exists && setAside && unreadable == sub)
        unreadable.reset();
}

// Writes the store under the `saving` flag. Gives true once written and false when the service
// ended meanwhile; a failed write is rethrown.
QCoro::Task<bool> RouteService::commitStore(QString sub, RouteStore next)
{
    const Lifetime exists = bench.existence().with(ownLife);
    // Set before the first suspension: addProxy(), removeProxy() and refreshSteps() turn back
    // while it is set, so none of them begins from a store about to be superseded.
    saving = true;
    std::exception_ptr failure;
    try {
        co_await saveStore(sub, std::move(next));
    } catch (...) {
        // Held back until `saving` is cleared; otherwise one failed write would block later
        // changes. The lifetime is tested first because the flag is a member.
        failure = std::current_exception();
    }
    if (!exists)
        co_return false;
    saving = false;
    if (failure)
        std::rethrow_exception(failure);
    co_return true;
}

// Adds the routes not yet stored from the same source and gives their number. With A stored and A,
// B, B passed in, B is added once and the result is 1.
QCoro::Task<int> RouteService::addProxy(QList<ProxyProfile> routes,
                                        std::optional<QString> url,
                                        std::optional<ProxySubscription> subscription)
{
    // Refused, unlike "all stored already" (0): the import dialog keeps its preview.
    const std::optional<QString> owner = account.subject();
    if (!owner || bench.busy() || saving)
        throw ProfileStoreError("Profile store busy");
    const QString sub = *owner;

    // Routes that come without a subscription have the empty id as their source. Duplicates are
    // sought within one source, so a pasted route may also be stored from a subscription.
    const QString source = subscription ? subscription->id : QString();
    std::set<std::string> known;
    for (const RouteEntry &entry : std::as_const(store.routes))
        if (entry.subscriptionId == source)
            known.insert(entry.profile.duplicateKey());
    QList<RouteEntry> fresh;
    // insert() reports false both for a stored route and for one repeated earlier in this list.
    for (const ProxyProfile &p : std::as_const(routes))
        if (known.insert(p.duplicateKey()).second)
            fresh.append(RouteEntry{p, source});
    // Counted after duplicates are dropped, so importing stored routes again does not fail on a
    // full store.
    if (store.routes.size() + fresh.size() > storedProfileLimit)
        throw ProfileStoreError("Too many profiles");

    // Written even when `fresh` is empty, since the subscription's details or address may be new.
    RouteStore next = store;
    next.routes += fresh;
    if (subscription) {
        next.subscriptions.insert(subscription->id, *subscription);
        if (url)
            next.subscriptionUrls.insert(subscription->id, *url);
    }

    if (!co_await commitStore(sub, next))
        co_return 0;
    // The file written belongs to `sub`; if another account is signed in by now, its store in
    // memory must not receive these routes.
    if (account.subject() == sub) {
        store.routes.append(fresh);
        for (auto it = next.subscriptions.constBegin(); it != next.subscriptions.constEnd(); ++it)
            store.subscriptions.insert(it.key(), it.value());
        for (auto it = next.subscriptionUrls.constBegin(); it != next.subscriptionUrls.constEnd(); ++it)
            store.subscriptionUrls.insert(it.key(), it.value());
        notify();
    }
    co_return int(fresh.size());
}

// Removes one stored entry, that is, a route from one source. Unlike addProxy(), it returns
// silently when the service is busy or nobody is signed in.
QCoro::Task<> RouteService::removeProxy(RouteEntry route)
{
    const std::optional<QString> owner = account.subject();
    if (!owner || bench.busy() || saving)
        co_return;
    const QString sub = *owner;
    RouteStore next = store;
    next.routes.removeOne(route);
    // Nothing in memory changes unless the write succeeded and the account is still the same.
    if (!co_await commitStore(sub, next) || account.subject() != sub)
        co_return;
    RouteStore remaining = store;
    remaining.routes.removeOne(route);
    // The same route may stay stored from its other source: then it keeps its result and stays active.
    const bool gone = !remaining.contains(route.profile);
    // Stopped while `store` still holds the entry; the signal sent by stopProxy() is followed by
    // another one at the end, after the removal.
    if (gone && active == route.profile)
        stopProxy();
    store.routes = remaining.routes;
    if (gone) {
        results.remove(route.profile);
        arrived.removeAll(route.profile);
    }
    // A subscription leaves memory with its last route: with two routes of one id, removing the
    // first keeps its details and address, removing the second drops both. keys() returns a
    // separate list, so removing inside the loops does not disturb them.
    QSet<QString> used;
    for (const RouteEntry &entry : std::as_const(store.routes))
        used.insert(entry.subscriptionId);
    for (const QString &id : store.subscriptions.keys())
        if (!used.contains(id))
            store.subscriptions.remove(id);
    for (const QString &id : store.subscriptionUrls.keys())
        if (!used.contains(id))
            store.subscriptionUrls.remove(id);
    notify();
}

// Renews the details of a subscription and leaves its stored routes alone: the downloaded routes
// are parsed but not used here. A body without a usable route therefore fails the refresh before
// anything is written.
QCoro::Task<> RouteService::refreshSteps(QString id)
{
    const std::optional<QString> owner = account.subject();
    if (!store.subscriptionUrls.contains(id) || !owner || saving)
        co_return;
    const Lifetime alive = lifetime();
    const QString url = store.subscriptionUrls.value(id);
    const QString sub = *owner;
    const SubscriptionRead read = co_await readSubscription(url);
    // The details must carry the id that was asked for; otherwise they would be filed under
    // another subscription.
    if (!alive || account.subject() != sub || read.details.id != id)
        co_return;
    // Copied after the download, so changes made to the store while it ran are included.
    RouteStore next = store;
    next.subscriptions.insert(id, read.details);
    co_await saveStore(sub, next);
    if (!alive || account.subject() != sub)
        co_return;
    store.subscriptions.insert(id, read.details);
    bench.setNotice(refreshedText);
}

QCoro::Task<> RouteService::refreshSubscription(QString id)
{
    // The lambda is no coroutine itself: it passes `id` by value into refreshSteps(), whose frame
    // keeps its own copy and does not depend on the lambda's captures.
    const std::function<QCoro::Task<>()> steps = [this, id] { return refreshSteps(id); };
    co_await bench.run(steps);
}

QCoro::Task<std::optional<QString>> RouteService::readProfileFile()
{
    const ChannelValue chosen = co_await bench.channel().invokeMethod(QStringLiteral("selectConfig"));
    // An answer that is no text, or an empty one, counts as no file chosen, not as a failure.
    if (!chosen.isString() || chosen.toString().isEmpty())
        co_return std::nullopt;
    co_return co_await readProfilePath(chosen.toString());
}

QCoro::Task<QString> RouteService::readProfilePath(QString path)
{
    // Read beside the interface thread; one byte past the limit tells a file that is too long.
    QFuture<std::optional<QByteArray>> reading = QtConcurrent::run([path]() -> std::optional<QByteArray> {
        // The task captures just the path, so it does not touch the service if that ends during
        // the read.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.read(profileFileLimit + 1);
    });
    const std::optional<QByteArray> bytes = co_await reading;
    // Unset means that the file could not be opened; an empty file gives empty bytes and so an
    // empty text.
    if (!bytes)
        throw FileError("Cannot read " + path.toStdString());
    if (bytes->size() > profileFileLimit)
        throw ProfileStoreError("File too large");
    co_return QString::fromUtf8(*bytes);
}

// Downloads and parses a subscription without touching the store; refused addresses, failed
// downloads and unusable bodies reach the caller as exceptions.
QCoro::Task<SubscriptionRead> RouteService::readSubscription(QString url)
{
    const Lifetime alive = lifetime();
    const QUrl source = subscriptionUrl(url);
    const SubscriptionResponse response = co_await downloadSubscription(source, downloads);
    // There is no result to give at this point, so the wait ends with an exception.
    if (!alive)
        throw SubscriptionError("Subscription read abandoned");
    SubscriptionRead read;
    read.details = ProxySubscription::fromResponse(source, response.userInfo, response.title);
    const std::optional<QString> body = routes::decodeUtf8(response.body);
    if (!body)
        throw ProfileFormatError("Invalid UTF-8");
    // Mixed mode skips refused items, so one bad link does not lose the others.
    read.profiles = parseSubscription(*body, true);
    read.source = source;
    co_return read;
}

// ---------------------------------------------------------------- engine and active route

QString RouteService::effectiveEngine() const
{
    // An empty path stands for "no engine". A customer session gets it whatever the settings say;
    // otherwise the user's choice goes before the default.
    if (bench.customerSession())
        return {};
    QString chosen = bench.settings()->engine();
    if (!chosen.isEmpty())
        return chosen;
    return defaultEngine.value_or(QString());
}

void RouteService::setDefaultEngine(std::optional<QString> path)
{
    defaultEngine = std::move(path);
    notify();
}

bool RouteService::needsXray(const ProxyProfile &route) const
{
    // False also when the engine's kind is unknown: a path that names no engine is left to fail
    // when it is opened.
    const std::optional<EngineKind> kind = engineKindInUse();
    return kind && !engineCarries(*kind, route.outbound);
}

namespace {
const QString customerCompareText = QStringLiteral("آزمایش پراکسی از حساب مشتری در دسترس نیست.");
const QString customerEngineText = QStringLiteral("اجرای موتور پراکسی از حساب مشتری در دسترس نیست.");
const QString directBetterText = QStringLiteral(
    "اتصال مستقیم برای مقصد انتخابی پایدارتر یا سریع‌تر بود.");
const QString noRouteText = QStringLiteral(
    "مسیر قابل اتکایی پیدا نشد. برای پیشنهاد، دست‌کم دو پاسخ از سه آزمون لازم است.");
const QString referenceReadyText = QStringLiteral("پیشنهاد بر پایهٔ آزمون HTTPS مرجع آماده است.");
const QString targetReadyText = QStringLiteral("پیشنهاد برای مقصد TCP انتخابی آماده است.");

struct CustomerSessionError : std::runtime_error
{
    explicit CustomerSessionError(const QString &text) : std::runtime_error(text.toStdString()) {}
};

// The host's answer to "watch": true only when it is exactly true.
QCoro::Task<bool> watchProcess(const MethodChannel *channel, qint64 pid)
{
    // The process id travels as a 32-bit value in a map with the single key "pid".
    ChannelValue::Map arguments;
    arguments.emplace_back(ChannelValue(QStringLiteral("pid")), ChannelValue(qint32(pid)));
    try {
        const ChannelValue reply =
            co_await channel->invokeMethod(QStringLiteral("watch"), ChannelValue(arguments));
        co_return reply.isBool() && reply.toBool();
    } catch (const std::exception &e) {
        qCWarning(lcRoutes, "host did not watch the engine: %s", qUtf8Printable(failureText(e)));
        // A host that fails to answer is treated like one that refuses, so the caller gets false
        // and no exception.
        co_return false;
    }
}
} // namespace

// The returned function holds the channel and not the service, so it may outlive the service but
// not the channel.
Supervise RouteService::supervisor() const
{
    const MethodChannel *channel = &bench.channel();
    return [channel](qint64 pid) { return watchProcess(channel, pid); };
}

bool RouteService::sameAccount(const QString &sub) const
{
    return !bench.disposed() && account.subject() == sub;
}

std::optional<ProxyProfile> RouteService::recommendedProxy() const
{
    // `results` is a hash without a useful order; walking `arrived` puts the samples in order of
    // arrival, which bestRoute() needs to settle ties.
    QList<std::pair<ProxyProfile, Sample>> ordered;
    for (const ProxyProfile &route : arrived)
        ordered.append({route, results[route]});
    const auto best = bestRoute(ordered);
    return best ? std::optional<ProxyProfile>(best->first) : std::nullopt;
}

bool RouteService::directRecommended() const
{
    // Either sample may be absent: the direct one when the last comparison had no TCP target, the
    // other when no route qualifies.
    const std::optional<ProxyProfile> best = recommendedProxy();
    return directPreferred(directSample, best ? std::optional<Sample>(results[*best]) : std::nullopt);
}

QCoro::Task<> RouteService::compareProxy(std::optional<RouteTarget> target, bool activate)
{
    const Lifetime alive = lifetime();
    // Tells whether run() really called the steps. It is shared because the lambda holds a copy of
    // the pointer, and both must see the same value.
    auto began = std::make_shared<bool>(false);
    const std::function<QCoro::Task<>()> steps = [this, target, activate, began] {
        *began = true;
        return compareSteps(target, activate);
    };
    co_await bench.run(steps);
    // Cleared here because compareSteps() has several ways out that leave it set. Without `began`,
    // a call that never started its steps could clear the flag of a comparison still under way.
    if (alive && *began && comparing) {
        comparing = false;
        notify();
    }
}

QCoro::Task<> RouteService::compareSteps(std::optional<RouteTarget> given, bool activate)
{
    const std::optional<QString> owner = account.subject();
    if (bench.customerSession() || !owner)
        throw CustomerSessionError(customerCompareText);
    const Lifetime alive = lifetime();
    const QString sub = *owner;
    // stopProxy() changes the number, so a stop made while routes are measured is noticed before
    // anything is started.
    const int generation = proxyGeneration;
    // A UDP target cannot be measured over TCP; the comparison then uses the reference check and
    // has no direct sample.
    const std::optional<RouteTarget> target =
        given && given->transport == RouteTransport::tcp ? given : std::nullopt;

    proxyTarget = target;
    directSample.reset();
    results.clear();
    arrived.clear();
    QList<ProxyProfile> routes; // a route stored from two sources is measured once
    for (const RouteEntry &entry : std::as_const(store.routes))
        if (!routes.contains(entry.profile))
            routes.append(entry.profile);
    const QString enginePath = effectiveEngine();
    // Matches the number of results to expect: with five routes of which the engine carries four,
    // the total is 4.
    compareTotal = int(carriedRoutes(routes, enginePath).size()); // the others are skipped at once
    comparing = true;
    notify();

    RouteProbeSettings settings{enginePath, supervisor(), curl, referencePoint(), &bench.clock()};
    RouteCompareHooks hooks;
    // `alive` comes first, so that sameAccount() is not called on a service that is gone.
    hooks.proceed = [this, alive, sub] { return alive && sameAccount(sub); };
    hooks.result = [this](ProxyProfile route, Sample sample) {
        // Tested before the insertion below, so a route enters `arrived` once even if it is
        // measured again.
        if (!results.contains(route))
            arrived.append(route);
        results.insert(route, sample);
        notify();
    };
    const std::optional<Sample> directMeasured =
        co_await compareThroughEngines(routes, target, settings, hooks);

    if (!alive || !sameAccount(sub))
        co_return;
    directSample = directMeasured;
    if (directRecommended()) {
        // After a stop during the measurements, the running state is left as it is and just the
        // notice is given.
        if (activate && proxyGeneration == generation)
            stopProxy();
        bench.setNotice(directBetterText);
    } else if (const std::optional<ProxyProfile> best = recommendedProxy(); !best) {
        bench.setNotice(noRouteText);
    } else if (activate && proxyGeneration == generation &&
               !(given && given->transport == RouteTransport::udp)) {
        // Called directly because this already runs inside bench.run(). A UDP target does not get
        // here: for it the result stays a suggestion.
        co_await startSteps(*best, given);
        co_return;
    } else {
        bench.setNotice(target ? targetReadyText : referenceReadyText);
    }
    notify();
}

QCoro::Task<> RouteService::startProxy(ProxyProfile route, std::optional<RouteTarget> target)
{
    const std::function<QCoro::Task<>()> steps = [this, route, target] { return startSteps(route, target); };
    co_await bench.run(steps);
}

// Opens the new engine before the old one is touched, so a failed start leaves the active route
// running.
QCoro::Task<> RouteService::startSteps(ProxyProfile route, std::optional<RouteTarget> target)
{
    if (bench.customerSession())
        throw CustomerSessionError(customerEngineText);
    const std::optional<QString> owner = account.subject();
    // The route may have been removed since it was offered; that ends quietly, without an error.
    if (!owner || !store.contains(route))
        co_return;
    const Lifetime alive = lifetime();
    const QString sub = *owner;
    const int generation = proxyGeneration;
    const QString enginePath = effectiveEngine();
    // Checked before opening, so the user gets the reason as an information notice instead of an
    // engine failure.
    if (needsXray(route))
        throw NoticeError(needsXrayText(), KestrixNoticeKind::info);
    const Supervise supervise = supervisor();
    std::unique_ptr<LocalProxy> opened =
        co_await LocalProxy::open(enginePath, route, supervise, target, &bench.clock());
    if (!alive || !sameAccount(sub)) {
        opened->close();
        co_return;
    }
    // The route was removed or stopProxy() was called while the engine opened. With 4 noted at the
    // start and 5 now, the fresh engine is closed and not adopted.
    if (!store.contains(route) || proxyGeneration != generation) {
        opened->close();
        co_return;
    }
    // updateWatch() keeps a watch that exists, so the old one must go first; otherwise it would go
    // on under the previous route's tag.
    endWatch();
    adopt(std::move(opened), route);
    updateWatch();
    // A tunnel port, when there is one, is what the game connects to; without it the notice gives
    // the SOCKS5 port.
    if (const std::optional<int> tunnel = engine->tunnelPort())
        bench.setNotice(QStringLiteral("مسیر بازی آماده است. در بازی به 127.0.0.1:") +
                        QString::number(*tunnel) + QStringLiteral(" وصل شو."));
    else
        bench.setNotice(QStringLiteral("SOCKS5 محلی روی 127.0.0.1:") + QString::number(engine->socksPort()) +
                        QStringLiteral(" فعال است."));
    notify();
}

// Takes ownership of an opened engine, closes the one before it and makes `route` active. The
// watch and the change signal are left to the caller.
void RouteService::adopt(std::unique_ptr<LocalProxy> opened, const ProxyProfile &route)
{
    if (engine)
        engine->close();
    engine = std::move(opened);
    active = route;
    // Kept to recognise the engine: the exit handler compares this pointer and does not follow it,
    // so a late exit of a replaced engine changes nothing.
    LocalProxy *current = engine.get();
    current->onExit([this, current] {
        if (engine.get() != current)
            return;
        engine.reset();
        active.reset();
        endWatch();
        notify();
    });
}

void RouteService::stopProxy()
{
    // Raised even when no engine runs: a start or replacement still under way compares the number
    // and closes what it opened.
    ++proxyGeneration;
    endWatch();
    if (engine) {
        engine->close();
        engine.reset();
    }
    active.reset();
    notify();
}

void RouteService::configureAutoRoute(std::optional<QString> exe, std::optional<RouteTarget> target)
{
    if (bench.customerSession() || !account.signedIn() ||
        (target && target->transport == RouteTransport::udp))
        return;
    // Program and target are kept together or not at all: without a program the target is dropped,
    // and without a target the program is dropped below.
    if (!exe)
        target.reset();
    autoRouteTarget = target;
    autoRouteExe = exe && target ? exe : std::nullopt;
    // Forgetting the process lets one that is already running trigger the new setting.
    autoRoutePid.reset();
    notify();
    Q_EMIT autoRouteChanged();
}

bool RouteService::fireAutoRoute(const QString &exe, qint64 pid)
{
    // One process fires once, and a running engine is left alone. A program other than the
    // configured one, or an unset target, does nothing.
    if (autoRoutePid == pid || autoRouteExe != exe || !autoRouteTarget || bench.busy() || engine ||
        effectiveEngine().isEmpty() || store.routes.isEmpty())
        return false;
    // Noted before the comparison starts, so a failed one is not repeated for the same process.
    // The comparison runs detached: true means started, not finished.
    autoRoutePid = pid;
    detach(compareProxy(autoRouteTarget, true));
    return true;
}

// Ends the watch and the engine like stopProxy(), but sends no signal and leaves proxyGeneration
// as it is.
void RouteService::closeProxy()
{
    endWatch();
    if (engine) {
        engine->close();
        engine.reset();
    }
    active.reset();
}

// ---------------------------------------------------------------- the watch of the active route

namespace {
const QString noAlternativeText = QStringLiteral("هیچ مسیر جایگزینی پاسخ نداد.");

QString replacedText(const QString &dead, const QString &replacement)
{
    return QStringLiteral("مسیر «") + dead + QStringLiteral("» پاسخ نداد؛ «") + replacement +
           QStringLiteral("» جایگزین شد.");
}
} // namespace

void RouteService::updateWatch()
{
    // May be called at any time: it ends the watch when a condition no longer holds, starts one
    // when all hold, and leaves a running one as it is.
    const bool wanted = engine && active && !bench.disposed() && !bench.customerSession() &&
                        bench.settings()->routeFailover();
    if (!wanted) {
        endWatch();
        return;
    }
    if (watch)
        return;
    RouteWatchHooks hooks;
    hooks.check = [this](std::chrono::milliseconds limit) { return checkActive(limit); };
    // Says no while another operation or a store write is under way, so that the watch does not
    // act in the middle of it.
    hooks.allowed = [this] { return engine && !bench.busy() && !bench.disposed() && !saving; };
    hooks.rank = [this] { return rankOthers(); };
    hooks.replace = [this](QList<ProxyProfile> order) { return replaceActive(std::move(order)); };
    hooks.report = [this](const RouteWatchReport &report) { watchReport(report); };
    watch = std::make_unique<RouteWatch>(bench.clock(), active->tag, std::move(hooks));
    watch->start();
}

void RouteService::endWatch()
{
    watch.reset();
    // The samples were gathered for this watch and must not reach a later replacement.
    watchSamples.clear();
}

QCoro::Task<bool> RouteService::checkActive(std::chrono::milliseconds limit)
{
    if (!engine)
        co_return false;
    // Probe and port are taken before the wait, as the engine may be gone when the answer comes.
    const RouteProbe probe = watchProbe(engine->target(), referencePoint());
    const int port = engine->socksPort();
    const std::optional<double> trip = co_await attemptRoute(probe, port, limit, &bench.clock());
    co_return trip.has_value();
}

QCoro::Task<QList<ProxyProfile>> RouteService::rankOthers()
{
    const std::optional<QString> owner = account.subject();
    if (!engine || !active || !owner || bench.customerSession())
        co_return QList<ProxyProfile>();
    const Lifetime alive = lifetime();
    const QString sub = *owner;
    const int generation = proxyGeneration;
    // Used for identity only: if another engine has taken its place, the ranking no longer applies
    // and is given up.
    const LocalProxy *watched = engine.get();
    const std::optional<RouteTarget> target = engine->target();
    QList<ProxyProfile> others = store.profiles();
    others.removeAll(*active);
    if (others.isEmpty())
        co_return QList<ProxyProfile>();

    // The others are measured while the watched engine still holds the ports.
    const RouteProbeSettings settings{effectiveEngine(), supervisor(), curl, referencePoint(),
                                      &bench.clock()};
    // Each worker holds its own copy of the hooks; the shared list brings their samples together.
    auto found = std::make_shared<QList<std::pair<ProxyProfile, Sample>>>();
    RouteCompareHooks hooks;
    hooks.proceed = [this, alive, sub, generation, watched] {
        return alive && sameAccount(sub) && proxyGeneration == generation && engine.get() == watched;
    };
    hooks.result = [found](ProxyProfile route, Sample sample) { found->append({route, sample}); };
    hooks.measure = quickMeasure(watchProbe(target, settings.reference), settings.clock);
    // No target is passed, so no direct probe is made; hooks.measure tests each route against the
    // watched engine's target.
    co_await compareThroughEngines(others, std::nullopt, settings, hooks);
    if (!hooks.proceed())
        co_return QList<ProxyProfile>();
    // Kept aside for replaceActive(), which publishes them if an engine is running again.
    watchSamples = *found;
    co_return replacementOrder(*found);
}

QCoro::Task<std::optional<QString>> RouteService::replaceActive(QList<ProxyProfile> order)
{
    const std::optional<QString> owner = account.subject();
    if (!engine || !active || !owner || bench.customerSession())
        co_return std::nullopt;
    const Lifetime alive = lifetime();
    const QString sub = *owner;
    const int generation = proxyGeneration;
    // Route, ports and target are copied now because the engine holding them is about to be
    // released.
    const ProxyProfile dead = *active;
    const EnginePorts ports{engine->socksPort(), engine->tunnelPort()};
    const std::optional<RouteTarget> target = engine->target();
    const RouteProbeSettings settings{effectiveEngine(), supervisor(), curl, referencePoint(),
                                      &bench.clock()};
    // Emptied as it is taken, so the same samples are not published twice.
    const QList<std::pair<ProxyProfile, Sample>> found = std::exchange(watchSamples, {});
    order.removeAll(dead);
    if (order.isEmpty())
        co_return std::nullopt;

    // The dead engine gives its ports up to the replacement; failing that, it is started again on them.
    std::unique_ptr<LocalProxy> released = std::move(engine);
    // `engine` is already empty here, so the exit handler set in adopt() does not match and
    // `active` keeps its value during the swap.
    released->close();
    released.reset();
    notify();
    const std::function<bool()> proceed = [this, alive, sub, generation] {
        return alive && sameAccount(sub) && proxyGeneration == generation && !engine;
    };
    // The old route is the last resort: with B and C ranked and A dead, the order is B, C, A.
    QList<ProxyProfile> tried = order;
    tried.append(dead);
    std::optional<OpenedRoute> opened = co_await openOnPorts(tried, settings, target, ports, proceed);
    // Tested apart from proceed(), because the branch below reads members even when proceed() says
    // no.
    if (!alive)
        co_return std::nullopt;
    if (!proceed() || !opened || !store.contains(opened->route)) {
        if (opened)
            opened->proxy->close();
        // Nobody else has stopped or started anything, so `active` still names a route without an
        // engine; stopProxy() clears it.
        if (proxyGeneration == generation && !engine) {
            qCWarning(lcRoutes, "no route could be started on the local ports again");
            stopProxy();
        }
        co_return std::nullopt;
    }
    const ProxyProfile chosen = opened->route;
    adopt(std::move(opened->proxy), chosen);
    // Published also when the old route came back, since the other routes were measured all the
    // same.
    for (const auto &[route, sample] : found) {
        if (!results.contains(route))
            arrived.append(route);
        results.insert(route, sample);
    }
    notify();
    // No tag means that no different route runs now, whether nothing opened or the old route was
    // started again.
    if (chosen == dead)
        co_return std::nullopt;
    co_return chosen.tag;
}

void RouteService::watchReport(const RouteWatchReport &report)
{
    // A switch and a lack of alternatives reach the user as notices; the other two events are just
    // logged.
    switch (report.event) {
    case RouteWatchEvent::down:
        qCWarning(lcRoutes, "active route %s did not answer twice in a row", qUtf8Printable(report.route));
        break;
    case RouteWatchEvent::switched:
        qCInfo(lcRoutes, "active route %s replaced by %s", qUtf8Printable(report.route),
               qUtf8Printable(report.replacement.value_or(QString())));
        bench.setNotice(replacedText(report.route, report.replacement.value_or(QString())));
        bench.notify();
        break;
    case RouteWatchEvent::noAlternative:
        qCWarning(lcRoutes, "no other route answered in place of %s", qUtf8Printable(report.route));
        bench.setNotice(noAlternativeText, KestrixNoticeKind::warning);
        bench.notify();
        break;
    case RouteWatchEvent::recovered:
        qCInfo(lcRoutes, "active route %s answers again", qUtf8Printable(report.route));
        break;
    }
}

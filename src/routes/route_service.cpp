#include "routes/route_service.h"

#include "account/account_session.h"
#include "core/workbench.h"

#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <set>

namespace {
const QString refreshedText = QStringLiteral("حجم و انقضای اشتراک به‌روز شد.");

QString storeName(const QString &sub)
{
    return QStringLiteral("profiles-") + sub + QStringLiteral(".dpapi");
}
} // namespace

RouteService::RouteService(Workbench &workbench, const AccountSession &session, QObject *parent)
    : QObject(parent), bench(workbench), account(session)
{
}

RouteService::~RouteService() = default;

Lifetime RouteService::lifetime() const
{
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
    const Lifetime alive = lifetime();
    const QString ownName = storeName(sub);
    const bool legacy = restoreLegacy && !QFileInfo::exists(bench.files().path(ownName));
    const QString name = legacy ? QStringLiteral("profiles.dpapi") : ownName;
    RouteStore loaded;
    bool unreadableOwn = false;
    try {
        const std::optional<ordered_json> value = co_await bench.sealed().unprotect(name);
        if (!alive)
            co_return {};
        if (!value || !(value->is_object() || value->is_array())) {
            unreadableOwn = !legacy && QFileInfo::exists(bench.files().path(name));
        } else {
            loaded = readRouteStore(*value);
            const bool routesFound =
                value->is_array() || (value->contains("profiles") && value->at("profiles").is_array());
            if (legacy && routesFound) {
                // The legacy file stays; its subscriptions are not carried over.
                ordered_json migrated = ordered_json::array();
                for (const ProxyProfile &p : std::as_const(loaded.profiles))
                    migrated.push_back(storedRoute(p));
                co_await bench.sealed().protect(ownName, migrated);
            }
        }
    } catch (const SealedFormatError &) {
        unreadableOwn = !legacy; // unsealed, but not UTF-8 JSON: kept aside at the next write
    } catch (const std::exception &) {
    }
    if (!alive)
        co_return {};
    co_return [this, sub, loaded, unreadableOwn] {
        store = loaded;
        results.clear();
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
    unreadable.reset();
    directSample.reset();
    proxyTarget.reset();
    autoRouteTarget.reset();
    autoRouteExe.reset();
    autoRoutePid.reset();
    stopProxy();
}

QCoro::Task<> RouteService::saveStore(QString sub, RouteStore content)
{
    const Lifetime exists = bench.existence().with(ownLife);
    const QByteArray sealed = co_await bench.sealed().seal(routeStoreDocument(content));
    if (!exists)
        throw ProtectionError();
    // A store that could not be read is kept beside the new one instead of being replaced.
    const bool setAside = unreadable == sub;
    std::function<bool(const QByteArray &)> keepOld;
    if (!setAside)
        keepOld = [](const QByteArray &) { return true; };
    co_await bench.files().replace(storeName(sub), sealed, keepOld);
    if (exists && setAside && unreadable == sub)
        unreadable.reset();
}

QCoro::Task<int> RouteService::addProxy(QList<ProxyProfile> routes,
                                        std::optional<QString> url,
                                        std::optional<ProxySubscription> subscription)
{
    // Refused, unlike "all stored already" (0): the import dialog keeps its preview.
    const std::optional<QString> owner = account.subject();
    if (!owner || bench.busy() || saving)
        throw ProfileStoreError("Profile store busy");
    const Lifetime exists = bench.existence().with(ownLife);
    saving = true;
    const QString sub = *owner;

    const std::optional<QString> source =
        subscription ? std::optional<QString>(subscription->id) : std::nullopt;
    std::set<std::string> known;
    for (const ProxyProfile &p : std::as_const(store.profiles)) {
        const auto it = store.profileSubscription.constFind(p);
        const std::optional<QString> of =
            it == store.profileSubscription.constEnd() ? std::nullopt : std::optional(*it);
        if (of == source)
            known.insert(p.outboundText());
    }
    QList<ProxyProfile> fresh;
    for (const ProxyProfile &p : std::as_const(routes))
        if (known.insert(p.outboundText()).second)
            fresh.append(p);
    if (store.profiles.size() + fresh.size() > storedProfileLimit) {
        saving = false;
        throw ProfileStoreError("Too many profiles");
    }

    RouteStore next = store;
    next.profiles += fresh;
    if (subscription) {
        next.subscriptions.insert(subscription->id, *subscription);
        if (url)
            next.subscriptionUrls.insert(subscription->id, *url);
        for (const ProxyProfile &p : std::as_const(fresh))
            next.profileSubscription.insert(p, subscription->id);
    }

    std::exception_ptr failure;
    try {
        co_await saveStore(sub, next);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!exists)
        co_return 0;
    saving = false;
    if (failure)
        std::rethrow_exception(failure);
    if (account.subject() == sub) {
        store.profiles.append(fresh);
        for (auto it = next.profileSubscription.constBegin(); it != next.profileSubscription.constEnd(); ++it)
            store.profileSubscription.insert(it.key(), it.value());
        for (auto it = next.subscriptions.constBegin(); it != next.subscriptions.constEnd(); ++it)
            store.subscriptions.insert(it.key(), it.value());
        for (auto it = next.subscriptionUrls.constBegin(); it != next.subscriptionUrls.constEnd(); ++it)
            store.subscriptionUrls.insert(it.key(), it.value());
        notify();
    }
    co_return int(fresh.size());
}

QCoro::Task<> RouteService::removeProxy(ProxyProfile route)
{
    const std::optional<QString> owner = account.subject();
    if (!owner || bench.busy() || saving)
        co_return;
    const Lifetime exists = bench.existence().with(ownLife);
    saving = true;
    const QString sub = *owner;
    RouteStore next = store;
    next.profiles.removeAll(route);
    next.profileSubscription.remove(route);

    std::exception_ptr failure;
    try {
        co_await saveStore(sub, next);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!exists)
        co_return;
    saving = false;
    if (failure)
        std::rethrow_exception(failure);
    if (account.subject() != sub)
        co_return;
    if (active == route)
        stopProxy();
    store.profiles.removeAll(route);
    store.profileSubscription.remove(route);
    results.remove(route);
    const QList<QString> used = store.profileSubscription.values();
    for (const QString &id : store.subscriptions.keys())
        if (!used.contains(id))
            store.subscriptions.remove(id);
    for (const QString &id : store.subscriptionUrls.keys())
        if (!used.contains(id))
            store.subscriptionUrls.remove(id);
    notify();
}

QCoro::Task<> RouteService::refreshSteps(QString id)
{
    const std::optional<QString> owner = account.subject();
    if (!store.subscriptionUrls.contains(id) || !owner || saving)
        co_return;
    const Lifetime alive = lifetime();
    const QString url = store.subscriptionUrls.value(id);
    const QString sub = *owner;
    const SubscriptionRead read = co_await readSubscription(url);
    if (!alive || account.subject() != sub || read.details.id != id)
        co_return;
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
    const std::function<QCoro::Task<>()> steps = [this, id] { return refreshSteps(id); };
    co_await bench.run(steps);
}

QCoro::Task<std::optional<QString>> RouteService::readProfileFile()
{
    const ChannelValue chosen = co_await bench.channel().invokeMethod(QStringLiteral("selectConfig"));
    if (!chosen.isString() || chosen.toString().isEmpty())
        co_return std::nullopt;
    const QString path = chosen.toString();
    // Read beside the interface thread; one byte past the limit tells a file that is too long.
    QFuture<std::optional<QByteArray>> reading = QtConcurrent::run([path]() -> std::optional<QByteArray> {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.read(profileFileLimit + 1);
    });
    const std::optional<QByteArray> bytes = co_await reading;
    if (!bytes)
        throw FileError("Cannot read " + path.toStdString());
    if (bytes->size() > profileFileLimit)
        throw ProfileStoreError("File too large");
    co_return QString::fromUtf8(*bytes);
}

QCoro::Task<SubscriptionRead> RouteService::readSubscription(QString url)
{
    const Lifetime alive = lifetime();
    const QUrl source = subscriptionUrl(url);
    const SubscriptionResponse response = co_await downloadSubscription(source, subscriptionClient);
    if (!alive)
        throw SubscriptionError("Subscription read abandoned");
    SubscriptionRead read;
    read.details = ProxySubscription::fromResponse(source, response.userInfo, response.title);
    const std::optional<QString> body = routes::decodeUtf8(response.body);
    if (!body)
        throw ProfileFormatError("Invalid UTF-8");
    read.profiles = ProxyProfile::parseSubscription(*body, true);
    read.source = source;
    co_return read;
}

// ---------------------------------------------------------------- engine and active route

QString RouteService::effectiveEngine() const
{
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

void RouteService::stopProxy()
{
    // No local engine yet: only the active route is forgotten.
    ++proxyGeneration;
    proxyRunning = false;
    active.reset();
    notify();
}

bool RouteService::fireAutoRoute(const QString &exe, qint64 pid)
{
    // No local engine yet: nothing can be compared or activated.
    Q_UNUSED(exe);
    Q_UNUSED(pid);
    return false;
}

void RouteService::closeProxy()
{
    proxyRunning = false;
}

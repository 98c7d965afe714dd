// The per-account route store of KestrixController: adding, removing, refreshing subscriptions.
#include "core/profile_store.h"

#include "core/account.h"
#include "core/controller.h"
#include "core/state_files.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoroFuture>

#include <set>

namespace {
const QString refreshedText = QStringLiteral("حجم و انقضای اشتراک به‌روز شد.");
} // namespace

// The display name goes in first because ordered_json keeps insertion order.
ordered_json storedRoute(const ProxyProfile &profile)
{
    ordered_json route = ordered_json::object();
    route["tag"] = profile.tag.toStdString();
    // An outbound's own "tag" is skipped, so the display name is not overwritten: tag "A" with
    // outbound {"type":"x","tag":"y"} is stored as {"tag":"A","type":"x"}. An outbound that is not
    // an object leaves the tag alone in the entry.
    if (profile.outbound.is_object())
        for (const auto &[key, value] : profile.outbound.items())
            if (key != "tag")
                route[key] = value;
    return route;
}

// Subscriptions are reached through the routes, so one that no route refers to drops out of the
// file even if the caller's maps still hold it. removeProxy relies on this.
ordered_json profileStoreDocument(const QList<ProxyProfile> &routes,
                                  const QHash<ProxyProfile, QString> &routeSubscription,
                                  const QHash<QString, ProxySubscription> &subscriptions,
                                  const QHash<QString, QString> &urls)
{
    ordered_json stored = ordered_json::array();
    QStringList ids; // in order of first reference
    for (const ProxyProfile &route : routes) {
        ordered_json object = storedRoute(route);
        if (const auto it = routeSubscription.constFind(route); it != routeSubscription.constEnd()) {
            object["subscriptionId"] = it->toStdString();
            if (!ids.contains(*it))
                ids.append(*it);
        }
        stored.push_back(std::move(object));
    }
    ordered_json details = ordered_json::array();
    ordered_json links = ordered_json::object();
    for (const QString &id : std::as_const(ids)) {
        // Details and link are looked up separately; an id missing from one map is left out of
        // that part only.
        if (const auto it = subscriptions.constFind(id); it != subscriptions.constEnd())
            details.push_back(it->toJson());
        if (const auto it = urls.constFind(id); it != urls.constEnd())
            links[id.toStdString()] = it->toStdString();
    }
    ordered_json document = ordered_json::object();
    document["profiles"] = std::move(stored);
    document["subscriptions"] = std::move(details);
    document["subscriptionLinks"] = std::move(links);
    return document;
}

// Seals and writes a whole new store without touching the lists and maps in memory; callers update
// those once this has returned. The arguments are taken by value because the controller's own may
// change while the coroutine is suspended.
QCoro::Task<> KestrixController::_saveProfiles(QString sub, QList<ProxyProfile> routes,
                                               QHash<ProxyProfile, QString> routeSubscription,
                                               QHash<QString, ProxySubscription> subs, QHash<QString, QString> urls)
{
    QPointer<KestrixController> self(this);
    const QByteArray sealed = co_await _seal(profileStoreDocument(routes, routeSubscription, subs, urls));
    // Throws instead of returning, so an unwritten store is not taken for a saved one.
    if (!self)
        throw ProtectionError();
    const QString path = _file("profiles-" + sub + ".dpapi");
    // A store that could not be read is kept beside the new one instead of being replaced.
    const bool setAside = unreadableStore == sub;
    // The job captures copies and not the controller, since it runs on another thread. A failure
    // travels back as text, an empty string meaning success, and becomes a FileError again below.
    QFuture<QString> written = QtConcurrent::run(&fileQueue, [path, sealed, setAside]() -> QString {
        try {
            // If an earlier try moved the file away but could not write, nothing is at this path
            // now, and the copy already set aside is left as it is.
            if (setAside && QFileInfo::exists(path)) {
                const QString aside = path + ".unreadable";
                // QFile::rename does not overwrite, so an older set-aside copy has to go first.
                QFile::remove(aside);
                if (!QFile::rename(path, aside))
                    return "Cannot set " + path + " aside";
            }
            writeAtomically(path, sealed);
            return {};
        } catch (const FileError &e) {
            return QString::fromStdString(e.what());
        }
    });
    const QString error = co_await written;
    if (!error.isEmpty())
        throw FileError(error.toStdString());
    // Cleared only after a successful write, so a failed save sets the unreadable file aside on
    // the next try.
    if (self && setAside && unreadableStore == sub)
        unreadableStore.reset();
}

// Returns how many routes were new. Memory changes only after the file is written, and only if the
// same account is still signed in.
QCoro::Task<int> KestrixController::addProxy(QList<ProxyProfile> routes, std::optional<QString> url,
                                             std::optional<ProxySubscription> subscription)
{
    // Refused, unlike "all stored already" (0): the import dialog keeps its preview.
    if (!accessToken || !accountSub || busy || profilesSaving)
        throw ProfileStoreError("Profile store busy");
    // Set before the first suspension, so that another add or remove is refused while this one is
    // waiting.
    profilesSaving = true;
    QPointer<KestrixController> self(this);
    const QString sub = *accountSub;

    const std::optional<QString> source = subscription ? std::optional<QString>(subscription->id) : std::nullopt;
    // Duplicates are judged by outbound text within one source, not by tag: the same outbound from
    // another subscription, or added without one, still counts as new.
    std::set<std::string> known;
    for (const ProxyProfile &p : std::as_const(profiles)) {
        const auto it = profileSubscription.constFind(p);
        const std::optional<QString> of = it == profileSubscription.constEnd() ? std::nullopt : std::optional(*it);
        if (of == source)
            known.insert(p.outboundText());
    }
    QList<ProxyProfile> fresh;
    // Inserting while testing also drops repeats within the batch: with A stored, the routes A, B,
    // B leave just one B.
    for (const ProxyProfile &p : std::as_const(routes))
        if (known.insert(p.outboundText()).second)
            fresh.append(p);
    // Counted after duplicates are dropped: 58 stored and 2 fresh make 60 and pass, 3 fresh make
    // 61 and are refused.
    if (profiles.size() + fresh.size() > storedProfileLimit) {
        profilesSaving = false;
        throw ProfileStoreError("Too many profiles");
    }

    // Working copies: if the save fails, the controller's maps still match the old file.
    QHash<ProxyProfile, QString> routeSubscription = profileSubscription;
    QHash<QString, ProxySubscription> subs = subscriptions;
    QHash<QString, QString> urls = subscriptionUrls;
    if (subscription) {
        subs.insert(subscription->id, *subscription);
        if (url)
            urls.insert(subscription->id, *url);
        for (const ProxyProfile &p : std::as_const(fresh))
            routeSubscription.insert(p, subscription->id);
    }

    std::exception_ptr failure;
    try {
        // Runs even when nothing is fresh, so new details or a new link of a known subscription
        // still reach the file.
        co_await _saveProfiles(sub, profiles + fresh, routeSubscription, subs, urls);
    } catch (...) {
        // Held until profilesSaving is reset; leaving at once would keep the flag set and block
        // later changes.
        failure = std::current_exception();
    }
    if (!self)
        co_return 0;
    profilesSaving = false;
    if (failure)
        std::rethrow_exception(failure);
    // After a change of account the routes are in the former account's file, and the lists in
    // memory are no longer its own.
    if (accountSub == sub) {
        profiles.append(fresh);
        for (auto it = routeSubscription.constBegin(); it != routeSubscription.constEnd(); ++it)
            profileSubscription.insert(it.key(), it.value());
        for (auto it = subs.constBegin(); it != subs.constEnd(); ++it)
            subscriptions.insert(it.key(), it.value());
        for (auto it = urls.constBegin(); it != urls.constEnd(); ++it)
            subscriptionUrls.insert(it.key(), it.value());
        _notify();
    }
    co_return int(fresh.size());
}

// Returns silently when the store is busy, where addProxy throws. The route leaves memory only
// after the file without it is written.
QCoro::Task<> KestrixController::removeProxy(ProxyProfile route)
{
    if (!accessToken || !accountSub || busy || profilesSaving)
        co_return;
    profilesSaving = true;
    QPointer<KestrixController> self(this);
    const QString sub = *accountSub;
    QList<ProxyProfile> remaining = profiles;
    remaining.removeAll(route);
    QHash<ProxyProfile, QString> routeSubscription = profileSubscription;
    routeSubscription.remove(route);

    std::exception_ptr failure;
    try {
        co_await _saveProfiles(sub, remaining, routeSubscription, subscriptions, subscriptionUrls);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    profilesSaving = false;
    if (failure)
        std::rethrow_exception(failure);
    if (accountSub != sub)
        co_return;
    // Comes after the save, so a failed removal leaves the active route running.
    if (activeProfile == route)
        stopProxy();
    profiles.removeAll(route);
    profileSubscription.remove(route);
    proxyResults.remove(route);
    // A subscription lasts as long as a route refers to it: with two routes, removing the first
    // keeps its details and link, removing the second drops both. keys() returns a copy, so the
    // loops may remove entries.
    const QList<QString> used = profileSubscription.values();
    for (const QString &id : subscriptions.keys())
        if (!used.contains(id))
            subscriptions.remove(id);
    for (const QString &id : subscriptionUrls.keys())
        if (!used.contains(id))
            subscriptionUrls.remove(id);
    _notify();
}

bool KestrixController::canRefreshSubscription(const QString &id) const
{
    return subscriptionUrls.contains(id);
}

namespace {
// Renews only the subscription's details; the stored routes stay as they are, whatever the link
// now lists.
QCoro::Task<> refreshSteps(KestrixController *c, QString id)
{
    if (!c->subscriptionUrls.contains(id) || !c->accountSub || c->profilesSaving)
        co_return;
    const QString url = c->subscriptionUrls.value(id);
    QPointer<KestrixController> self(c);
    const QString sub = *c->accountSub;
    const SubscriptionRead read = co_await c->readSubscription(url);
    // The account may have changed during the download, and a link that now answers for a
    // different subscription id must not overwrite this one.
    if (!self || c->disposed || c->accountSub != sub || read.details.id != id)
        co_return;
    QHash<QString, ProxySubscription> subs = c->subscriptions;
    subs.insert(id, read.details);
    co_await c->_saveProfiles(sub, c->profiles, c->profileSubscription, subs, c->subscriptionUrls);
    if (!self || c->disposed || c->accountSub != sub)
        co_return;
    c->subscriptions.insert(id, read.details);
    c->_setNotice(refreshedText);
}
} // namespace

QCoro::Task<> KestrixController::refreshSubscription(QString id)
{
    // Named first: GCC 12 destroys a by-value coroutine argument converted from a prvalue twice.
    const std::function<QCoro::Task<>()> steps = [this, id] { return refreshSteps(this, id); };
    // The lambda is not a coroutine itself: it passes its values on as parameters of refreshSteps,
    // which keeps its own copies.
    co_await _work(steps);
}

// No value means that no file was chosen; an unreadable or too long file throws.
QCoro::Task<std::optional<QString>> KestrixController::readProfileFile()
{
    const ChannelValue chosen = co_await channel.invokeMethod("selectConfig");
    if (!chosen.isString() || chosen.toString().isEmpty())
        co_return std::nullopt;
    const QString path = chosen.toString();
    // Read beside the interface thread; one byte past the limit tells a file that is too long.
    QFuture<std::optional<QByteArray>> reading = QtConcurrent::run([path]() -> std::optional<QByteArray> {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        // A file of 128000 bytes passes; a longer one yields 128001 bytes, however large it is,
        // and is refused below.
        return file.read(profileFileLimit + 1);
    });
    const std::optional<QByteArray> bytes = co_await reading;
    if (!bytes)
        throw FileError("Cannot read " + path.toStdString());
    if (bytes->size() > profileFileLimit)
        throw ProfileStoreError("File too large");
    // Invalid UTF-8 does not fail here: fromUtf8 puts replacement characters in its place.
    co_return QString::fromUtf8(*bytes);
}

#pragma once

#include "routes/proxy_profiles.h"
#include "routes/subscription.h"

#include <QHash>
#include <QList>
#include <QString>

#include <stdexcept>

// Refusals of the route store: "Too many profiles", "File too large", "Profile store busy".
struct ProfileStoreError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

inline constexpr int storedProfileLimit = 60;
inline constexpr qint64 profileFileLimit = 128000;

// One stored route and where it came from. The same route may be stored twice, once by hand and once
// from a subscription, never twice from one source.
struct RouteEntry
{
    ProxyProfile profile;
    QString subscriptionId; // empty: added by hand

    bool operator==(const RouteEntry &) const = default;
};

// A key that tells the entries of one store apart: the same for the same entry at every read.
QString routeKey(const RouteEntry &entry);

// What one account's route store holds.
struct RouteStore
{
    QList<RouteEntry> routes; // in the order added
    QHash<QString, ProxySubscription> subscriptions;
    QHash<QString, QString> subscriptionUrls;

    QList<ProxyProfile> profiles() const;
    bool contains(const ProxyProfile &profile) const;
};

// One stored route: "tag" (the display name) followed by the entries of its outbound object.
ordered_json storedRoute(const ProxyProfile &profile);

// The plain content of an account's route store: "profiles", "subscriptions" (those that a stored
// route refers to, in the order of first reference) and "subscriptionLinks".
ordered_json routeStoreDocument(const RouteStore &store);

// Reads a store's plain content: the document above, or the legacy list of routes. The first 60
// subscriptions and routes that are objects are read; an entry that is refused, or that repeats an
// entry already read, is skipped.
RouteStore readRouteStore(const ordered_json &value);

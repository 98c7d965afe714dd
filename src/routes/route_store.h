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

// What one account's route store holds.
struct RouteStore
{
    QList<ProxyProfile> profiles;
    QHash<QString, ProxySubscription> subscriptions;
    QHash<ProxyProfile, QString> profileSubscription;
    QHash<QString, QString> subscriptionUrls;
};

// One stored route: "tag" (the display name) followed by the entries of its outbound object.
ordered_json storedRoute(const ProxyProfile &profile);

// The plain content of an account's route store: "profiles", "subscriptions" (those that a stored
// route refers to, in the order of first reference) and "subscriptionLinks".
ordered_json routeStoreDocument(const RouteStore &store);

// Reads a store's plain content: the document above, or the legacy list of routes. The first 60
// subscriptions and routes that are objects are read; an entry that is refused is skipped.
RouteStore readRouteStore(const ordered_json &value);

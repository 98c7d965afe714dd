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

// One stored route: "tag" (the display name) followed by the entries of its outbound object.
ordered_json storedRoute(const ProxyProfile &profile);

// The plain content of an account's route store: "profiles", "subscriptions" (those that a stored
// route refers to, in the order of first reference) and "subscriptionLinks".
ordered_json profileStoreDocument(const QList<ProxyProfile> &routes,
                                  const QHash<ProxyProfile, QString> &routeSubscription,
                                  const QHash<QString, ProxySubscription> &subscriptions,
                                  const QHash<QString, QString> &urls);

#pragma once

#include "routes/subscription.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

// The texts of a subscription's card.
namespace routes {

// Bytes in MiB with 1 decimal, or from 1024 MiB in GiB with 2 decimals.
QString volumeText(qint64 bytes);
// Remaining of total, or what the service declared about the volume.
QString subscriptionVolumeLine(const ProxySubscription &subscription);
// The time left until the expiry at `now`, or what the service declared about it.
QString subscriptionTimeLine(const ProxySubscription &subscription, const QDateTime &now);
// Volume, time left, sent, received and the expiry date: the card's line of facts.
QStringList subscriptionFacts(const ProxySubscription &subscription, const QDateTime &now);
// "Last fetched from the service" with the local date and time of day of `checkedAt`.
QString subscriptionCheckedLine(const ProxySubscription &subscription);

} // namespace routes

/*
 * Turns the figures of a subscription into the Persian lines shown on its card. The volume and
 * time lines first try the derived value, remaining() or expiresAt(), and when there is none look
 * at the raw field to tell a declared 0 from a missing figure. subscriptionFacts joins both lines
 * with the optional details. The current time is passed in, so the results depend on the arguments
 * and, for dates, on the local time zone.
 */
#include "routes/subscription_card.h"

namespace routes {

QString volumeText(qint64 bytes)
{
    const double mib = double(bytes) / 1048576.0;
    // 1610612736 bytes are 1536 MiB and give "1.50 GiB"; 1572864 bytes give "1.5 MiB".
    if (mib >= 1024.0)
        return QString(QString::number(mib / 1024.0, 'f', 2) + QStringLiteral(" GiB"));
    return QString(QString::number(mib, 'f', 1) + QStringLiteral(" MiB"));
}

QString subscriptionVolumeLine(const ProxySubscription &subscription)
{
    if (const std::optional<qint64> left = subscription.remaining())
        return QString(QStringLiteral("مانده · ") + volumeText(*left) + QStringLiteral(" از ") +
                       volumeText(subscription.total.value_or(0)));
    // remaining() gives none for a total of 0 as well, so the declared 0 is recognised here.
    if (subscription.total == 0)
        return QStringLiteral("حجم نامحدود اعلام شده");
    return QStringLiteral("حجم مانده اعلام نشده");
}

QString subscriptionTimeLine(const ProxySubscription &subscription, const QDateTime &now)
{
    const std::optional<QDateTime> expiry = subscription.expiresAt();
    if (!expiry)
        return subscription.expire == 0 ? QStringLiteral("بدون انقضای اعلامی")
                                        : QStringLiteral("انقضا اعلام نشده");
    const qint64 seconds = now.secsTo(*expiry);
    // The exact second of expiry does not count as expired yet and shows 0 hours and 0 minutes.
    if (seconds < 0)
        return QStringLiteral("منقضی شده");
    // Whole days, rounded down: 90000 seconds show 1 day, while 5400 seconds show 1 hour and 30
    // minutes.
    const qint64 days = seconds / 86400;
    if (days >= 1)
        return QString(QString::number(days) + QStringLiteral(" روز باقی مانده"));
    return QString(QString::number(seconds / 3600) + QStringLiteral(" ساعت و ") +
                   QString::number(seconds % 3600 / 60) + QStringLiteral(" دقیقه باقی مانده"));
}

QStringList subscriptionFacts(const ProxySubscription &subscription, const QDateTime &now)
{
    QStringList facts{subscriptionVolumeLine(subscription), subscriptionTimeLine(subscription, now)};
    if (subscription.upload)
        facts.append(QString(QStringLiteral("ارسال ") + volumeText(*subscription.upload)));
    if (subscription.download)
        facts.append(QString(QStringLiteral("دریافت ") + volumeText(*subscription.download)));
    if (const std::optional<QDateTime> expiry = subscription.expiresAt())
        facts.append(
            QString(QStringLiteral("تاریخ انقضا ") + expiry->toLocalTime().date().toString(Qt::ISODate)));
    return facts;
}

QString subscriptionCheckedLine(const ProxySubscription &subscription)
{
    const QDateTime local = subscription.checkedAt.toLocalTime();
    return QString(QStringLiteral("آخرین دریافت از سرویس · ") + local.date().toString(Qt::ISODate) +
                   QStringLiteral(" · ") + local.time().toString(QStringLiteral("HH:mm")));
}

} // namespace routes

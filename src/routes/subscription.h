#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// What is known about one HTTPS subscription.
struct ProxySubscription
{
    QString id; // SHA-256 of the subscription URL, lower-case hex
    QString title;
    QDateTime checkedAt;
    std::optional<qint64> upload;
    std::optional<qint64> download;
    std::optional<qint64> total;
    std::optional<qint64> expire;

    bool operator==(const ProxySubscription &) const = default;
};

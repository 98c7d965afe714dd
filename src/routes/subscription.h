#pragma once

#include "routes/proxy_profiles.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <stdexcept>

class Clock;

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

    // None when "id", "title" or "checkedAt" is unusable; out-of-range numbers become none.
    static std::optional<ProxySubscription> fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;
    // From the response headers "subscription-userinfo" and "profile-title" (none when absent).
    static ProxySubscription fromResponse(const QUrl &url,
                                          const std::optional<QString> &userInfo,
                                          const std::optional<QString> &title);

    std::optional<qint64> remaining() const;    // total − upload − download, within 0 … total
    std::optional<QDateTime> expiresAt() const; // UTC; none unless "expire" is above 0
};

// A subscription download refused or failed: the URL, the response, its size or the network.
struct SubscriptionError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// The URL of an https subscription with a valid host, no user info, no fragment and at most 2048
// characters. Throws SubscriptionError("HTTPS subscription required") otherwise.
QUrl subscriptionUrl(const QString &text);
// The URL's normal text: what is stored, hashed into the id and downloaded again at a refresh.
QString subscriptionUrlText(const QUrl &url);

// The HTTP client of a subscription download.
struct SubscriptionClientSettings
{
    // Trusted besides the system's CAs (tests, the stand-in service); empty in the product.
    QList<QSslCertificate> extraCaCertificates;
    std::chrono::milliseconds connectLimit{7000}; // until the TLS connection stands
    std::chrono::milliseconds headLimit{7000};    // from then until the response head
    std::chrono::milliseconds bodyLimit{7000};    // from then until the whole body
    Clock *clock = nullptr;                       // times the limits; none: the system clock
};

struct SubscriptionResponse
{
    QByteArray body; // at most 128000 bytes
    std::optional<QString> userInfo;
    std::optional<QString> title;
};

// GET of the URL with a fresh client, without redirects: status 200, at most 128000 body bytes, within
// the limits. Throws SubscriptionError.
QCoro::Task<SubscriptionResponse> downloadSubscription(QUrl url, SubscriptionClientSettings settings);

// What readSubscription yields.
struct SubscriptionRead
{
    ProxySubscription details;
    QList<ProxyProfile> profiles;
    QUrl source;
};

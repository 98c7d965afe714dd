#pragma once

#include "update/update_manifest.h"

#include <QCoroTask>
#include <QObject>

#include <chrono>
#include <functional>
#include <optional>

class Clock;
namespace net {
class HttpClient;
struct HttpRequest;
} // namespace net

struct UpdaterOptions
{
    QUrl feed = kestrixFeed(); // the manifest; its host and port also bind the installer address
    QString publicKey = kestrixUpdateKey();
    QString extraCaFile; // a PEM CA trusted beside the system's (tests); empty: system CAs only
    std::chrono::milliseconds connectLimit{6000}; // until the TLS connection stands
    std::chrono::milliseconds stageLimit{8000};   // response head, manifest body
    std::chrono::milliseconds idleLimit{30000};   // longest silence of the installer download
    QString tempRoot;       // where update folders are made; empty: the system's temporary folder
    Clock *clock = nullptr; // times the limits; none: the system clock
};

// Fetches and verifies the signed manifest, downloads the installer into a fresh owner-only folder,
// checks its size and SHA-256 and starts it detached. One operation at a time (`working`).
class KestrixUpdater : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 largestManifest = 16384;
    static const QStringList installerArguments;

    explicit KestrixUpdater(UpdaterOptions options = {}, QObject *parent = nullptr);
    ~KestrixUpdater() override;

    // None when already working; else a manifest that parsed and verified, or throws.
    QCoro::Task<std::optional<KestrixManifest>> check();
    // True when the installer was started; false when working, unverified or refused by `canInstall`.
    QCoro::Task<bool> install(KestrixManifest manifest, std::function<bool()> canInstall);
    // Aborts requests in flight; later requests fail at once.
    void dispose();

    // What it was made with: the feed, the verification key, the limits.
    const UpdaterOptions &options() const { return config; }

    bool working = false;

private:
    // A GET that follows no redirect and accepts only a 200 answer; any other is closed unread and fails
    // with "Unexpected update response".
    net::HttpRequest updateRequest(const QUrl &url) const;
    QCoro::Task<KestrixManifest> fetchManifest();
    QString newUpdateFolder() const;

    const UpdaterOptions config;
    net::HttpClient *client;
    bool closed = false;
};

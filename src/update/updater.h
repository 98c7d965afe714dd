#pragma once

#include "update/update_manifest.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QCoroTask>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

struct UpdaterOptions
{
    QUrl feed = kestrixFeed();            // the manifest; its host and port also bind the installer address
    QString publicKey = kestrixUpdateKey();
    QString extraCaFile;                  // a PEM CA trusted beside the system's (tests); empty: system CAs only
    std::chrono::milliseconds connectLimit{6000};
    std::chrono::milliseconds stageLimit{8000};  // open, response head, manifest body
    std::chrono::milliseconds idleLimit{30000};  // longest silence of the installer download
    QString tempRoot;                     // where update folders are made; empty: the system's temporary folder
};

// One GET whose head has arrived: its reply and the time limit of the stage it is in. Aborts an unfinished
// reply when destroyed.
class UpdateResponse
{
public:
    UpdateResponse(QNetworkReply *reply, std::chrono::milliseconds connectLimit);
    ~UpdateResponse();
    UpdateResponse(const UpdateResponse &) = delete;
    UpdateResponse &operator=(const UpdateResponse &) = delete;

    // Starts the limit of the next stage; with `perChunk` every chunk that arrives starts it anew.
    void limit(std::chrono::milliseconds duration, bool perChunk = false);
    QCoro::Task<> head();                 // waits for the status line and headers; throws on failure
    QCoro::Task<QByteArray> read(qint64 most); // the next bytes of the body, empty at its end; throws
    void abort();
    int status() const;
    std::optional<qint64> statedLength() const;
    QNetworkReply *reply() const { return handle; }

private:
    struct Wake
    {
        std::coroutine_handle<> waiter;
        bool pending = false;
    };
    // Points at the state rather than holding it: GCC 12 may copy an awaiter.
    struct Awaiter
    {
        Wake *state;
        bool await_ready() const noexcept { return state->pending; }
        void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
        void await_resume() noexcept { state->pending = false; }
    };
    Awaiter changed() { return Awaiter{&waiting}; }
    void wake();
    void fail() const;

    QPointer<QNetworkReply> handle;
    QObject context; // owns the connections and the timers
    QTimer *stage;
    QTimer *connecting;
    bool perChunk = false;
    bool timedOut = false;
    Wake waiting;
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
    // A GET that follows no redirect and gives only a 200 answer whose head has arrived; the caller reads
    // the body. Any other answer is aborted unread and fails with "Unexpected update response".
    QCoro::Task<std::unique_ptr<UpdateResponse>> _get(QUrl url);
    // Aborts requests in flight; later requests fail at once.
    void dispose();

    UpdaterOptions options;
    bool working = false;

private:
    QCoro::Task<KestrixManifest> _check();
    QString _newFolder() const;

    QNetworkAccessManager *client;
    bool closed = false;
};

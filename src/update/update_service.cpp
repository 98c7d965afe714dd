/*
 * Checks the feed for a newer version and either tells the user about it or has the updater
 * install it, depending on the delivery kind. The check is a coroutine: it copies what it needs
 * before its first wait and tests the lifetime after waiting, because the service may be gone when
 * it resumes. The release and verified notes it finds stay in the service for the release notice.
 */
#include "update/update_service.h"

#include "core/tasks.h"
#include "core/workbench.h"
#include "kestrix/build_config.h"
#include "logging/categories.h"
#include "logging/failure.h"

#include <QCoreApplication>

namespace {
const QString installLater = QStringLiteral(
    "به‌روزرسانی بعد از پایان اتصال یا بازی نصب می‌شود.");
const QString nothingNew = QStringLiteral("نسخهٔ جدیدی برای نصب پیدا نشد.");
const QString updateFailed =
    QStringLiteral("دریافت یا اعتبارسنجی به‌روزرسانی انجام نشد.");

// A newer version where the system's package manager installs it.
QString packageAvailable(const QString &version)
{
    return QStringLiteral("نسخهٔ ") + version +
           QStringLiteral(
               " در دسترس است. بستهٔ Ferrowin Kestrix را با مدیر بسته‌های سیستم به‌روز کن.");
}

std::shared_ptr<KestrixUpdater> serviceUpdater(const ServiceEndpoint &service)
{
    // The feed lives on the service the API client talks to.
    UpdaterOptions options;
    options.feed = kestrixFeed(service.host, service.port);
    options.extraCaFile = service.caFile;
    return std::make_shared<KestrixUpdater>(options);
}

// The installer may start while the service lives and the program is idle.
std::function<bool()> installableWhile(Lifetime alive, std::function<bool()> idle)
{
    // Tests the lifetime first, because the default idle test refers to the workbench and must not
    // run after that is gone.
    return [alive, idle] { return alive && idle(); };
}
} // namespace

UpdateService::UpdateService(Workbench &workbench, QObject *parent)
    : QObject(parent), bench(workbench), updating(serviceUpdater(workbench.service().endpoint())),
      idle([&workbench] { return !workbench.busy(); }),
      exitProgram([](int code) { QCoreApplication::exit(code); })
{
}

UpdateService::~UpdateService()
{
    dispose();
}

Lifetime UpdateService::lifetime() const
{
    return bench.lifetime().with(ownLife);
}

void UpdateService::notify()
{
    if (!bench.disposed())
        Q_EMIT changed();
}

UpdateDelivery UpdateService::platformDelivery()
{
#ifdef Q_OS_WIN
    return UpdateDelivery::installer;
#else
    return UpdateDelivery::package;
#endif
}

QString UpdateService::version()
{
    return QString::fromLatin1(kestrix::build::version);
}

void UpdateService::dispose()
{
    // Disposes the updater rather than just dropping the pointer, since a running check holds its
    // own share of it.
    if (updating)
        updating->dispose();
}

bool UpdateService::showReleaseNotice() const
{
    // Compares with the version last dismissed, so a dismissed notice stays hidden until a
    // different version is found.
    return release.has_value() && release != bench.settings()->seenReleaseVersion();
}

void UpdateService::dismissReleaseNotice()
{
    bench.settings()->setSeenReleaseVersion(release);
    notify();
}

QString UpdateService::releaseTitle() const
{
    return QStringLiteral("تازه‌های نسخهٔ ") + release.value_or(version());
}

QString UpdateService::releaseDetails() const
{
    return release == version() ? QStringLiteral("نسخه نصب شده است")
                                : QStringLiteral("نسخهٔ جدید در دسترس است");
}

void UpdateService::checkUpdateNow()
{
    detach(checkUpdate(true));
}

QCoro::Task<> UpdateService::checkUpdate(bool manual)
{
    if (bench.customerSession())
        co_return;
    const std::shared_ptr<KestrixUpdater> updater = updating; // outlives this service if need be
    if (!updater || updater->working || bench.disposed())
        co_return;
    // These copies live in the coroutine's frame; members may not be read after a wait until alive
    // has been tested.
    const Lifetime alive = lifetime();
    const std::function<void(int)> exit = exitProgram;
    const std::function<bool()> idleNow = idle;
    try {
        const std::optional<KestrixManifest> manifest = co_await updater->check();
        if (!alive)
            co_return;
        // No manifest counts as older, so it ends in the same message as finding nothing new.
        const int comparison = manifest ? compareVersions(manifest->version) : -1;
        if (manifest && comparison >= 0) {
            const QStringList verified = manifest->verifiedNotes(updater->options().publicKey);
            // A newer version is announced even without verified notes, the running version only
            // with them. At 1.4.2, a feed that also says 1.4.2 sets the release if its notes
            // verify and clears it otherwise.
            release = comparison > 0 || !verified.isEmpty() ? std::optional(manifest->version) : std::nullopt;
            notes = verified;
            notify();
        }
        // With package delivery nothing is installed from here, and an automatic check ends
        // without a message.
        if (delivery == UpdateDelivery::package) {
            if (manual)
                bench.setMessage(manifest && comparison > 0 ? packageAvailable(manifest->version)
                                                            : nothingNew,
                                 KestrixNoticeKind::info);
            co_return;
        }
        const std::function<bool()> canInstall = installableWhile(alive, idleNow);
        // A manual check installs even when automatic updates are off, but still waits for the
        // program to be idle. The same condition goes to install, which can ask it again later.
        if (manifest && comparison > 0 && (bench.settings()->autoUpdate() || manual) && canInstall()) {
            co_await bench.settings()
                ->persist(); // the settings are on disk before the installer replaces the program
            if (!alive)
                co_return;
            const bool started = co_await updater->install(*manifest, canInstall);
            // Comes before the lifetime test and uses the local copy of exit, so the program quits
            // for the started installer even if the service ended during the wait.
            if (started) {
                exit(0);
                co_return;
            }
            if (!alive)
                co_return;
        }
        // Reached when nothing newer was found, when the program was busy, or when install
        // returned false; the last two give the message about installing later.
        if (manual)
            bench.setMessage(comparison > 0 ? installLater : nothingNew, KestrixNoticeKind::info);
    } catch (...) {
        // currentFailure describes the exception being handled, so it is called inside the
        // handler. Logging touches no member and runs even when the service is gone; the message
        // needs it alive.
        qCWarning(lcUpdate, "update check failed: %s", qUtf8Printable(currentFailure()));
        if (manual && alive)
            bench.setMessage(updateFailed, KestrixNoticeKind::info);
    }
}

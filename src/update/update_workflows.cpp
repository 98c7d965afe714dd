// Update check of KestrixController: when to check, what to tell, when to install.
#include "core/controller.h"
#include "core/service_api.h"
#include "update/updater.h"

#include <QCoreApplication>
#include <QPointer>

namespace {
const QString installLater = QStringLiteral("به‌روزرسانی بعد از پایان اتصال یا بازی نصب می‌شود.");
const QString nothingNew = QStringLiteral("نسخهٔ جدیدی برای نصب پیدا نشد.");
const QString updateFailed = QStringLiteral("دریافت یا اعتبارسنجی به‌روزرسانی انجام نشد.");
} // namespace

std::shared_ptr<KestrixUpdater> KestrixController::_createUpdater()
{
    // The feed lives on the service the API client talks to.
    const ServiceEndpoint service = ServiceEndpoint::fromEnvironment();
    UpdaterOptions options;
    options.feed = kestrixFeed(service.host, service.port);
    options.extraCaFile = service.caFile;
    return std::make_shared<KestrixUpdater>(options);
}

void KestrixController::_exitProgram(int code)
{
    QCoreApplication::exit(code);
}

void KestrixController::_disposeUpdater()
{
    if (updater)
        updater->dispose();
}

QCoro::Task<> KestrixController::checkUpdate(bool manual)
{
    if (customerSession)
        co_return;
    const std::shared_ptr<KestrixUpdater> updating = updater; // outlives this controller if need be
    // The working test matters for a manual check: check() on a busy updater returns nullopt, and
    // the user would then read that nothing new was found.
    if (!updating || updating->working || disposed)
        co_return;
    QPointer<KestrixController> self(this);
    // Copied now because the controller may be gone by the time install() resumes here; the exit
    // below then still works.
    const std::function<void(int)> exit = exitProgram;
    try {
        const std::optional<KestrixManifest> manifest = co_await updating->check();
        // self comes first in this test: disposed is a member, and reading it after the controller
        // was deleted would touch freed memory. The awaits below need the same test before members
        // are used again.
        if (!self || disposed)
            co_return;
        // Without a manifest this is -1, so a manual check ends with the nothing-new text, the
        // same as for an older version.
        const int comparison = manifest ? compareVersions(manifest->version) : -1;
        if (manifest && comparison >= 0) {
            const QStringList notes = manifest->verifiedNotes(updating->options.publicKey);
            // An equal version is announced only with verified notes; with none, it resets
            // releaseVersion.
            releaseVersion = comparison > 0 || !notes.isEmpty() ? std::optional(manifest->version) : std::nullopt;
            releaseNotes = notes;
            _notify();
        }
        auto idle = [self] {
            return self && !self->disposed && !self->busy && !self->proxy && !self->currentGame;
        };
        if (manifest && comparison > 0 && (autoUpdate || manual) && idle()) {
            co_await _persist(); // the settings are on disk before the installer replaces the program
            if (!self || disposed)
                co_return;
            // idle travels along because install() asks it again after the download and the
            // hashing; false here leads a manual check to the installLater text.
            const bool started = co_await updating->install(*manifest, idle);
            if (started) {
                exit(0);
                co_return;
            }
            if (!self || disposed)
                co_return;
        }
        if (manual)
            setMessage(comparison > 0 ? installLater : nothingNew, KestrixNoticeKind::info);
    } catch (...) {
        if (manual && self && !disposed)
            setMessage(updateFailed, KestrixNoticeKind::info);
    }
}

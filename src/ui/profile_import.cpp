/*
 * Runs the import dialog in two submits: the first turns the text or a subscription into a
 * preview, the second stores that preview. The slow work is done in coroutines that hold the
 * dialog through a QPointer, because it may be closed while they wait. The busy flag keeps a
 * second submit from starting and blocks a change of source or a refill meanwhile. New text from
 * the clipboard or a file goes through fill, which drops the old preview so that the next submit
 * reads again.
 */
#include "ui/profile_import.h"

#include "app/kestrix_controller.h"
#include "logging/categories.h"
#include "logging/failure.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QUrl>

ProfileImport::ProfileImport(QObject *parent) : QObject(parent) {}

void ProfileImport::setController(KestrixController *value)
{
    // qt-false-positive(clang-analyzer-cplusplus.NewDelete): QPointer's weak count is shared, not freed
    owner = value;
    Q_EMIT changed();
}

void ProfileImport::setSubscription(bool value)
{
    if (busy || value == subscriptionSource)
        return;
    subscriptionSource = value;
    input.clear();
    errorText.clear();
    Q_EMIT changed();
}

void ProfileImport::setText(const QString &value)
{
    if (value == input)
        return;
    input = value;
    Q_EMIT changed();
}

// Without a preview the list is empty; hasPreview tells that apart from a preview with no routes.
QVariantList ProfileImport::previewRows() const
{
    QVariantList rows;
    if (preview)
        for (const ProxyProfile &route : *preview)
            rows.append(QVariantMap{{QStringLiteral("name"), route.tag},
                                    {QStringLiteral("protocol"), route.protocol.toUpper()}});
    return rows;
}

void ProfileImport::fill(const QString &value)
{
    // A file read can finish after a submit has begun; its text is then dropped instead of
    // replacing the input of the running step.
    if (busy)
        return;
    input = value;
    // The preview decides what submit does, so a leftover one would be saved in place of the new
    // text. Its subscription details and address go with it.
    preview.reset();
    details.reset();
    sourceUrl.reset();
    errorText.clear();
    Q_EMIT changed();
}

void ProfileImport::pasteClipboard()
{
    const QString pasted = QGuiApplication::clipboard()->text();
    if (!pasted.isEmpty())
        fill(pasted);
}

void ProfileImport::readFile(const QString &path)
{
    if (path.isEmpty() || !owner)
        return;
    const QUrl url(path);
    // A file URL is turned into a local path; anything else is passed on as typed.
    fileSteps(this, url.isLocalFile() ? url.toLocalFile() : path);
}

// The path is taken by value because the coroutine can outlive the caller's string, and self is
// checked after the wait because the dialog can be gone.
QCoro::Task<> ProfileImport::fileSteps(QPointer<ProfileImport> self, QString path)
{
    try {
        const QString read = co_await self->owner->routes()->readProfilePath(path);
        if (self)
            self->fill(read);
    } catch (...) {
        qCWarning(lcUi, "route file not read: %s", qUtf8Printable(currentFailure()));
        if (self) {
            self->errorText = QStringLiteral("خواندن ورودی ممکن نبود یا حجم فایل بیش از حد است.");
            Q_EMIT self->changed();
        }
    }
}

void ProfileImport::submit()
{
    if (busy || !owner)
        return;
    submitSteps(this);
}

QCoro::Task<> ProfileImport::submitSteps(QPointer<ProfileImport> self)
{
    // QCoro tasks start at once, so busy is already set when submit returns.
    self->busy = true;
    self->errorText.clear();
    Q_EMIT self->changed();
    // Copied into the coroutine, so they stay usable after the wait even when the dialog has been
    // destroyed.
    const QPointer<KestrixController> owner = self->owner;
    const std::optional<QList<ProxyProfile>> preview = self->preview;
    const bool saving = preview.has_value();
    try {
        if (preview) {
            const int added = co_await owner->routes()->addProxy(*preview, self->sourceUrl, self->details);
            // The routes are stored: the count is told even when the dialog is gone by now.
            if (owner)
                owner->workbench()->setMessage(
                    added > 0 ? QString(QString::number(added) + QStringLiteral(" کانفیگ به فهرست اضافه شد."))
                              : QStringLiteral("این کانفیگ\u200cها قبلاً ذخیره شده\u200cاند."),
                    KestrixNoticeKind::info);
            if (!self)
                co_return;
            self->busy = false;
            Q_EMIT self->saved(added);
            co_return;
        }
        const QString trimmed = self->input.trimmed();
        const QUrl typed(trimmed, QUrl::StrictMode);
        // A single valid https address is read as a subscription even if that source was not
        // selected; other text is parsed directly as routes.
        if (self->subscriptionSource || (typed.isValid() && typed.scheme() == QLatin1String("https"))) {
            const SubscriptionRead read = co_await owner->routes()->readSubscription(trimmed);
            if (!self)
                co_return;
            self->preview = read.profiles;
            self->details = read.details;
            self->sourceUrl = subscriptionUrlText(read.source);
        } else {
            self->preview = parseSubscription(self->input);
            // Pasted routes have no subscription, so data from an earlier read must not be stored
            // with them.
            self->details.reset();
            self->sourceUrl.reset();
        }
        // Cleared only once reading succeeded; after a failure the text stays for correction.
        self->input.clear();
    } catch (...) {
        qCWarning(lcUi, saving ? "routes not saved: %s" : "routes not read: %s",
                  qUtf8Printable(currentFailure()));
        if (!self)
            co_return;
        self->errorText =
            saving
                ? QStringLiteral("برای ذخیرهٔ این موارد، از فهرست ۶۰ کانفیگ جا باز کن.")
                : QStringLiteral(
                      "کانفیگ سازگار پیدا نشد. اگر ورودی لینک اشتراک است، اعتبار و دسترسی آن را بررسی کن.");
    }
    self->busy = false;
    Q_EMIT self->changed();
}

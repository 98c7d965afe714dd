// DNS workflows of KestrixController: resolver list, comparison, apply, restore and the adapters.
#include "core/controller.h"

#include "measure/network.h"
#include "core/state_files.h"
#include "core/tasks.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoroFuture>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>

namespace {
using Self = QPointer<KestrixController>;

constexpr int maxSavedResolvers = 30;
// Upper bound on the measurements in flight during one comparison.
constexpr int compareWorkers = 8;
const QString rollbackFile = QStringLiteral("dns-rollback.json");

namespace text {
const QString currentDns = QStringLiteral("DNS فعلی ویندوز");
const QString recommendationReady = QStringLiteral("پیشنهاد بر اساس زمان پاسخ، پایداری و پراکندگی نمونه‌ها آماده است.");
const QString noValidAnswer = QStringLiteral("هیچ پاسخ معتبری در آزمایش DNS دریافت نشد.");
const QString invalidAddresses = QStringLiteral("آدرس‌های DNS معتبر نیستند.");
// Each pair encloses an adapter name; the inner spaces keep the name apart from the words around
// it.
const QString alreadyActive[] = {QStringLiteral("این DNS روی "), QStringLiteral(" فعال است.")};
const QString applying[] = {QStringLiteral("Kestrix در حال اعمال DNS روی "), QStringLiteral(" است. اگر ویندوز درخواست مجوز داد، آن را تأیید کن.")};
const QString applied[] = {QStringLiteral("DNS روی "), QStringLiteral(" اعمال شد.")};
const QString restoring[] = {QStringLiteral("Kestrix در حال بازگرداندن DNS اولیهٔ "), QStringLiteral(" است.")};
const QString restored[] = {QStringLiteral("DNS اولیهٔ "), QStringLiteral(" بازگردانده شد.")};
const QString adaptersUnavailable = QStringLiteral("دریافت فهرست کارت‌های شبکه ممکن نبود.");
const QString customerApply = QStringLiteral("تغییر DNS را از Kestrix نصب‌شده برای مدیر انجام بده.");
const QString customerRestore = QStringLiteral("بازیابی DNS را از Kestrix نصب‌شده برای مدیر انجام بده.");
} // namespace text

QString around(const QString (&parts)[2], const QString &name)
{
    return parts[0] + name + parts[1];
}

bool alive(const Self &self)
{
    // QPointer turns null when the controller is destroyed, and disposed covers a controller that
    // still exists but has been shut down. The pointer is tested first, so disposed is never read
    // through null.
    return self && !self->disposed;
}

QSet<int> familiesOf(const Resolver &resolver)
{
    // The set limits the static check, the backup and the change to the families the resolver
    // really has.
    QSet<int> families;
    if (!dns::_family(resolver.addresses, 4).isEmpty())
        families.insert(4);
    if (!dns::_family(resolver.addresses, 6).isEmpty())
        families.insert(6);
    return families;
}

// Persian and Arabic-Indic digits typed by the user become ASCII digits.
QString asciiDigits(QString text)
{
    for (QChar &c : text) {
        const char16_t u = c.unicode();
        // The offset from the block's zero is added to ASCII zero: U+06F4 lies 4 above U+06F0 and
        // becomes "4". The second range works the same way from U+0660. Other characters stay as
        // they are.
        if (u >= 0x06F0 && u <= 0x06F9)
            c = QChar(u'0' + (u - 0x06F0));
        else if (u >= 0x0660 && u <= 0x0669)
            c = QChar(u'0' + (u - 0x0660));
    }
    return text;
}

// A rollback file that exists but cannot be read is kept beside under name + ".unreadable"
// instead of being replaced: it may hold the way back for adapters this session knows nothing of.
void keepUnreadable(const QString &path)
{
    // With no file there is nothing to preserve, and the coming write simply creates it.
    if (!QFileInfo::exists(path))
        return;
    QFile file(path);
    bool readable = false;
    if (file.open(QIODevice::ReadOnly)) {
        try {
            // The parsed value is discarded; this only tests that the text is JSON and that
            // readDnsBackups accepts it. A file that cannot be opened also counts as unreadable.
            readDnsBackups(ordered_json::parse(file.readAll().toStdString()));
            readable = true;
        } catch (const std::exception &) {
        }
        // Closed before the rename below, since Windows commonly refuses to rename a file that is
        // still open.
        file.close();
    }
    if (readable)
        return;
    std::error_code error;
    std::filesystem::rename(path.toStdU16String(), (path + ".unreadable").toStdU16String(), error);
    // Throwing here stops _saveDnsBackups before it writes, so the unreadable file is not
    // overwritten when it could not be moved.
    if (error)
        throw FileError("Cannot move aside " + path.toStdString() + ": " + error.message());
}

QCoro::Task<> measureWorker(Self self, QList<Resolver> list, std::shared_ptr<qsizetype> cursor,
                            std::shared_ptr<std::exception_ptr> failure)
{
    // Takes resolvers from the shared cursor until the list ends, the controller goes or any
    // worker has stored a failure. Checking and advancing happen without a suspension between
    // them.
    while (alive(self) && !*failure && *cursor < list.size()) {
        const Resolver resolver = list.at((*cursor)++);
        try {
            const Sample sample = co_await measureResolver(resolver);
            // The controller may have gone during the measurement, so this check must precede any
            // use of self.
            if (!alive(self))
                co_return;
            self->dnsResults.insert(resolver, sample);
            self->_notify();
        } catch (...) {
            *failure = std::current_exception();
        }
    }
}

QCoro::Task<> compareBody(Self self)
{
    self->dnsResults.clear();
    // The list is copied once, so the total and the workers' bounds agree even if resolvers are
    // added meanwhile.
    const QList<Resolver> list = self->resolvers();
    self->dnsCompareTotal = int(list.size());
    self->_notify();

    // Cursor and failure are shared by pointer, so every worker sees the others' progress and
    // errors.
    auto cursor = std::make_shared<qsizetype>(0);
    auto failure = std::make_shared<std::exception_ptr>();
    std::vector<QCoro::Task<>> workers;
    // The tasks begin running as they are created. For 5 resolvers 5 workers start; for 40, 8
    // start and take the remaining 32 as they become free.
    for (qsizetype i = 0; i < std::min<qsizetype>(compareWorkers, list.size()); ++i)
        workers.push_back(measureWorker(self, list, cursor, failure));
    // Waits for all workers first; rethrowing earlier would leave some still measuring after the
    // comparison had been reported as failed.
    for (QCoro::Task<> &worker : workers)
        co_await worker;
    if (*failure)
        std::rethrow_exception(*failure);
    if (!alive(self))
        co_return;
    // With no results at all, or none with a median, the notice says that no valid answer came.
    self->_setNotice(self->recommended() ? text::recommendationReady : text::noValidAnswer);
}

QCoro::Task<> applyBody(Self self, Resolver wanted)
{
    // A customer session may not change DNS; the warning ends the work before any adapter is
    // listed.
    if (self->customerSession) {
        self->_setNotice(text::customerApply, KestrixNoticeKind::warning);
        co_return;
    }
    // The round trip through JSON applies the checks of Resolver::fromJson to whatever the caller
    // passed in.
    const std::optional<Resolver> checked = Resolver::fromJson(wanted.toJson());
    if (!checked) {
        self->_setNotice(text::invalidAddresses, KestrixNoticeKind::error);
        co_return;
    }
    const Resolver resolver = *checked;

    // A copy of the operation, so the callable stays valid in this frame across the suspensions
    // below.
    const auto list = self->listAdapters;
    QList<DnsAdapter> fresh = co_await list(false);
    if (!alive(self))
        co_return;
    const std::optional<QString> selected =
        self->selectedAdapter ? std::optional<QString>(self->selectedAdapter->guid) : std::nullopt;
    const std::optional<DnsAdapter> found = self->_findAdapter(fresh, selected);
    // Tested before _updateAdapters, which would replace a vanished selection by the first adapter
    // and so redirect the change. No selection at all ends here as well.
    if (!found)
        throw WindowsDnsException(DnsFailure::adapterMissing);
    self->_updateAdapters(fresh);
    const DnsAdapter adapter = *found;

    const QSet<int> families = familiesOf(resolver);
    const QString key = adapterKey(adapter.guid);
    // Each family in use needs its static flag: with both IPv4 and IPv6 addresses, static4 and
    // static6 must both be set.
    const bool allStatic = std::all_of(families.cbegin(), families.cend(), [&](int f) {
        return f == 4 ? adapter.static4 : adapter.static6;
    });
    if (allStatic && matchesDns(adapter, resolver)) {
        // Remembered even though nothing was changed, so that selectedResolver can name the active
        // resolver.
        self->appliedResolvers.insert(key, resolver);
        self->_setNotice(around(text::alreadyActive, adapter.name), KestrixNoticeKind::success);
        co_return;
    }

    // The untouched copy serves to undo the save below when the change fails without effect.
    const DnsBackups old = self->dnsBackups;
    DnsBackups backups = old;
    backups.insert(key, captureDnsBackup(adapter, old.value(key), families));
    co_await self->_saveDnsBackups(backups); // on disk before the system is touched
    if (!alive(self))
        co_return;

    self->_setNotice(around(text::applying, adapter.name));
    self->_notify();

    const auto change = self->changeDns;
    std::optional<DnsFailure> unchanged;
    try {
        co_await change(adapter, resolver, std::nullopt, families);
    } catch (const WindowsDnsException &e) {
        // Uncertain failures go straight out and keep the backup. The rest are stored, since
        // co_await is not allowed in a handler and the withdrawal has to await.
        if (e.failure == DnsFailure::uncertain)
            throw;
        unchanged = e.failure;
    }
    // Tests existence alone, not disposed, so the backup of a failed change is still withdrawn
    // when the controller is shutting down.
    if (!self)
        co_return;
    if (unchanged) {
        // The system is known to be as it was: the new backup is withdrawn.
        co_await self->_saveDnsBackups(old);
        throw WindowsDnsException(*unchanged);
    }
    if (self->disposed)
        co_return;

    // Lists again to confirm that Windows really uses the new addresses; success is reported only
    // after this comparison.
    fresh = co_await list(false);
    if (!alive(self))
        co_return;
    self->_updateAdapters(fresh);
    const std::optional<DnsAdapter> after = self->_findAdapter(fresh, adapter.guid);
    // The adapter may have vanished or kept other addresses. Either way the outcome is unknown, so
    // the failure is uncertain and the backup stays on disk.
    if (!after || !matchesDns(*after, resolver))
        throw WindowsDnsException(DnsFailure::uncertain);

    self->appliedResolvers.insert(key, resolver);
    self->_setNotice(around(text::applied, adapter.name), KestrixNoticeKind::success);
}

QCoro::Task<> restoreBody(Self self, QString guid)
{
    if (self->customerSession) {
        self->_setNotice(text::customerRestore, KestrixNoticeKind::warning);
        co_return;
    }
    const QString key = adapterKey(guid);
    const std::optional<DnsBackup> backup = self->dnsBackups.value(key);
    // Nothing is known to restore for this adapter, so the work ends without a notice.
    if (!backup)
        co_return;

    const auto list = self->listAdapters;
    // Passes true to include disconnected adapters, unlike the listing that apply uses.
    const QList<DnsAdapter> all = co_await list(true);
    if (!alive(self))
        co_return;
    const std::optional<DnsAdapter> now = self->_findAdapter(all, guid);
    if (!now)
        throw WindowsDnsException(DnsFailure::adapterMissing);

    self->_setNotice(around(text::restoring, now->name));
    self->_notify();

    // Index and name may have changed since the backup was taken, so they and the guid come from
    // the new listing; the DNS values stay those of the backup.
    DnsAdapter target = backup->adapter;
    target.guid = now->guid;
    target.index = now->index;
    target.name = now->name;
    const auto change = self->changeDns;
    // The present state travels as the rollback argument, and the families recorded with the
    // backup limit what is changed.
    co_await change(target, std::nullopt, *now, backup->families);
    if (!alive(self))
        co_return;

    // The entry is dropped only once the change has succeeded. An exception above leaves it
    // available for another attempt.
    DnsBackups remaining = self->dnsBackups;
    remaining.remove(key);
    co_await self->_saveDnsBackups(remaining);
    if (!alive(self))
        co_return;
    // Without this, selectedResolver could still offer the resolver that has just been replaced.
    self->appliedResolvers.remove(key);
    co_await self->refreshAdapters(true);
    if (!alive(self))
        co_return;
    self->_setNotice(around(text::restored, now->name), KestrixNoticeKind::success);
}
} // namespace

void KestrixController::_installDnsOperations()
{
    // Fills the two operation members that refresh, apply and restore call, so this has to run
    // before any of them.
    listAdapters = [](bool includeDisconnected) { return getAdapters(includeDisconnected); };
    changeDns = [](DnsAdapter adapter, std::optional<Resolver> resolver, std::optional<DnsAdapter> rollback,
                   QSet<int> families) {
        return updateDns(std::move(adapter), std::move(resolver), std::move(rollback), std::move(families));
    };
}

DnsBackups KestrixController::_readDnsBackups(const ordered_json &json) const
{
    return readDnsBackups(json);
}

std::optional<Resolver> KestrixController::_readResolver(const ordered_json &json) const
{
    return Resolver::fromJson(json);
}

ordered_json KestrixController::_resolverJson(const Resolver &resolver) const
{
    return resolver.toJson();
}

// ---------------------------------------------------------------- resolvers

QList<Resolver> KestrixController::resolvers() const
{
    // Earlier sources win when addresses coincide: a saved resolver keeps its own name over the
    // catalogue's or a built-in one's, and the current Windows DNS is added last.
    QList<Resolver> all = savedResolvers + catalogResolvers + builtInResolvers();
    if (selectedAdapter) {
        const QStringList current = selectedAdapter->v4 + selectedAdapter->v6;
        if (!current.isEmpty())
            all.append(Resolver{text::currentDns, current.mid(0, maxResolverAddresses)});
    }
    QSet<QString> seen;
    QList<Resolver> kept;
    for (const Resolver &r : all) {
        // The key is built from a sorted copy, so the same addresses in another order count as a
        // duplicate.
        QStringList sorted = r.addresses;
        sorted.sort();
        const QString key = sorted.join(',');
        if (seen.contains(key))
            continue;
        seen.insert(key);
        kept.append(r);
    }
    return kept;
}

bool KestrixController::addResolver(const QString &name, const QString &addresses)
{
    // A run of separators counts as one, and empty parts at either end are skipped: " a, b;" gives
    // "a" and "b". Being static, the expression is built once.
    static const QRegularExpression separators(QStringLiteral("[,،;\\s]+"));
    const QStringList parts = asciiDigits(addresses).split(separators, Qt::SkipEmptyParts);
    ordered_json list = ordered_json::array();
    for (const QString &p : parts)
        list.push_back(p.toStdString());
    ordered_json json = ordered_json::object();
    json["name"] = name.toStdString();
    json["addresses"] = std::move(list);
    const std::optional<Resolver> resolver = Resolver::fromJson(json);
    // Input that fails validation and a full list both return false, with nothing saved.
    if (!resolver || savedResolvers.size() >= maxSavedResolvers)
        return false;
    for (const Resolver &r : resolvers())
        if (r.addresses == resolver->addresses)
            return false;
    savedResolvers.append(*resolver);
    settingsChanged();
    return true;
}

std::optional<Resolver> KestrixController::recommended() const
{
    std::optional<Resolver> best;
    double bestScore = 0;
    for (const auto &[resolver, sample] : dnsResults) {
        if (!sample.median())
            continue;
        // Lower is better, and on equal scores the result met first stays.
        if (!best || sample.score() < bestScore) {
            best = resolver;
            bestScore = sample.score();
        }
    }
    return best;
}

std::optional<Resolver> KestrixController::selectedResolver() const
{
    if (!selectedAdapter)
        return std::nullopt;
    // An entry alone is not proof; the adapter's present DNS has to match it as well.
    const auto applied = appliedResolvers.constFind(adapterKey(selectedAdapter->guid));
    if (applied == appliedResolvers.constEnd() || !matchesDns(*selectedAdapter, *applied))
        return std::nullopt;
    return *applied;
}

QList<DnsAdapter> KestrixController::savedDnsAdapters() const
{
    QList<DnsAdapter> list;
    for (const auto &[key, backup] : dnsBackups)
        list.append(backup.adapter);
    return list;
}

// ---------------------------------------------------------------- workflows

void KestrixController::compareDns()
{
    detach(compareDnsTask());
}

QCoro::Task<> KestrixController::compareDnsTask()
{
    // The lambda only creates the task. The guarded pointer is copied into the coroutine, which
    // can then notice that the controller has been destroyed.
    return _work([this] { return compareBody(Self(this)); });
}

void KestrixController::applyDns(const Resolver &resolver)
{
    detach(applyDnsTask(resolver));
}

QCoro::Task<> KestrixController::applyDnsTask(Resolver resolver)
{
    // The resolver is captured by value and passed on by value, so the coroutine holds its own
    // copy after the caller's has gone.
    return _work([this, resolver] { return applyBody(Self(this), resolver); });
}

void KestrixController::restoreDns(const QString &guid)
{
    detach(restoreDnsTask(guid));
}

QCoro::Task<> KestrixController::restoreDnsTask(QString guid)
{
    return _work([this, guid] { return restoreBody(Self(this), guid); });
}

// ---------------------------------------------------------------- adapters and backups

QCoro::Task<> KestrixController::refreshAdapters(bool quiet)
{
    if (customerSession)
        co_return;
    // Members are used directly below, so each use after the co_await depends on this guard having
    // been tested.
    const Self self(this);
    const auto list = listAdapters;
    bool failed = false;
    try {
        const QList<DnsAdapter> fresh = co_await list(false);
        if (!alive(self))
            co_return;
        _updateAdapters(fresh);
        _notify();
    } catch (...) {
        failed = true;
    }
    // A quiet refresh, as after a restore, ends without a message and leaves the earlier adapter
    // list in place.
    if (failed && !quiet && alive(self))
        setMessage(text::adaptersUnavailable, KestrixNoticeKind::error);
}

void KestrixController::_updateAdapters(const QList<DnsAdapter> &list)
{
    adapters = list;
    const std::optional<QString> guid = selectedAdapter ? std::optional<QString>(selectedAdapter->guid) : std::nullopt;
    // The selected adapter is replaced by its fresh copy, not just kept, so later comparisons use
    // its current DNS. The first adapter is the fallback; an empty list clears the selection.
    selectedAdapter = _findAdapter(list, guid);
    if (!selectedAdapter && !list.isEmpty())
        selectedAdapter = list.first();
}

std::optional<DnsAdapter> KestrixController::_findAdapter(const QList<DnsAdapter> &list,
                                                          const std::optional<QString> &guid) const
{
    if (!guid)
        return std::nullopt;
    const QString key = adapterKey(*guid);
    for (const DnsAdapter &a : list)
        if (adapterKey(a.guid) == key)
            return a;
    return std::nullopt;
}

QCoro::Task<> KestrixController::_saveDnsBackups(DnsBackups backups)
{
    const Self self(this);
    // Serialized before the first suspension, so the bytes to be written are settled from the
    // start.
    const QByteArray bytes = QByteArray::fromStdString(dnsBackupsJson(backups).dump());
    const QString path = _file(rollbackFile);
    // Runs on the file queue, so it is ordered with every state-file write.
    QFuture<QString> aside = QtConcurrent::run(&fileQueue, [path]() -> QString {
        try {
            // A failure is returned as text and thrown again by the awaiting coroutine; an empty
            // result means the write may go ahead.
            keepUnreadable(path);
            return {};
        } catch (const FileError &e) {
            return QString::fromStdString(e.what());
        }
    });
    const QString error = co_await aside;
    if (!error.isEmpty())
        throw FileError(error.toStdString());
    if (!self)
        co_return;
    // Comes after the unreadable file has been moved aside, since this write replaces whatever
    // stands under the name.
    co_await _write(rollbackFile, bytes);
    // Updated after the write has succeeded, so memory does not list a backup that never reached
    // the disk.
    if (self)
        dnsBackups = backups;
}

/*
 * Gathers DNS resolvers from several sources, times them with a small pool of coroutines, and
 * changes or restores the DNS of a Windows network adapter. Apply and restore are step coroutines
 * handed to the workbench, wrapped so that a DnsChangeError arrives there as a NoticeError.
 * Applying lists the adapters afresh, writes a backup to the rollback file, makes the change and
 * lists again to confirm it. Restoring works from the backups in memory, so loadBackups must have
 * run before those of an earlier session can be found. A lifetime token taken before a co_await
 * tells the resumed code whether the members may still be touched.
 */
#include "dns/dns_service.h"

#include "core/tasks.h"
#include "core/workbench.h"
#include "dns/resolver_probe.h"
#include "logging/categories.h"
#include "logging/failure.h"
#include "measure/network.h"

#include <QFile>

#include <algorithm>
#include <exception>
#include <memory>

using nlohmann::ordered_json;

namespace {
// Shared by loadBackups and saveBackups; if the two names differed, backups of an earlier session
// would not be found again.
const QString rollbackFile = QStringLiteral("dns-rollback.json");

namespace text {
const QString currentDns = QStringLiteral("DNS فعلی ویندوز");
const QString recommendationReady = QStringLiteral(
    "پیشنهاد بر اساس زمان پاسخ، پایداری و پراکندگی نمونه‌ها آماده است.");
const QString noValidAnswer = QStringLiteral("هیچ پاسخ معتبری در آزمایش DNS دریافت نشد.");
const QString invalidAddresses = QStringLiteral("آدرس‌های DNS معتبر نیستند.");
// The two halves go around an adapter name in around(). The space at the end of the first and at
// the start of the second separate the name from the sentence, so keep them.
const QString alreadyActive[] = {QStringLiteral("این DNS روی "), QStringLiteral(" فعال است.")};
const QString applying[] = {QStringLiteral("Kestrix در حال اعمال DNS روی "),
                            QStringLiteral(" است. اگر ویندوز درخواست مجوز داد، آن را تأیید کن.")};
const QString applied[] = {QStringLiteral("DNS روی "), QStringLiteral(" اعمال شد.")};
const QString restoring[] = {QStringLiteral("Kestrix در حال بازگرداندن DNS اولیهٔ "), QStringLiteral(" است.")};
const QString restored[] = {QStringLiteral("DNS اولیهٔ "), QStringLiteral(" بازگردانده شد.")};
const QString adaptersUnavailable =
    QStringLiteral("دریافت فهرست کارت‌های شبکه ممکن نبود.");
const QString customerApply =
    QStringLiteral("تغییر DNS را از Kestrix نصب‌شده برای مدیر انجام بده.");
const QString customerRestore = QStringLiteral(
    "بازیابی DNS را از Kestrix نصب‌شده برای مدیر انجام بده.");
} // namespace text

// The reference to an array of exactly two makes a text with a missing or extra part a compile
// error.
QString around(const QString (&parts)[2], const QString &name)
{
    return parts[0] + name + parts[1];
}

QSet<int> familiesOf(const Resolver &resolver)
{
    // Holds 4, 6 or both, according to the address families the resolver has. Apply checks, backs
    // up and changes just these families.
    QSet<int> families;
    if (!addressesOfFamily(resolver.addresses, 4).isEmpty())
        families.insert(4);
    if (!addressesOfFamily(resolver.addresses, 6).isEmpty())
        families.insert(6);
    return families;
}

// The parts of an addresses text: separated by commas, Arabic commas, semicolons and any white space.
QStringList addressParts(const QString &text)
{
    QStringList parts;
    QString current;
    for (const QChar c : text) {
        if (c == u',' || c == u'،' || c == u';' || c.isSpace()) {
            // Text is added only when something was collected, so runs of separators give no empty
            // parts: "a, ;b" yields "a" and "b". The exchange also empties the buffer for the next
            // part.
            if (!current.isEmpty())
                parts.append(std::exchange(current, QString()));
        } else {
            current.append(c);
        }
    }
    // The last part has no separator after it and would be lost without this.
    if (!current.isEmpty())
        parts.append(current);
    return parts;
}

bool readableRollbackFile(const QByteArray &bytes)
{
    // The test saveBackups hands to the file replacement, using the same reader as loadBackups, so
    // both agree on what counts as readable.
    return readRollbackFile(bytes).has_value();
}

// A failure of the system's DNS change becomes its own notice.
QCoro::Task<> withDnsNotices(std::function<QCoro::Task<>()> steps)
{
    try {
        // The callable is a by-value parameter and so lives in this coroutine's frame until the
        // awaited steps have ended.
        co_await steps();
    } catch (const DnsChangeError &e) {
        // A refused permission is shown as a warning, the other failures as errors. Exceptions of
        // other types pass through unchanged.
        throw NoticeError(dnsFailureText(e.failure), e.failure == DnsFailure::permission
                                                         ? KestrixNoticeKind::warning
                                                         : KestrixNoticeKind::error);
    }
}
} // namespace

QString dnsFailureText(DnsFailure failure)
{
    switch (failure) {
    case DnsFailure::permission:
        return QStringLiteral("تأیید مدیر ویندوز دریافت نشد. برای تغییر DNS، درخواست ویندوز را تأیید کن.");
    case DnsFailure::adapterMissing:
        return QStringLiteral(
            "کارت شبکه پیدا نشد. اتصال کارت را بررسی و فهرست را تازه‌سازی کن.");
    case DnsFailure::rolledBack:
        return QStringLiteral("ویندوز تغییر DNS را نپذیرفت. Kestrix تنظیم پیش از این تلاش را بازیابی کرد.");
    // The text promises a kept backup. applySteps honours this by letting an uncertain failure
    // through without withdrawing the backup it has just saved.
    case DnsFailure::uncertain:
        return QStringLiteral("اعمال DNS تأیید نشد. نسخهٔ پشتیبان برای بازیابی در Kestrix محفوظ است.");
    }
    // Reached for a value that none of the cases names.
    return Workbench::genericFailureText();
}

DnsOperations DnsOperations::system()
{
    // Binds the two operations to getAdapters and updateDns. The lambdas are not coroutines
    // themselves; they pass on the task that the called function returns.
    DnsOperations operations;
    operations.listAdapters = [](bool includeDisconnected) { return getAdapters(includeDisconnected); };
    operations.changeDns = [](DnsAdapter adapter, std::optional<Resolver> resolver,
                              std::optional<DnsAdapter> rollback, QSet<int> families) {
        return updateDns(std::move(adapter), std::move(resolver), std::move(rollback), std::move(families));
    };
    return operations;
}

// Keeps a reference to the workbench, which must therefore outlive the service. Measuring starts
// out bound to measureResolver until setMeasure replaces it.
DnsService::DnsService(Workbench &workbench, DnsOperations system, QObject *parent)
    : QObject(parent), bench(workbench), operations(std::move(system)),
      measureOne([](Resolver resolver) { return measureResolver(std::move(resolver)); })
{
}

DnsService::~DnsService() = default;

Lifetime DnsService::lifetime() const
{
    // Joins the workbench's lifetime with the service's own flag. Coroutines take this token
    // before their first co_await and test it after resuming, before they use a member.
    return bench.lifetime().with(ownLife);
}

void DnsService::notify()
{
    // A disposed workbench silences the signal, so late results no longer reach listeners.
    if (!bench.disposed())
        Q_EMIT changed();
}

Settings::List DnsService::savedResolversList()
{
    Settings::List list;
    list.key = QStringLiteral("resolvers");
    // Both callbacks capture this, so the returned list must not be used after the service is
    // gone.
    list.read = [this](const ordered_json &array) {
        QList<Resolver> read;
        for (const ordered_json &element : array)
            if (std::optional<Resolver> r = Resolver::fromJson(element))
                read.append(*r);
        // Elements that Resolver::fromJson rejects have been skipped, so one bad entry does not
        // cost the user the others. The rest are added to what is already saved.
        saved.append(read);
    };
    list.write = [this] {
        ordered_json array = ordered_json::array();
        for (const Resolver &r : std::as_const(saved))
            array.push_back(r.toJson());
        return array;
    };
    return list;
}

bool DnsService::takeCatalog(const ordered_json &catalogAnswer)
{
    const std::optional<QList<Resolver>> read = readCatalogResolvers(catalogAnswer, catalogResolverLimit);
    if (!read)
        return false;
    // An empty result keeps the catalogue resolvers already held and still counts as success; only
    // a missing result makes the method return false.
    if (!read->isEmpty())
        catalog = *read;
    notify();
    return true;
}

QCoro::Task<> DnsService::loadBackups()
{
    const Lifetime alive = lifetime();
    const std::optional<QByteArray> bytes = co_await bench.files().read(rollbackFile);
    // With no bytes read, the backups in memory stay as they are.
    if (!alive || !bytes)
        co_return;
    dnsBackups = readRollbackFile(*bytes).value_or(DnsBackups());
}

// ---------------------------------------------------------------- resolvers

QList<Resolver> DnsService::resolvers() const
{
    // The order decides which name survives below: the first resolver with a given set of
    // addresses is kept, so a saved one wins over a catalogue or built-in one.
    QList<Resolver> all = saved + catalog + builtInResolvers();
    if (selected) {
        // IPv4 addresses come first, so when the limit cuts the list, the IPv6 ones at its end are
        // dropped first.
        const QStringList current = selected->v4 + selected->v6;
        if (!current.isEmpty())
            all.append(Resolver{text::currentDns, current.mid(0, maxResolverAddresses)});
    }
    QSet<QString> seen;
    QList<Resolver> kept;
    for (const Resolver &r : all) {
        // Sorting a copy makes the key independent of order: "b, a" and "a, b" both give the key
        // "a,b". The resolver that is kept retains its own address order.
        QStringList sorted = r.addresses;
        sorted.sort();
        const QString key = sorted.join(u',');
        if (seen.contains(key))
            continue;
        seen.insert(key);
        kept.append(r);
    }
    return kept;
}

bool DnsService::addResolver(const QString &name, const QString &addresses)
{
    ordered_json list = ordered_json::array();
    // Digits are converted before splitting, so addresses typed with Persian or Arabic digits
    // reach the validation as ASCII.
    for (const QString &p : addressParts(asciiDigits(addresses)))
        list.push_back(p.toStdString());
    // Going through JSON puts typed input under the same checks as resolvers read from the
    // settings, since both pass Resolver::fromJson.
    ordered_json json = ordered_json::object();
    json["name"] = name.toStdString();
    json["addresses"] = std::move(list);
    const std::optional<Resolver> resolver = Resolver::fromJson(json);
    // With 29 saved resolvers one more is accepted; with 30 the method returns false and changes
    // nothing.
    if (!resolver || saved.size() >= maxSavedResolvers)
        return false;
    // Compares against the combined list, so an address list already offered by the catalogue, the
    // built-ins or the selected adapter is refused too.
    for (const Resolver &r : resolvers())
        if (r.addresses == resolver->addresses)
            return false;
    saved.append(*resolver);
    notify();
    bench.settings()->scheduleSave();
    return true;
}

std::optional<Resolver> DnsService::recommended() const
{
    std::optional<Resolver> best;
    double bestScore = 0;
    for (const auto &[resolver, sample] : dnsResults) {
        // A sample without a median has no valid time to rank and cannot be recommended.
        if (!sample.median())
            continue;
        // The lowest score wins. The strict comparison keeps the earlier result on a tie: scores
        // 30, 20, 20 recommend the second. If nothing qualifies, the result is empty.
        if (!best || sample.score() < bestScore) {
            best = resolver;
            bestScore = sample.score();
        }
    }
    return best;
}

std::optional<Resolver> DnsService::selectedResolver() const
{
    if (!selected)
        return std::nullopt;
    const auto found = appliedResolvers.constFind(adapterKey(selected->guid));
    // The remembered resolver counts only while the adapter's DNS still matches it, so a change
    // made outside the program makes this return nothing.
    if (found == appliedResolvers.constEnd() || !matchesDns(*selected, *found))
        return std::nullopt;
    return *found;
}

QList<DnsAdapter> DnsService::savedAdapters() const
{
    QList<DnsAdapter> list;
    for (const auto &[key, backup] : dnsBackups)
        list.append(backup.adapter);
    return list;
}

// ---------------------------------------------------------------- comparison

QCoro::Task<> DnsService::measureWorker(QList<Resolver> list,
                                        std::shared_ptr<qsizetype> cursor,
                                        std::shared_ptr<std::exception_ptr> failure)
{
    const Lifetime alive = lifetime();
    // The workers share the cursor and the failure slot. Once one worker stores an exception, the
    // others finish the measurement they are in and take no further resolver.
    while (alive && !*failure && *cursor < list.size()) {
        // Nothing suspends between the bounds check and this increment, so workers resumed on one
        // thread never take the same index.
        const Resolver resolver = list.at((*cursor)++);
        try {
            // The copy lives in the coroutine frame, so the callable survives if setMeasure
            // replaces the member while the measurement is pending.
            const Measure measure = measureOne;
            const Sample sample = co_await measure(resolver);
            if (!alive)
                co_return;
            // Adding the result raises compareDone, which is the size of this map; the signal
            // after it moves the progress on.
            dnsResults.insert(resolver, sample);
            notify();
        } catch (...) {
            *failure = std::current_exception();
        }
    }
}

QCoro::Task<> DnsService::compareSteps(QList<Resolver> list)
{
    const Lifetime alive = lifetime();
    // Clearing before the total is set and announced makes progress start at 0 of the new total
    // instead of showing old results.
    dnsResults.clear();
    total = int(list.size());
    notify();

    auto cursor = std::make_shared<qsizetype>(0);
    auto failure = std::make_shared<std::exception_ptr>();
    std::vector<QCoro::Task<>> workers;
    // QCoro tasks start running when they are created, so the workers overlap. With 20 resolvers 8
    // workers start; with 3 resolvers, 3 start; with none, none.
    for (qsizetype i = 0; i < std::min<qsizetype>(compareWorkers, list.size()); ++i)
        workers.push_back(measureWorker(list, cursor, failure));
    // All workers are awaited before a failure is rethrown, so none is still adding results when
    // the comparison ends. Their measuring errors sit in the shared slot, not in these tasks.
    for (QCoro::Task<> &worker : workers)
        co_await worker;
    if (*failure)
        std::rethrow_exception(*failure);
    if (!alive)
        co_return;
    bench.setNotice(recommended() ? text::recommendationReady : text::noValidAnswer);
}

void DnsService::compare()
{
    detach(compareTask());
}

QCoro::Task<> DnsService::compareTask()
{
    // The list is fixed here, so resolvers added while the comparison runs are not part of it.
    co_await compareTask(resolvers());
}

QCoro::Task<> DnsService::compareTask(QList<Resolver> list)
{
    // This function object stays in the coroutine frame until run has finished, because the task
    // is awaited here.
    const std::function<QCoro::Task<>()> steps = [this, list] { return compareSteps(list); };
    co_await bench.run(steps);
}

// ---------------------------------------------------------------- apply and restore

QCoro::Task<> DnsService::applySteps(Resolver wanted)
{
    // Checks the request, backs up the adapter's DNS, changes it and verifies the outcome. Known
    // failures leave as DnsChangeError, which withDnsNotices turns into a notice.
    const Lifetime alive = lifetime();
    if (bench.customerSession()) {
        bench.setNotice(text::customerApply, KestrixNoticeKind::warning);
        co_return;
    }
    // The other apply overload builds a Resolver from raw strings without checks, so the value is
    // validated here by a round trip through JSON.
    const std::optional<Resolver> checked = Resolver::fromJson(wanted.toJson());
    if (!checked) {
        bench.setNotice(text::invalidAddresses, KestrixNoticeKind::error);
        co_return;
    }
    const Resolver resolver = *checked;

    const DnsOperations system = operations;
    // A fresh listing is used because the backup must capture the adapter's DNS as it is now, not
    // as it was at the last refresh.
    QList<DnsAdapter> fresh = co_await system.listAdapters(false);
    if (!alive)
        co_return;
    const std::optional<QString> guid = selected ? std::optional<QString>(selected->guid) : std::nullopt;
    const std::optional<DnsAdapter> found = findAdapter(fresh, guid);
    // This must come before updateAdapters. That method falls back to the first adapter when the
    // selected one has gone, and the change would then hit an adapter the user did not choose.
    if (!found)
        throw DnsChangeError(DnsFailure::adapterMissing);
    updateAdapters(fresh);
    const DnsAdapter adapter = *found;

    const QSet<int> families = familiesOf(resolver);
    const QString key = adapterKey(adapter.guid);
    // Only the families the resolver covers are looked at: for one with just IPv4 addresses,
    // static6 plays no part.
    const bool allStatic = std::all_of(families.cbegin(), families.cend(),
                                       [&](int f) { return f == 4 ? adapter.static4 : adapter.static6; });
    // Matching addresses are not enough; without the static flags the change is still made. When
    // both hold, no backup is written and the system is not touched.
    if (allStatic && matchesDns(adapter, resolver)) {
        appliedResolvers.insert(key, resolver);
        bench.setNotice(around(text::alreadyActive, adapter.name), KestrixNoticeKind::success);
        co_return;
    }

    // Kept so that the earlier set of backups can be written again if the change is known not to
    // have happened.
    const DnsBackups old = dnsBackups;
    DnsBackups backups = old;
    backups.insert(key, captureDnsBackup(adapter, old.value(key), families));
    co_await saveBackups(backups); // on disk before the system is touched
    if (!alive)
        co_return;

    bench.setNotice(around(text::applying, adapter.name));
    bench.notify();

    std::optional<DnsFailure> unchanged;
    try {
        co_await system.changeDns(adapter, resolver, std::nullopt, families);
    } catch (const DnsChangeError &e) {
        // An uncertain outcome leaves the saved backup in place, since the system may have
        // changed. Other failures are noted and handled after the handler, because C++ does not
        // allow co_await inside one.
        if (e.failure == DnsFailure::uncertain)
            throw;
        unchanged = e.failure;
    }
    if (unchanged) {
        // The system is known to be as it was: the new backup is withdrawn, also while shutting down.
        if (alive)
            co_await saveBackups(old);
        throw DnsChangeError(*unchanged);
    }
    if (!alive)
        co_return;

    fresh = co_await system.listAdapters(false);
    if (!alive)
        co_return;
    updateAdapters(fresh);
    // A change that returned without an error is still checked against the new listing. A missing
    // adapter or other addresses count as uncertain, and the backup stays.
    const std::optional<DnsAdapter> after = findAdapter(fresh, adapter.guid);
    if (!after || !matchesDns(*after, resolver))
        throw DnsChangeError(DnsFailure::uncertain);

    appliedResolvers.insert(key, resolver);
    bench.setNotice(around(text::applied, adapter.name), KestrixNoticeKind::success);
}

QCoro::Task<> DnsService::restoreSteps(QString guid)
{
    // Puts the backed-up DNS back on the adapter and then drops the backup. An adapter without a
    // backup ends the steps with no notice.
    const Lifetime alive = lifetime();
    if (bench.customerSession()) {
        bench.setNotice(text::customerRestore, KestrixNoticeKind::warning);
        co_return;
    }
    const QString key = adapterKey(guid);
    const std::optional<DnsBackup> backup = dnsBackups.value(key);
    if (!backup)
        co_return;

    const DnsOperations system = operations;
    // Disconnected adapters are included, so an adapter can be restored while it is offline.
    const QList<DnsAdapter> all = co_await system.listAdapters(true);
    if (!alive)
        co_return;
    const std::optional<DnsAdapter> now = findAdapter(all, guid);
    if (!now)
        throw DnsChangeError(DnsFailure::adapterMissing);

    bench.setNotice(around(text::restoring, now->name));
    bench.notify();

    // The DNS settings come from the backup, while guid, index and name come from the present
    // listing, so that the change addresses the adapter as it is known now.
    DnsAdapter target = backup->adapter;
    target.guid = now->guid;
    target.index = now->index;
    target.name = now->name;
    // No resolver is given, and the adapter's present state goes along as the rollback. If this
    // throws, the backup is still there and the restore can be repeated.
    co_await system.changeDns(target, std::nullopt, *now, backup->families);
    if (!alive)
        co_return;

    // The copy is taken after the change, from the current backups, and only this adapter's entry
    // is removed.
    DnsBackups remaining = dnsBackups;
    remaining.remove(key);
    co_await saveBackups(remaining);
    if (!alive)
        co_return;
    appliedResolvers.remove(key);
    // Quiet, so a failed listing does not put an error message over a restore that succeeded.
    co_await refreshAdapters(true);
    if (!alive)
        co_return;
    bench.setNotice(around(text::restored, now->name), KestrixNoticeKind::success);
}

void DnsService::apply(const Resolver &resolver)
{
    detach(applyTask(resolver));
}

void DnsService::apply(const QString &name, const QStringList &addresses)
{
    apply(Resolver{name, addresses});
}

QCoro::Task<> DnsService::applyTask(Resolver resolver)
{
    const std::function<QCoro::Task<>()> apply = [this, resolver] { return applySteps(resolver); };
    // The wrapper sits inside the work given to run, so run sees the NoticeError with its text and
    // not the DnsChangeError.
    const std::function<QCoro::Task<>()> steps = [apply] { return withDnsNotices(apply); };
    return bench.run(steps);
}

void DnsService::restore(const QString &guid)
{
    detach(restoreTask(guid));
}

QCoro::Task<> DnsService::restoreTask(QString guid)
{
    const std::function<QCoro::Task<>()> restoring = [this, guid] { return restoreSteps(guid); };
    const std::function<QCoro::Task<>()> steps = [restoring] { return withDnsNotices(restoring); };
    return bench.run(steps);
}

// ---------------------------------------------------------------- adapters and backups

QCoro::Task<> DnsService::refreshAdapters(bool quiet)
{
    if (bench.customerSession())
        co_return;
    const Lifetime alive = lifetime();
    const DnsOperations system = operations;
    bool failed = false;
    try {
        const QList<DnsAdapter> fresh = co_await system.listAdapters(false);
        if (!alive)
            co_return;
        updateAdapters(fresh);
        notify();
    } catch (...) {
        // The failure is logged even for a quiet refresh; the quiet flag suppresses just the
        // message to the user. The previous adapter list stays in place.
        qCWarning(lcDns, "adapters not listed: %s", qUtf8Printable(currentFailure()));
        failed = true;
    }
    if (failed && !quiet && alive)
        bench.setMessage(text::adaptersUnavailable, KestrixNoticeKind::error);
}

void DnsService::refresh()
{
    detach(refreshAdapters(false));
}

void DnsService::selectAdapter(const QString &guid)
{
    // A guid that is not in the current list leaves the selection as it was and sends no signal.
    if (const std::optional<DnsAdapter> found = findAdapter(adapterList, guid)) {
        selected = found;
        notify();
    }
}

void DnsService::updateAdapters(const QList<DnsAdapter> &list)
{
    adapterList = list;
    const std::optional<QString> guid = selected ? std::optional<QString>(selected->guid) : std::nullopt;
    // Looks the selection up again by guid, so it carries the adapter's new DNS values. If it has
    // gone, the first adapter takes its place; an empty list leaves nothing selected. Callers send
    // the signal themselves.
    selected = findAdapter(list, guid);
    if (!selected && !list.isEmpty())
        selected = list.first();
}

std::optional<DnsAdapter> DnsService::findAdapter(const QList<DnsAdapter> &list,
                                                  const std::optional<QString> &guid) const
{
    if (!guid)
        return std::nullopt;
    // Both guids go through adapterKey, the same form that keys the backups and the applied
    // resolvers.
    const QString key = adapterKey(*guid);
    for (const DnsAdapter &a : list)
        if (adapterKey(a.guid) == key)
            return a;
    return std::nullopt;
}

QCoro::Task<> DnsService::saveBackups(DnsBackups backups)
{
    const Lifetime exists = bench.existence().with(ownLife);
    const QByteArray bytes = QByteArray::fromStdString(dnsBackupsJson(backups).dump());
    // A rollback file that cannot be read is set aside, not replaced: it may hold the way back for
    // adapters this session knows nothing of.
    co_await bench.files().replace(rollbackFile, bytes, readableRollbackFile);
    // Memory follows the disk: if the replacement throws, dnsBackups keeps its earlier content.
    if (exists)
        dnsBackups = backups;
}

#pragma once

#include "core/lifetime.h"
#include "core/settings.h"
#include "dns/adapters.h"
#include "dns/ordered_map.h"
#include "dns/resolver.h"
#include "measure/sample.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>

#include <functional>
#include <optional>

class Workbench;

// How the service lists adapters and changes an adapter's DNS: the system's own, or fakes in tests.
struct DnsOperations
{
    using Lister = std::function<QCoro::Task<QList<DnsAdapter>>(bool includeDisconnected)>;
    using Changer = std::function<QCoro::Task<>(DnsAdapter adapter,
                                                std::optional<Resolver> resolver,
                                                std::optional<DnsAdapter> rollback,
                                                QSet<int> families)>;
    Lister listAdapters;
    Changer changeDns;

    static DnsOperations system();
};

// The notice of a DNS change that failed in a known way.
QString dnsFailureText(DnsFailure failure);

// Resolvers and adapters: the resolver list, the comparison and its recommendation, applying a
// resolver to an adapter with a rollback copy on disk, and restoring the adapter's earlier DNS.
class DnsService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int compareTotal READ compareTotal NOTIFY changed)
    Q_PROPERTY(int compareDone READ compareDone NOTIFY changed)

public:
    static constexpr int maxSavedResolvers = 30;
    static constexpr int compareWorkers = 8;
    static constexpr int catalogResolverLimit = 20;

    // One resolver measured with real DNS queries; measureResolver in the program.
    using Measure = std::function<QCoro::Task<Sample>(Resolver resolver)>;

    DnsService(Workbench &bench,
               DnsOperations operations = DnsOperations::system(),
               QObject *parent = nullptr);
    ~DnsService() override;

    void setOperations(DnsOperations replacement) { operations = std::move(replacement); }
    void setMeasure(Measure measure) { measureOne = std::move(measure); }

    // The user's resolvers in the settings file.
    Settings::List savedResolversList();
    // Reads "resolvers" of the service catalogue; gives whether the catalogue's remaining parts are
    // to be read (false when the value is not an array).
    bool takeCatalog(const nlohmann::ordered_json &catalog);
    // Reads the rollback file at start-up; an unreadable one gives no backups.
    QCoro::Task<> loadBackups();

    // ---- the resolver list
    // Saved, catalogue and built-in resolvers, then the selected adapter's current DNS; one per set of
    // addresses.
    QList<Resolver> resolvers() const;
    Q_INVOKABLE bool addResolver(const QString &name, const QString &addresses);
    QList<Resolver> savedResolvers() const { return saved; }
    QList<Resolver> catalogResolvers() const { return catalog; }

    // ---- comparison
    Q_INVOKABLE void compare();
    QCoro::Task<> compareTask();
    // The same over a given list (the command line measures what it is given).
    QCoro::Task<> compareTask(QList<Resolver> list);
    const OrderedMap<Resolver, Sample> &results() const { return dnsResults; } // in completion order
    int compareTotal() const { return total; }
    int compareDone() const { return int(dnsResults.size()); }
    std::optional<Resolver> recommended() const;

    // ---- adapters, apply and restore
    QCoro::Task<> refreshAdapters(bool quiet = false);
    // The screen's refresh: a failure shows its notice.
    Q_INVOKABLE void refresh();
    QList<DnsAdapter> adapters() const { return adapterList; }
    std::optional<DnsAdapter> selectedAdapter() const { return selected; }
    Q_INVOKABLE void selectAdapter(const QString &guid);
    void apply(const Resolver &resolver);
    Q_INVOKABLE void apply(const QString &name, const QStringList &addresses);
    QCoro::Task<> applyTask(Resolver resolver);
    Q_INVOKABLE void restore(const QString &guid);
    QCoro::Task<> restoreTask(QString guid);
    std::optional<Resolver> selectedResolver() const;
    QList<DnsAdapter> savedAdapters() const; // adapters with a rollback copy
    const DnsBackups &backups() const { return dnsBackups; }

Q_SIGNALS:
    void changed();

private:
    Lifetime lifetime() const;
    void notify();
    void updateAdapters(const QList<DnsAdapter> &list);
    std::optional<DnsAdapter> findAdapter(const QList<DnsAdapter> &list,
                                          const std::optional<QString> &guid) const;
    QCoro::Task<> saveBackups(DnsBackups backups);
    QCoro::Task<> measureWorker(QList<Resolver> list,
                                std::shared_ptr<qsizetype> cursor,
                                std::shared_ptr<std::exception_ptr> failure);
    QCoro::Task<> compareSteps(QList<Resolver> list);
    QCoro::Task<> applySteps(Resolver wanted);
    QCoro::Task<> restoreSteps(QString guid);

    Workbench &bench;
    LifetimeFlag ownLife;
    DnsOperations operations;
    Measure measureOne;
    QList<Resolver> saved;
    QList<Resolver> catalog;
    QList<DnsAdapter> adapterList;
    std::optional<DnsAdapter> selected;
    OrderedMap<Resolver, Sample> dnsResults;
    int total = 0;
    DnsBackups dnsBackups;
    QHash<QString, Resolver> appliedResolvers;
};

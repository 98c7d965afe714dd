#pragma once

// Network adapters and their DNS servers on every system: the records, the rollback file, the plan of
// a change, running system programs, and this system's own listing and change.

#include "dns/ordered_map.h"
#include "dns/resolver.h"

#include <QByteArray>
#include <QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <stdexcept>

using ordered_json = nlohmann::ordered_json;

// One adapter's DNS state as the system reports it.
struct DnsAdapter
{
    QString guid; // with braces
    int index = 0;
    QString name;
    bool static4 = false;
    bool static6 = false;
    QStringList v4;
    QStringList v6;

    bool operator==(const DnsAdapter &) const = default;
};

// An adapter's DNS state from before this program changed it, for the families to restore.
struct DnsBackup
{
    DnsAdapter adapter;
    QSet<int> families;

    bool operator==(const DnsBackup &) const = default;
};

// Backups by adapter key, in the order they were made.
using DnsBackups = OrderedMap<QString, DnsBackup>;

enum class DnsFailure { permission, adapterMissing, rolledBack, uncertain };

// A DNS change that failed in one of the known ways, on any system.
struct DnsChangeError : std::runtime_error
{
    explicit DnsChangeError(DnsFailure kind) : std::runtime_error("DNS change failed"), failure(kind) {}
    DnsFailure failure;
};

// A record that is not in the required shape ("Invalid adapter").
struct DnsFormatError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};
// A JSON value of the wrong type.
struct DnsTypeError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};
// The system could not list its adapters ("Windows adapters unavailable").
struct DnsStateError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};
// A system program did not end within its time limit.
struct DnsTimeout : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// ---- records

// The GUID text in lower case without braces.
QString adapterKey(const QString &guid);
// Whether `key` has the exact lower-case GUID shape.
bool validAdapterKey(const QString &key);
// Throws DnsTypeError for a value of the wrong type and DnsFormatError("Invalid adapter").
DnsAdapter readAdapter(const ordered_json &json);
ordered_json adapterJson(const DnsAdapter &adapter);
// Whether the adapter already uses exactly the resolver's addresses, in order, on each family the
// resolver has.
bool matchesDns(const DnsAdapter &adapter, const Resolver &resolver);
DnsBackup captureDnsBackup(const DnsAdapter &current,
                           const std::optional<DnsBackup> &previous,
                           const QSet<int> &families);
// Damaged entries are skipped one by one.
DnsBackups readDnsBackups(const ordered_json &json);
// The rollback file's bytes read with readDnsBackups; none when they are not JSON or when they hold
// entries of which none could be read.
std::optional<DnsBackups> readRollbackFile(const QByteArray &bytes);
// The rollback file's content: {"adapters": [adapter JSON + "families", ...]}.
ordered_json dnsBackupsJson(const DnsBackups &backups);
// The DNS servers an adapter keeps for a family: its static list, or empty for automatic (DHCP).
QStringList savedDns(const DnsAdapter &adapter, int family);

// The texts that usableIp accepts and that are addresses of `family` (4 or 6), in order.
QStringList addressesOfFamily(const QStringList &addresses, int family);

// ---- change plans, shared by every platform's script

struct DnsStep
{
    int family = 4;
    QStringList addresses; // empty: automatic (DHCP)
    bool operator==(const DnsStep &) const = default;
};

// The validated values a change script is made of.
struct DnsChangePlan
{
    int index = 0;
    QString key;
    QList<DnsStep> changes;
    QList<DnsStep> rollbacks;
};

// Re-validates the adapter (throws DnsFormatError) and selects the change and rollback steps:
// with a resolver, the families it has addresses for; without one, each family's saved state.
DnsChangePlan planDnsChange(const DnsAdapter &adapter,
                            const std::optional<Resolver> &resolver,
                            const std::optional<DnsAdapter> &rollback,
                            const QSet<int> &families);

// The failure an elevated change run's exit code stands for; none for 0.
std::optional<DnsFailure> dnsFailureOfExit(int exitCode);

// ---- running system programs

struct ScriptResult
{
    bool started = false; // false: the program could not be started at all
    int exitCode = -1;    // -1 when it did not start or crashed
    QByteArray output;
    QByteArray errors;
};

// Runs a program and waits for it without blocking the event loop. With a limit, a program
// still running then is killed and DnsTimeout thrown.
QCoro::Task<ScriptResult> runProgram(QString program,
                                     QStringList arguments,
                                     std::optional<std::chrono::milliseconds> limit = std::nullopt);

// How long a listing of the adapters may take.
inline constexpr std::chrono::milliseconds adapterListingLimit{12000};

// ---- this system's own (adapters_win32.cpp: the PowerShell scripts; adapters_posix.cpp: resolvectl)

QCoro::Task<QList<DnsAdapter>> getAdapters(bool includeDisconnected = false);
// Fails with DnsChangeError; an adapter that fails re-validation with DnsFormatError.
QCoro::Task<> updateDns(DnsAdapter adapter,
                        std::optional<Resolver> resolver,
                        std::optional<DnsAdapter> rollback = std::nullopt,
                        QSet<int> families = {4, 6});

/*
 * Converts adapters and their backups to and from JSON, compares an adapter with a resolver, and
 * plans DNS changes. readAdapter is the gate for outside data: backups from the rollback file pass
 * through it, and planDnsChange sends its adapter through adapterJson and back to apply the same
 * checks. Reading is strict about index, GUID and name, but lenient about addresses and flags,
 * which are dropped or read as false. savedDns decides what restoring a family means, both for a
 * reset and for undoing a failed change.
 */
#include "dns/adapters.h"

#include "measure/network.h"

#include <QHostAddress>
#include <QRegularExpression>

#include <algorithm>
#include <climits>

namespace {
// A missing key yields a shared null value, so callers can test the type without a separate
// lookup. The reference points into `object` and must not outlive it.
const ordered_json &member(const ordered_json &object, const char *key)
{
    static const ordered_json absent;
    const auto found = object.find(key);
    return found == object.end() ? absent : *found;
}

QString text(const ordered_json &value)
{
    // get throws a JSON exception for anything but a string, so callers check the type first.
    return QString::fromStdString(value.get<std::string>());
}

// The "v4" / "v6" rule: a list or one value; only texts that usableIp accepts.
QStringList addresses(const ordered_json &value)
{
    QStringList result;
    auto take = [&](const ordered_json &element) {
        if (element.is_string()) {
            const QString t = text(element);
            if (usableIp(t))
                result.append(t);
        }
    };
    // A missing key arrives here as null and gives an empty list.
    if (value.is_array())
        for (const ordered_json &element : value)
            take(element);
    else
        take(value);
    return result;
}

std::optional<QHostAddress> parsed(const QString &address)
{
    QHostAddress a;
    if (!a.setAddress(address))
        return std::nullopt;
    return a;
}

QList<int> sortedFamilies(const QSet<int> &families)
{
    // QSet has no fixed order; sorting keeps the written file the same for the same families.
    QList<int> list(families.cbegin(), families.cend());
    std::sort(list.begin(), list.end());
    return list;
}
} // namespace

// ---------------------------------------------------------------- records

QString adapterKey(const QString &guid)
{
    QString key = guid.toLower();
    key.remove('{');
    key.remove('}');
    return key;
}

bool validAdapterKey(const QString &key)
{
    static const QRegularExpression shape(
        QRegularExpression::anchoredPattern(R"([0-9a-f]{8}-(?:[0-9a-f]{4}-){3}[0-9a-f]{12})"));
    return shape.match(key).hasMatch();
}

DnsAdapter readAdapter(const ordered_json &json)
{
    if (!json.is_object())
        throw DnsTypeError("Adapter is not an object");
    const ordered_json &index = member(json, "index");
    const ordered_json &guid = member(json, "guid");
    if (!index.is_number_integer() || !guid.is_string())
        throw DnsTypeError("Adapter index or guid of the wrong type");
    // The range is checked before any narrowing: 4294967297 cast to int would become 1 and name
    // another adapter. Unsigned values are compared as unsigned, since a huge one read as int64
    // could turn negative.
    const bool inRange = index.is_number_unsigned() ? index.get<std::uint64_t>() <= std::uint64_t(INT_MAX)
                                                    : index.get<std::int64_t>() <= INT_MAX;
    // The GUID is normalised just for this check, so braces and upper case are accepted and stay
    // in the record as written.
    if (!inRange || index.get<std::int64_t>() <= 0 || !validAdapterKey(adapterKey(text(guid))))
        throw DnsFormatError("Invalid adapter");
    const ordered_json &name = member(json, "name");
    if (!name.is_string())
        throw DnsTypeError("Adapter name of the wrong type");
    // A missing or non-boolean flag counts as false, so the family is treated as automatic instead
    // of the record being refused.
    auto flag = [&](const char *key) {
        const ordered_json &v = member(json, key);
        return v.is_boolean() && v.get<bool>();
    };
    DnsAdapter adapter;
    adapter.guid = text(guid);
    adapter.index = int(index.get<std::int64_t>());
    adapter.name = text(name);
    adapter.static4 = flag("static4");
    adapter.static6 = flag("static6");
    adapter.v4 = addresses(member(json, "v4"));
    adapter.v6 = addresses(member(json, "v6"));
    return adapter;
}

ordered_json adapterJson(const DnsAdapter &adapter)
{
    auto list = [](const QStringList &values) {
        ordered_json array = ordered_json::array();
        for (const QString &v : values)
            array.push_back(v.toStdString());
        return array;
    };
    ordered_json json = ordered_json::object();
    json["index"] = adapter.index;
    json["guid"] = adapter.guid.toStdString();
    json["name"] = adapter.name.toStdString();
    json["v4"] = list(adapter.v4);
    json["v6"] = list(adapter.v6);
    json["static4"] = adapter.static4;
    json["static6"] = adapter.static6;
    return json;
}

QStringList addressesOfFamily(const QStringList &addresses, int family)
{
    // Any family other than 4 is treated as IPv6.
    const auto protocol = family == 4 ? QAbstractSocket::IPv4Protocol : QAbstractSocket::IPv6Protocol;
    QStringList result;
    for (const QString &a : addresses)
        if (usableIp(a) && QHostAddress(a).protocol() == protocol)
            result.append(a);
    return result;
}

bool matchesDns(const DnsAdapter &adapter, const Resolver &resolver)
{
    for (const int family : {4, 6}) {
        const QStringList wanted = addressesOfFamily(resolver.addresses, family);
        // A family the resolver has no addresses for cannot cause a mismatch, so a resolver
        // without usable addresses matches every adapter.
        if (wanted.isEmpty())
            continue;
        const QStringList &current = family == 4 ? adapter.v4 : adapter.v6;
        if (current.size() != wanted.size())
            return false;
        for (qsizetype i = 0; i < wanted.size(); ++i) {
            const std::optional<QHostAddress> have = parsed(current[i]);
            if (!have || !sameAddress(*have, QHostAddress(wanted[i])))
                return false;
        }
    }
    return true;
}

QStringList savedDns(const DnsAdapter &adapter, int family)
{
    // An automatic adapter can still list the servers it currently uses; the flag keeps those from
    // being restored as a static list.
    if (family == 4)
        return adapter.static4 ? addressesOfFamily(adapter.v4, 4) : QStringList();
    return adapter.static6 ? addressesOfFamily(adapter.v6, 6) : QStringList();
}

DnsBackup captureDnsBackup(const DnsAdapter &current,
                           const std::optional<DnsBackup> &previous,
                           const QSet<int> &families)
{
    // Families already backed up keep their first saved state; otherwise a second change would
    // save this program's own servers as the original. With {4} saved earlier and {6} requested
    // now, v4 comes from the previous backup, v6 from the current state, and the result covers {4,
    // 6}.
    const QSet<int> kept = previous ? previous->families : QSet<int>();
    const DnsAdapter &before = previous ? previous->adapter : current; // kept families come from it
    DnsBackup backup;
    backup.adapter.guid = current.guid;
    // Identity comes from the current adapter, since its index or name may differ from the time of
    // the first backup.
    backup.adapter.index = current.index;
    backup.adapter.name = current.name;
    const DnsAdapter &four = kept.contains(4) ? before : current;
    backup.adapter.v4 = four.v4;
    backup.adapter.static4 = four.static4;
    const DnsAdapter &six = kept.contains(6) ? before : current;
    backup.adapter.v6 = six.v6;
    backup.adapter.static6 = six.static6;
    backup.families = kept + families;
    return backup;
}

DnsBackups readDnsBackups(const ordered_json &json)
{
    const bool wrapped = json.is_object() && member(json, "adapters").is_array();
    // Anything without an "adapters" array is tried as one bare adapter record.
    const ordered_json entries = wrapped ? member(json, "adapters") : ordered_json::array({json});
    DnsBackups backups;
    for (const ordered_json &entry : entries) {
        if (!entry.is_object())
            continue;
        try {
            const DnsAdapter adapter = readAdapter(entry);
            const ordered_json &listed = member(entry, "families");
            QSet<int> families;
            // A record without "families" covers both. An explicit null is told apart by contains
            // and makes the entry invalid.
            if (listed.is_null() && !entry.contains("families")) {
                families = {4, 6};
            } else {
                if (!listed.is_array())
                    throw DnsTypeError("Backup families of the wrong type");
                for (const ordered_json &f : listed)
                    if (f.is_number_integer() && (f.get<std::int64_t>() == 4 || f.get<std::int64_t>() == 6))
                        families.insert(int(f.get<std::int64_t>()));
            }
            // With no usable family left, as for [5], there is nothing to restore.
            if (families.isEmpty())
                continue;
            backups.insert(adapterKey(adapter.guid), DnsBackup{adapter, families});
        } catch (const DnsFormatError &) {
        } catch (const DnsTypeError &) {
        }
    }
    return backups;
}

std::optional<DnsBackups> readRollbackFile(const QByteArray &bytes)
{
    ordered_json json;
    try {
        json = ordered_json::parse(bytes.begin(), bytes.end());
    } catch (const ordered_json::exception &) {
        return std::nullopt;
    }
    const bool wrapped = json.is_object() && member(json, "adapters").is_array();
    // An empty "adapters" list is a valid file with no backups and returns an empty map. A bare {}
    // counts as an entry that could not be read, so it returns none.
    const bool hasEntries = !wrapped || !member(json, "adapters").empty();
    DnsBackups backups = readDnsBackups(json);
    if (hasEntries && backups.isEmpty())
        return std::nullopt;
    return backups;
}

ordered_json dnsBackupsJson(const DnsBackups &backups)
{
    ordered_json list = ordered_json::array();
    for (const auto &[key, backup] : backups) {
        ordered_json element = adapterJson(backup.adapter);
        ordered_json families = ordered_json::array();
        for (const int f : sortedFamilies(backup.families))
            families.push_back(f);
        element["families"] = std::move(families);
        list.push_back(std::move(element));
    }
    ordered_json file = ordered_json::object();
    file["adapters"] = std::move(list);
    return file;
}

// ---------------------------------------------------------------- change plans

DnsChangePlan planDnsChange(const DnsAdapter &adapter,
                            const std::optional<Resolver> &resolver,
                            const std::optional<DnsAdapter> &rollback,
                            const QSet<int> &families)
{
    // The round trip through JSON applies readAdapter's checks and drops unusable addresses, so
    // the index and key that go into a script are validated.
    const DnsAdapter checked = readAdapter(adapterJson(adapter));
    // Without a separate rollback state, a failed change returns to what the adapter itself holds.
    const DnsAdapter &before = rollback ? *rollback : checked;
    DnsChangePlan plan;
    plan.index = checked.index;
    plan.key = adapterKey(checked.guid);
    for (const int family : {4, 6}) {
        if (!families.contains(family))
            continue;
        const QStringList target =
            resolver ? addressesOfFamily(resolver->addresses, family) : savedDns(checked, family);
        if (resolver && target.isEmpty())
            continue; // the resolver leaves this family as it is
        plan.changes.append({family, target});
        // Each change gets a rollback for the same family, so a family left alone is not touched
        // by recovery either.
        plan.rollbacks.append({family, savedDns(before, family)});
    }
    return plan;
}

std::optional<DnsFailure> dnsFailureOfExit(int exitCode)
{
    switch (exitCode) {
    case 0:
        return std::nullopt;
    case 21:
        return DnsFailure::permission;
    case 22:
        return DnsFailure::adapterMissing;
    case 23:
        return DnsFailure::rolledBack;
    // This takes in the script's 24 for a failed rollback and the -1 of a crashed run, where the
    // adapter's state is not known.
    default:
        return DnsFailure::uncertain;
    }
}

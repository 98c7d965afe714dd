#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

using ordered_json = nlohmann::ordered_json;

// A named list of one to four DNS server addresses.
struct Resolver
{
    QString name;
    QStringList addresses;

    // None unless the value is {"name": text of 1..48 characters after trimming, "addresses": 1..4
    // texts that usableIp accepts}. Addresses come back in their canonical text, exact repeats dropped.
    static std::optional<Resolver> fromJson(const ordered_json &value);
    ordered_json toJson() const;

    bool operator==(const Resolver &other) const
    {
        return name == other.name && addresses.join(',') == other.addresses.join(',');
    }
};

inline size_t qHash(const Resolver &r, size_t seed = 0)
{
    return qHashMulti(seed, r.name, r.addresses.join(','));
}

// The "resolvers" list of a catalogue answer (absent: empty): the first `limit` entries read, refused
// entries skipped. None when "resolvers" is not a list.
std::optional<QList<Resolver>> readCatalogResolvers(const ordered_json &answer, int limit);

// The resolvers a search shows: those whose lower-case name contains the trimmed, lower-case query
// or with an address text containing it; all for an empty query. List order, except that the
// recommended resolver, when shown, comes first.
QList<Resolver>
shownResolvers(const QList<Resolver> &list, const QString &query, const std::optional<Resolver> &recommended);

// The public resolvers every comparison starts with, in display order.
const QList<Resolver> &builtInResolvers();

inline constexpr int maxResolverAddresses = 4;
inline constexpr int maxResolverName = 48;

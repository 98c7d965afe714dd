/*
 * Turns JSON into checked resolvers and back, supplies the fixed starting list, and filters a list
 * for display. Resolver::fromJson is the gate for outside data: it gives either a complete
 * resolver with canonical addresses or nothing. readCatalogResolvers puts each entry it reads
 * through that gate, while the built-in list is constructed directly. shownResolvers works on
 * resolvers from either source and leaves the list it is given unchanged.
 */
#include "dns/resolver.h"

#include "measure/network.h"

#include <QHostAddress>

#include <algorithm>

std::optional<Resolver> Resolver::fromJson(const ordered_json &value)
{
    // Keys other than the two read below are ignored, so an entry with extra fields is still
    // accepted.
    if (!value.is_object())
        return std::nullopt;
    const auto name = value.find("name");
    const auto list = value.find("addresses");
    // The end() tests come before the type tests because an end iterator must not be dereferenced.
    // The type tests matter in turn: get<std::string>() throws on a value that is not text,
    // whereas a malformed entry should just give none.
    if (name == value.end() || !name->is_string() || list == value.end() || !list->is_array())
        return std::nullopt;
    // Trimming comes before both length checks, so a name of spaces only counts as empty and outer
    // spaces do not use up the 48. The size is in UTF-16 units, so a character outside the basic
    // plane counts as two.
    const QString trimmed = QString::fromStdString(name->get<std::string>()).trimmed();
    if (trimmed.isEmpty() || trimmed.size() > maxResolverName)
        return std::nullopt;
    // The limit applies to the list as received, before repeats are dropped: five copies of one
    // address are refused, although they would shrink to one.
    if (list->empty() || list->size() > size_t(maxResolverAddresses))
        return std::nullopt;
    QStringList addresses;
    for (const ordered_json &element : *list) {
        if (!element.is_string())
            return std::nullopt;
        const QString text = QString::fromStdString(element.get<std::string>());
        // One bad address refuses the whole resolver. Skipping it would return a resolver with
        // fewer servers than the entry named.
        if (!usableIp(text))
            return std::nullopt;
        // Different spellings of one address become the same text here, so the repeat check can
        // compare strings: 2620:FE:0::FE and 2620:fe::fe both give 2620:fe::fe and are kept once,
        // at the place of the first.
        const QString canonical = QHostAddress(text).toString();
        if (!addresses.contains(canonical))
            addresses.append(canonical);
    }
    return Resolver{trimmed, addresses};
}

ordered_json Resolver::toJson() const
{
    ordered_json list = ordered_json::array();
    for (const QString &a : addresses)
        list.push_back(a.toStdString());
    // ordered_json writes keys in the order they are added, so "name" comes before "addresses" in
    // the output.
    ordered_json json = ordered_json::object();
    json["name"] = name.toStdString();
    json["addresses"] = std::move(list);
    return json;
}

const QList<Resolver> &builtInResolvers()
{
    // Built on the first call and kept until the program ends, so callers may hold the returned
    // reference. Entries here do not pass through fromJson: a new one has to respect the name
    // length and the address count by hand. The order of the rows is the display order.
    static const QList<Resolver> list{
        {QStringLiteral("Cloudflare"), {"1.1.1.1", "1.0.0.1"}},
        {QStringLiteral("Cloudflare (IPv6)"), {"2606:4700:4700::1111", "2606:4700:4700::1001"}},
        {QStringLiteral("Cloudflare Security"), {"1.1.1.2", "1.0.0.2"}},
        {QStringLiteral("Cloudflare Security (IPv6)"), {"2606:4700:4700::1112", "2606:4700:4700::1002"}},
        {QStringLiteral("Cloudflare Family"), {"1.1.1.3", "1.0.0.3"}},
        {QStringLiteral("Cloudflare Family (IPv6)"), {"2606:4700:4700::1113", "2606:4700:4700::1003"}},
        {QStringLiteral("Google Public DNS"), {"8.8.8.8", "8.8.4.4"}},
        {QStringLiteral("Google Public DNS (IPv6)"), {"2001:4860:4860::8888", "2001:4860:4860::8844"}},
        {QStringLiteral("Quad9"), {"9.9.9.9", "149.112.112.112"}},
        {QStringLiteral("Quad9 (IPv6)"), {"2620:fe::fe", "2620:fe::9"}},
        {QStringLiteral("Quad9 Unfiltered"), {"9.9.9.10", "149.112.112.10"}},
        {QStringLiteral("Quad9 Unfiltered (IPv6)"), {"2620:fe::10", "2620:fe::fe:10"}},
        {QStringLiteral("Quad9 ECS"), {"9.9.9.11", "149.112.112.11"}},
        {QStringLiteral("Quad9 ECS (IPv6)"), {"2620:fe::11", "2620:fe::fe:11"}},
        {QStringLiteral("Quad9 Unfiltered ECS"), {"9.9.9.12", "149.112.112.12"}},
        {QStringLiteral("Quad9 Unfiltered ECS (IPv6)"), {"2620:fe::12", "2620:fe::fe:12"}},
        {QStringLiteral("AdGuard DNS"), {"94.140.14.14", "94.140.15.15"}},
        {QStringLiteral("AdGuard DNS (IPv6)"), {"2a10:50c0::ad1:ff", "2a10:50c0::ad2:ff"}},
        {QStringLiteral("AdGuard Unfiltered"), {"94.140.14.140", "94.140.14.141"}},
        {QStringLiteral("AdGuard Unfiltered (IPv6)"), {"2a10:50c0::1:ff", "2a10:50c0::2:ff"}},
        {QStringLiteral("AdGuard Family"), {"94.140.14.15", "94.140.15.16"}},
        {QStringLiteral("AdGuard Family (IPv6)"), {"2a10:50c0::bad1:ff", "2a10:50c0::bad2:ff"}},
        {QStringLiteral("Cisco OpenDNS"), {"208.67.222.222", "208.67.220.220"}},
        {QStringLiteral("Cisco OpenDNS (IPv6)"), {"2620:119:35::35", "2620:119:53::53"}},
        {QStringLiteral("OpenDNS FamilyShield"), {"208.67.222.123", "208.67.220.123"}},
        {QStringLiteral("CleanBrowsing Security"), {"185.228.168.9", "185.228.169.9"}},
        {QStringLiteral("CleanBrowsing Security (IPv6)"), {"2a0d:2a00:1::2", "2a0d:2a00:2::2"}},
        {QStringLiteral("CleanBrowsing Adult"), {"185.228.168.10", "185.228.169.11"}},
        {QStringLiteral("CleanBrowsing Adult (IPv6)"), {"2a0d:2a00:1::1", "2a0d:2a00:2::1"}},
        {QStringLiteral("CleanBrowsing Family"), {"185.228.168.168", "185.228.169.168"}},
        {QStringLiteral("CleanBrowsing Family (IPv6)"), {"2a0d:2a00:1::", "2a0d:2a00:2::"}},
        {QStringLiteral("Control D Unfiltered"), {"76.76.2.0", "76.76.10.0"}},
        {QStringLiteral("Control D Unfiltered (IPv6)"), {"2606:1a40::", "2606:1a40:1::"}},
        {QStringLiteral("Control D Malware"), {"76.76.2.1"}},
        {QStringLiteral("Control D Ads"), {"76.76.2.2"}},
        {QStringLiteral("Control D Social"), {"76.76.2.3"}},
        {QStringLiteral("DNS.SB"), {"185.222.222.222", "45.11.45.11"}},
        {QStringLiteral("DNS.SB (IPv6)"), {"2a09::", "2a11::"}},
        {QStringLiteral("Yandex Basic"), {"77.88.8.8", "77.88.8.1"}},
        {QStringLiteral("Yandex Basic (IPv6)"), {"2a02:6b8::feed:0ff", "2a02:6b8:0:1::feed:0ff"}},
        {QStringLiteral("Yandex Safe"), {"77.88.8.88", "77.88.8.2"}},
        {QStringLiteral("Yandex Safe (IPv6)"), {"2a02:6b8::feed:bad", "2a02:6b8:0:1::feed:bad"}},
        {QStringLiteral("Yandex Family"), {"77.88.8.3", "77.88.8.7"}},
        {QStringLiteral("Yandex Family (IPv6)"), {"2a02:6b8::feed:a11", "2a02:6b8:0:1::feed:a11"}},
        {QStringLiteral("Verisign Public DNS"), {"64.6.64.6", "64.6.65.6"}},
        {QStringLiteral("Verisign Public DNS (IPv6)"), {"2620:74:1b::1:1", "2620:74:1c::2:2"}},
        {QStringLiteral("ByteDance Public DNS"), {"180.184.1.1", "180.184.2.2"}},
        {QStringLiteral("شکن"), {"178.22.122.100", "185.51.200.2"}},
    };
    return list;
}

std::optional<QList<Resolver>> readCatalogResolvers(const ordered_json &answer, int limit)
{
    // find gives end() for a value that is not an object too, so such an answer reads as an empty
    // list and not as none.
    const auto found = answer.find("resolvers");
    // A named local, because the reference below may be bound to it and must stay valid through
    // the loop. Both branches are const lvalues, so the received list is not copied.
    const ordered_json none = ordered_json::array();
    const ordered_json &list = found == answer.end() ? none : *found;
    if (!list.is_array())
        return std::nullopt;
    QList<Resolver> read;
    // The limit counts positions and not accepted entries: with a limit of 3 and a refused second
    // entry, two resolvers come back and the fourth is not tried.
    for (size_t i = 0; i < list.size() && i < size_t(limit); ++i)
        if (std::optional<Resolver> resolver = Resolver::fromJson(list[i]))
            read.append(*resolver);
    return read;
}

QList<Resolver>
shownResolvers(const QList<Resolver> &list, const QString &query, const std::optional<Resolver> &recommended)
{
    const QString q = query.trimmed().toLower();
    QList<Resolver> shown;
    for (const Resolver &r : list) {
        const bool matches = q.isEmpty() || r.name.toLower().contains(q) ||
                             std::any_of(r.addresses.begin(), r.addresses.end(),
                                         [&](const QString &address) { return address.contains(q); });
        if (!matches)
            continue;
        // Equality covers the name and the addresses in their order, so a resolver that shares
        // only the name with the recommended one keeps its place. This test follows the filter: a
        // recommended resolver that does not match the query stays hidden.
        if (recommended && r == *recommended)
            shown.prepend(r);
        else
            shown.append(r);
    }
    return shown;
}

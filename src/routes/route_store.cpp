/*
 * Converts the route store between memory and its JSON document, and derives a text key for a
 * route. Writing starts from the routes and gathers the subscriptions they refer to; reading goes
 * the other way, subscriptions first, because links and the routes' subscription ids are accepted
 * only when they name a subscription already loaded. Reading is lenient: an entry of the wrong
 * shape or a route the parser refuses is skipped and the rest still loads.
 */
#include "routes/route_store.h"

#include "logging/categories.h"
#include "logging/failure.h"
#include "net/json_fields.h"

#include <QCryptographicHash>

#include <algorithm>
#include <optional>

// The key is the hex SHA-1 of subscription id, protocol, tag and outbound text, so the same route
// from two subscriptions has two keys. Changing the order or the separator changes every key.
QString routeKey(const RouteEntry &entry)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (const QString &part : {entry.subscriptionId, entry.profile.protocol, entry.profile.tag}) {
        hash.addData(part.toUtf8());
        // The separator keeps neighbouring parts apart: "ab" then "c" hashes differently from "a"
        // then "bc".
        hash.addData(QByteArrayView("\n"));
    }
    hash.addData(QByteArray::fromStdString(entry.profile.outboundText()));
    return QString::fromLatin1(hash.result().toHex());
}

QList<ProxyProfile> RouteStore::profiles() const
{
    QList<ProxyProfile> list;
    list.reserve(routes.size());
    for (const RouteEntry &entry : routes)
        list.append(entry.profile);
    return list;
}

// Compares the profile alone, so a route counts as present whichever subscription it came from.
bool RouteStore::contains(const ProxyProfile &profile) const
{
    return std::any_of(routes.cbegin(), routes.cend(),
                       [&profile](const RouteEntry &entry) { return entry.profile == profile; });
}

// The profile's own tag is written first and a "tag" inside the outbound is skipped, so it cannot
// overwrite it. An outbound that is not an object leaves just the tag.
ordered_json storedRoute(const ProxyProfile &profile)
{
    ordered_json route = ordered_json::object();
    route["tag"] = profile.tag.toStdString();
    if (profile.outbound.is_object())
        for (const auto &[key, value] : profile.outbound.items())
            if (key != "tag")
                route[key] = value;
    return route;
}

// A subscription that no route refers to is left out, so its details and link vanish from the
// document with its last route. Routes with ids B, A, B give the subscription order B, A.
ordered_json routeStoreDocument(const RouteStore &store)
{
    ordered_json stored = ordered_json::array();
    QStringList ids; // in order of first reference
    for (const RouteEntry &route : store.routes) {
        ordered_json object = storedRoute(route.profile);
        if (!route.subscriptionId.isEmpty()) {
            object["subscriptionId"] = route.subscriptionId.toStdString();
            if (!ids.contains(route.subscriptionId))
                ids.append(route.subscriptionId);
        }
        stored.push_back(std::move(object));
    }
    ordered_json details = ordered_json::array();
    ordered_json links = ordered_json::object();
    for (const QString &id : std::as_const(ids)) {
        if (const auto it = store.subscriptions.constFind(id); it != store.subscriptions.constEnd())
            details.push_back(it->toJson());
        if (const auto it = store.subscriptionUrls.constFind(id); it != store.subscriptionUrls.constEnd())
            links[id.toStdString()] = it->toStdString();
    }
    ordered_json document = ordered_json::object();
    document["profiles"] = std::move(stored);
    document["subscriptions"] = std::move(details);
    document["subscriptionLinks"] = std::move(links);
    return document;
}

// Takes either an object with "profiles" or a bare array of routes, which then carry no
// subscription.
RouteStore readRouteStore(const ordered_json &value)
{
    RouteStore loaded;
    if (value.is_object()) {
        const auto subs = value.find("subscriptions");
        if (subs != value.end() && subs->is_array()) {
            int taken = 0;
            for (const ordered_json &element : *subs) {
                if (!element.is_object())
                    continue;
                if (++taken > storedProfileLimit)
                    break;
                if (std::optional<ProxySubscription> s = ProxySubscription::fromJson(element))
                    loaded.subscriptions.insert(s->id, *s);
            }
        }
        const auto links = value.find("subscriptionLinks");
        if (links != value.end() && links->is_object())
            for (const auto &[id, url] : links->items())
                if (url.is_string() && loaded.subscriptions.contains(QString::fromStdString(id)))
                    loaded.subscriptionUrls.insert(QString::fromStdString(id),
                                                   QString::fromStdString(url.get<std::string>()));
    }
    // Stands in for a missing "profiles" and must outlive the reference below; being null, it
    // fails the array check, and the subscriptions read so far are returned.
    const ordered_json none;
    const ordered_json &routes =
        value.is_object() ? (value.contains("profiles") ? value.at("profiles") : none) : value;
    if (!routes.is_array())
        return loaded;
    int taken = 0;
    for (const ordered_json &element : routes) {
        if (!element.is_object())
            continue;
        // Refused and duplicate objects count towards the limit too, since counting comes before
        // parsing.
        if (++taken > storedProfileLimit)
            break;
        QList<ProxyProfile> parsed;
        try {
            parsed = parseProfiles(routes::qText(routes::jsonText(element)));
        } catch (const std::exception &e) {
            // Only the type: the reader's message may quote the route.
            qCWarning(lcRoutes, "stored route %d refused: %s", taken, qUtf8Printable(failureType(e)));
            continue;
        }
        if (parsed.size() != 1)
            continue;
        RouteEntry entry{parsed.front(), QString()};
        // A route naming an unknown subscription is kept, but with an empty id.
        if (std::optional<QString> id = textMember(element, "subscriptionId");
            id && loaded.subscriptions.contains(*id))
            entry.subscriptionId = *id;
        // Checked once the id is settled, so entries that become equal by losing an unknown id are
        // stored once, at the first position.
        if (!loaded.routes.contains(entry))
            loaded.routes.append(std::move(entry));
    }
    return loaded;
}

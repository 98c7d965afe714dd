#include "routes/route_store.h"

#include "logging/categories.h"
#include "logging/failure.h"
#include "net/json_fields.h"

#include <optional>

namespace {
constexpr qsizetype maxHeaderText = 2048; // as a link parameter

// A list of texts as the share links write it: non-empty, no more characters in all than a link
// parameter may hold.
std::optional<ordered_json> headerValues(const ordered_json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end())
        return ordered_json::array();
    if (!found->is_array())
        return std::nullopt;
    qsizetype length = 0;
    for (const ordered_json &value : *found) {
        if (!value.is_string() || value.get_ref<const std::string &>().empty())
            return std::nullopt;
        length += QString::fromStdString(value.get<std::string>()).size() + 1;
    }
    if (length > maxHeaderText + 1)
        return std::nullopt;
    return *found;
}

// The JSON reader drops the TCP header obfuscation an imported link carries; a stored route keeps
// it when it has the shape the links write.
void keepStoredHeader(const ordered_json &stored, ProxyProfile &route)
{
    const auto stream = stored.find("streamSettings");
    auto kept = route.outbound.find("streamSettings");
    if (stream == stored.end() || !stream->is_object() || kept == route.outbound.end())
        return;
    const auto network = kept->find("network");
    if (network == kept->end() || !network->is_string() || (*network != "tcp" && *network != "raw"))
        return;
    const std::string key = network->get<std::string>() + "Settings";
    const auto settings = stream->find(key);
    if (settings == stream->end() || !settings->is_object())
        return;
    const auto header = settings->find("header");
    if (header == settings->end() || !header->is_object() || header->value("type", ordered_json()) != "http")
        return;
    const auto request = header->find("request");
    if (request == header->end() || !request->is_object())
        return;
    const std::optional<ordered_json> paths = headerValues(*request, "path");
    const auto headers = request->find("headers");
    std::optional<ordered_json> hosts = ordered_json::array();
    if (headers != request->end())
        hosts = headers->is_object() ? headerValues(*headers, "Host") : std::nullopt;
    if (!paths || !hosts)
        return;
    ordered_json written = ordered_json::object();
    if (!paths->empty())
        written["path"] = *paths;
    if (!hosts->empty())
        written["headers"]["Host"] = *hosts;
    ordered_json obfuscation = ordered_json::object();
    obfuscation["type"] = "http";
    obfuscation["request"] = std::move(written);
    (*kept)[key]["header"] = std::move(obfuscation);
}
} // namespace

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

ordered_json routeStoreDocument(const RouteStore &store)
{
    ordered_json stored = ordered_json::array();
    QStringList ids; // in order of first reference
    for (const ProxyProfile &route : store.profiles) {
        ordered_json object = storedRoute(route);
        if (const auto it = store.profileSubscription.constFind(route);
            it != store.profileSubscription.constEnd()) {
            object["subscriptionId"] = it->toStdString();
            if (!ids.contains(*it))
                ids.append(*it);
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
    const ordered_json none;
    const ordered_json &routes =
        value.is_object() ? (value.contains("profiles") ? value.at("profiles") : none) : value;
    if (!routes.is_array())
        return loaded;
    int taken = 0;
    for (const ordered_json &element : routes) {
        if (!element.is_object())
            continue;
        if (++taken > storedProfileLimit)
            break;
        QList<ProxyProfile> parsed;
        try {
            parsed = ProxyProfile::parse(routes::qText(routes::jsonText(element)));
        } catch (const std::exception &e) {
            // Only the type: the reader's message may quote the route.
            qCWarning(lcRoutes, "stored route %d refused: %s", taken, qUtf8Printable(failureType(e)));
            continue;
        }
        if (parsed.size() != 1)
            continue;
        keepStoredHeader(element, parsed.front());
        loaded.profiles.append(parsed.front());
        if (std::optional<QString> id = textMember(element, "subscriptionId");
            id && loaded.subscriptions.contains(*id))
            loaded.profileSubscription.insert(parsed.front(), *id);
    }
    return loaded;
}

// libFuzzer target: share links, Xray JSON and subscription bodies (strict and lenient).
// The first byte chooses the reader; the rest is the text (UTF-8, repaired by Qt when broken).
// Every accepted route is stored and read back from the route store's plain content unchanged.
#include "fuzz/fuzz_support.h"
#include "routes/proxy_profiles.h"
#include "routes/route_store.h"

using fuzz::check;

namespace {

void inspect(const QList<ProxyProfile> &routes)
{
    check(!routes.isEmpty() && routes.size() <= 20, "1 to 20 routes");
    static const QStringList protocols{"vless", "vmess", "trojan", "shadowsocks", "socks", "http"};
    for (const ProxyProfile &route : routes) {
        check(protocols.contains(route.protocol), "known protocol");
        check(route.outbound.is_object() && !route.outbound.contains("tag"), "outbound object without tag");
        check(route.outbound["protocol"] == route.protocol.toStdString(), "outbound protocol matches");
        // a name is cut at 140 code points; only a fallback host (at most 253 characters) may be longer
        check(!route.tag.isEmpty() && routes::codePointCount(route.tag) <= 253, "name length");
        for (const QChar c : route.tag)
            check(c.unicode() > 0x1F && c.unicode() != 0x7F &&
                      !(c.unicode() >= 0x202A && c.unicode() <= 0x202E) &&
                      !(c.unicode() >= 0x2066 && c.unicode() <= 0x2069),
                  "no control or direction marks in a name");
        (void)route.endpoint();
    }

    // Routes equal to one before them are stored once.
    RouteStore store;
    for (const ProxyProfile &route : routes)
        if (!store.contains(route))
            store.routes.append(RouteEntry{route, QString()});
    const ordered_json document = routeStoreDocument(store);
    const RouteStore again = readRouteStore(ordered_json::parse(document.dump()));
    check(again.routes.size() == store.routes.size(), "every stored route reads back");
    for (qsizetype i = 0; i < store.routes.size(); ++i) {
        const ProxyProfile &given = store.routes[i].profile;
        const ProxyProfile &read = again.routes[i].profile;
        check(read.tag == given.tag, "stored name reads back");
        check(read.protocol == given.protocol, "stored protocol reads back");
        // The JSON reader orders keys its own way.
        check(nlohmann::json::parse(read.outboundText()) == nlohmann::json::parse(given.outboundText()),
              "stored outbound reads back");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    try {
        switch (data[0] % 3) {
        case 0:
            inspect(parseProfiles(text));
            break;
        case 1:
            inspect(parseSubscription(text));
            break;
        default:
            inspect(parseSubscription(text, true));
            break;
        }
    } catch (const ProfileFormatError &) {
        // a refusal is the expected outcome for most inputs
    }
    return 0;
}

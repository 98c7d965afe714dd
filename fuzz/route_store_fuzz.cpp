// libFuzzer target: the route store's plain content (the unsealed JSON), current and legacy shape.
// What it reads, written again and read once more, gives the same document.
#include "fuzz/fuzz_support.h"
#include "routes/route_store.h"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::optional<ordered_json> value = fuzz::jsonOf(fuzz::bytesOf(data, size));
    if (!value)
        return 0;
    const RouteStore store = readRouteStore(*value);
    check(store.routes.size() <= storedProfileLimit, "at most 60 routes");
    check(store.subscriptions.size() <= storedProfileLimit, "at most 60 subscriptions");
    for (const RouteEntry &entry : store.routes) {
        check(entry.subscriptionId.isEmpty() || store.subscriptions.contains(entry.subscriptionId),
              "a route refers to a known subscription");
        check(store.routes.count(entry) == 1, "no entry is read twice");
    }
    for (auto it = store.subscriptionUrls.cbegin(); it != store.subscriptionUrls.cend(); ++it)
        check(store.subscriptions.contains(it.key()), "a link belongs to a known subscription");

    const ordered_json document = routeStoreDocument(store);
    const RouteStore again = readRouteStore(ordered_json::parse(document.dump()));
    check(again.routes == store.routes, "every written route reads back equal");
    check(routeStoreDocument(again).dump() == document.dump(), "the written store reads back unchanged");
    return 0;
}

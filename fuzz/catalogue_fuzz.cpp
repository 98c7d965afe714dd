// libFuzzer target: the service's catalogue answer, its resolvers and its games. Each resolver and
// game it accepts, written as the service writes it, reads back the same.
#include "dns/resolver.h"
#include "fuzz/fuzz_support.h"
#include "games/games.h"
#include "measure/network.h"

using fuzz::check;
using nlohmann::ordered_json;

namespace {
// Both reads of a game get this same host, so a cover is judged by one rule the first time and
// when read back.
const QString coverHost = QStringLiteral("api.ferrowin.games");
constexpr int resolverLimit = 20;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::optional<ordered_json> answer = fuzz::jsonOf(fuzz::bytesOf(data, size));
    if (!answer)
        return 0;

    // Resolvers and games are read independently: an answer whose resolvers are refused still has
    // its games checked below.
    if (const std::optional<QList<Resolver>> resolvers = readCatalogResolvers(*answer, resolverLimit)) {
        check(resolvers->size() <= resolverLimit, "at most 20 resolvers");
        for (const Resolver &r : *resolvers) {
            check(!r.name.isEmpty() && r.name.size() <= maxResolverName && r.name == r.name.trimmed(),
                  "a trimmed resolver name of 1 to 48 characters");
            check(!r.addresses.isEmpty() && r.addresses.size() <= maxResolverAddresses, "1 to 4 addresses");
            for (const QString &a : r.addresses)
                check(usableIp(a) && r.addresses.count(a) == 1, "usable addresses, each once");
            // Going through dump() and parse() puts the resolver into real JSON text, so escaping
            // is tested along with the fields.
            const std::optional<Resolver> again = Resolver::fromJson(ordered_json::parse(r.toJson().dump()));
            check(again && *again == r, "a written resolver reads back unchanged");
        }
    }

    if (const std::optional<QList<GameEntry>> games = readCatalogGames(*answer, coverHost)) {
        for (const GameEntry &g : *games) {
            check(!g.name.isEmpty() && g.name.size() <= 60 && validHost(g.host), "name and host in shape");
            // An empty exe passes too, since lowering its case changes nothing.
            check(g.exe == g.exe.toLower(), "exe in lower case");
            // The cover is set on the written object here, because the comparison below takes in
            // the whole game and a cover lost on the way could make it fail.
            ordered_json written = storedGameJson(g);
            if (g.cover)
                written["cover"] = g.cover->toStdString();
            const std::optional<GameEntry> again =
                gameFromJson(ordered_json::parse(written.dump()), coverHost);
            // Testing the optional first makes a refused reread a reported violation, not a read
            // of an empty optional.
            check(again && *again == g, "a written game reads back unchanged");
        }
    }
    return 0;
}

// libFuzzer target: Steam's relay configuration reply (GetSDRConfig), read into relay points of a game.
#include "fuzz/fuzz_support.h"
#include "games/steam_relays.h"
#include "measure/network.h"

#include <QHostAddress>
#include <QSet>

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The game is fixed, so the result depends on the input bytes alone. Its name is the prefix
    // that the loop below expects.
    static const GameEntry game{std::nullopt, "cs2", "steamcommunity.com", "Counter-Strike 2",
                                "counter-strike-2"};
    const QList<GameEntry> relays = relaysOfReply(game, fuzz::bytesOf(data, size));
    check(relays.size() <= relayLimit, "at most 18 relays");
    QSet<QString> hosts;
    const QString prefix = game.name + QStringLiteral(" · ");
    for (const GameEntry &relay : relays) {
        // The protocol test also refuses an IPv6 address that usableIp might let through.
        check(usableIp(relay.host) && QHostAddress(relay.host).protocol() == QAbstractSocket::IPv4Protocol,
              "a usable IPv4 address");
        check(!hosts.contains(relay.host), "an address once");
        hosts.insert(relay.host);
        // The strict comparison demands a site after the separator. Sizes count UTF-16 units:
        // "Counter-Strike 2" takes 16 and the separator 3, which leaves at most 41 for the site.
        check(relay.name.startsWith(prefix) && relay.name.size() > prefix.size() && relay.name.size() <= 60,
              "the game's name and the site, at most 60 characters");
        // The Unicode control category covers 0x00 to 0x1F and 0x7F to 0x9F; direction marks
        // belong to another category and are listed by value.
        for (const QChar c : relay.name)
            check(c.category() != QChar::Other_Control && !(c.unicode() >= 0x202A && c.unicode() <= 0x202E) &&
                      !(c.unicode() >= 0x2066 && c.unicode() <= 0x2069) && c.unicode() != 0x200E &&
                      c.unicode() != 0x200F && c.unicode() != 0x061C,
                  "no control characters or direction marks in a relay's name");
        check(relay.exe == game.exe && relay.slug == game.slug && relay.cover == game.cover,
              "the game's fields");
    }
    return 0;
}

/*
 * Turns the bytes of a relay configuration reply into game entries that have a relay's address as
 * host. The body is decoded and parsed first, then the sites are walked in a fixed order, and a
 * site gives at most one entry: an address is picked, the site's texts are cleaned and a name is
 * fitted to the length limit. The functions keep no state between calls. An unreadable reply ends
 * as an empty list, and a site without a usable address is passed over while the others still
 * count.
 */
#include "games/steam_relays.h"

#include "measure/network.h"
#include "net/json_fields.h"

#include <QSet>
#include <QStringDecoder>

using nlohmann::ordered_json;

namespace {
constexpr int nameLimit = 60;

const char *const preferredSites[] = {"dxb", "bom", "waw", "vie", "fra", "ams", "sto", "hel", "lhr", "sgp"};

// Control characters and the marks that turn the direction of text.
bool unwanted(QChar c)
{
    const char16_t u = c.unicode();
    // The direction marks are format characters, not control characters, so the category test does
    // not catch them and they are listed by code.
    return c.category() == QChar::Other_Control || u == 0x061C || u == 0x200E || u == 0x200F ||
           (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

QString cleaned(const QString &text)
{
    QString result = text;
    result.removeIf(unwanted);
    return result.trimmed();
}

// The first `size` UTF-16 units of `text`, one fewer when the cut would split a surrogate pair.
QString leftWhole(const QString &text, qsizetype size)
{
    // The unit at `size` is the first one left out. With a pair at positions 4 and 5 and a size of
    // 5, the unit at 5 is a low surrogate, so the cut moves to 4 and drops the whole pair.
    if (size < text.size() && size > 0 && text.at(size).isLowSurrogate())
        --size;
    return text.left(size);
}

std::optional<QString> firstIpv4(const ordered_json &relays)
{
    for (const ordered_json &relay : relays) {
        if (!relay.is_object() || !relay.contains("ipv4"))
            continue;
        std::optional<QString> ip = textMember(relay, "ipv4");
        // The first relay that has an "ipv4" member decides for the site; later relays are looked
        // at only while that member is absent.
        if (!ip || !usableIp(*ip))
            return std::nullopt;
        const std::optional<QHostAddress> address = parseIp(*ip);
        if (!address || address->protocol() != QAbstractSocket::IPv4Protocol)
            return std::nullopt;
        return ip;
    }
    return std::nullopt;
}
} // namespace

std::optional<QString> steamAppId(const QString &slug)
{
    if (slug == QStringLiteral("counter-strike-2"))
        return QStringLiteral("730");
    if (slug == QStringLiteral("dota-2"))
        return QStringLiteral("570");
    if (slug == QStringLiteral("deadlock"))
        return QStringLiteral("1422450");
    return std::nullopt;
}

QString relayName(const QString &game, const QString &description, const QString &code)
{
    const QString separator = QStringLiteral(" · ");
    if (game.size() + separator.size() + description.size() <= nameLimit)
        return game + separator + description;
    const QString site = separator + code;
    if (game.size() + site.size() <= nameLimit)
        return game + site;
    // With the code "fra" the suffix takes 6 units, which leaves 60 - 6 - 1 = 53 for the game, so
    // the result is at most 53 + 1 + 6 = 60. From a code of 56 units on there is no room, and the
    // code stands alone.
    const qsizetype room = nameLimit - site.size() - 1; // and an ellipsis
    if (room < 1)
        return leftWhole(code, nameLimit);
    // Trimming after the cut avoids a space before the ellipsis.
    return leftWhole(game, room).trimmed() + QChar(0x2026) + site;
}

QList<GameEntry> parseRelays(const GameEntry &game, const ordered_json &value)
{
    QList<GameEntry> relays;
    if (!value.is_object())
        return relays;
    const auto pops = value.find("pops");
    if (pops == value.end() || !pops->is_object())
        return relays;

    // Preferred codes are listed whether or not the reply has them; the lookup below skips absent
    // ones. The rest follow in the reply's own order, which ordered_json keeps.
    std::vector<std::string> order;
    for (const char *code : preferredSites)
        order.emplace_back(code);
    for (const auto &[code, site] : pops->items())
        if (std::find(order.begin(), order.end(), code) == order.end())
            order.push_back(code);

    // When two sites share an address, the one earlier in the order keeps it. Skipped sites do not
    // count towards the limit.
    QSet<QString> taken;
    for (const std::string &code : order) {
        const auto site = pops->find(code);
        if (site == pops->end() || !site->is_object())
            continue;
        const auto list = site->find("relays");
        if (list == site->end() || !list->is_array())
            continue;
        const std::optional<QString> address = firstIpv4(*list);
        if (!address || taken.contains(*address))
            continue;

        // Only the shown text is cleaned; the lookup above needs the code exactly as the reply
        // spells it.
        const QString siteCode = cleaned(QString::fromStdString(code));
        const auto desc = site->find("desc");
        QString description = desc == site->end() ? siteCode : cleaned(textOf(*desc));
        if (description.isEmpty())
            description = siteCode;
        if (siteCode.isEmpty())
            continue;
        const QString name = relayName(game.name, description, siteCode);

        taken.insert(*address);
        relays.append(GameEntry{game.cover, game.exe, *address, name, game.slug});
        if (relays.size() == relayLimit)
            break;
    }
    return relays;
}

QList<GameEntry> relaysOfReply(const GameEntry &game, const QByteArray &body)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(body);
    if (decoder.hasError())
        return {};
    // A JSON object that breaks off before its closing brace does not parse, so a partial reply
    // gives no relays instead of some.
    try {
        return parseRelays(game, ordered_json::parse(text.toStdString()));
    } catch (const std::exception &) {
        return {};
    }
}

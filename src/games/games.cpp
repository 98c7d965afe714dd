/*
 * Reads, checks and stores games, and prepares them for display. Catalogue answers and saved games
 * pass through gameFromJson, which brings the exe to one form, lower case without its final
 * ".exe", so that it can be compared directly with others. storedGameJson writes an entry so that
 * the same reader gives its exe back unchanged. The last two functions work on finished lists,
 * merging them into cards and picking a relay from measured results.
 */
#include "games/games.h"

#include "core/service_client.h"
#include "measure/network.h"
#include "net/json_fields.h"

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

QList<GameEntry> builtInGames()
{
    return {
        {std::nullopt, "cs2", "steamcommunity.com", "Counter-Strike 2", "counter-strike-2"},
        {std::nullopt, "dota2", "www.dota2.com", "Dota 2", "dota-2"},
        {std::nullopt, "cod", "www.callofduty.com", "Warzone", "call-of-duty-warzone"},
        {std::nullopt, "deadlock", "store.steampowered.com", "Deadlock", "deadlock"},
    };
}

std::optional<GameEntry> gameFromJson(const nlohmann::ordered_json &value)
{
    return gameFromJson(value, serviceHost());
}

std::optional<GameEntry> gameFromJson(const nlohmann::ordered_json &value, const QString &coverHost)
{
    const std::optional<QString> name = textMember(value, "name");
    const std::optional<QString> exe = textMember(value, "exe");
    const std::optional<QString> host = textMember(value, "host");
    if (!name || !exe || !host)
        return std::nullopt;

    GameEntry entry;
    entry.name = name->trimmed();
    entry.host = host->trimmed();
    // Trimming comes before the suffix is cut, and one suffix goes: " CS2.exe " gives "cs2",
    // "a.exe.exe" gives "a.exe", and "game .exe" keeps the space before the dot.
    entry.exe = exe->trimmed().toLower();
    if (entry.exe.endsWith(QStringLiteral(".exe")))
        entry.exe.chop(4);
    static const QRegularExpression exePattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[a-z0-9_. -]{1,80}")));
    if (entry.name.isEmpty() || entry.name.size() > 60 || !validHost(entry.host) ||
        !exePattern.match(entry.exe).hasMatch())
        return std::nullopt;

    // Dot segments are resolved before the path is checked ("/uploads/../x" is "/x"); the cover kept is
    // the resolved address.
    const QUrl cover = QUrl(textMember(value, "cover").value_or(QString()), QUrl::StrictMode)
                           .adjusted(QUrl::NormalizePathSegments);
    // A cover that fails a test is left empty; the game itself still counts.
    if (cover.isValid() && cover.scheme() == QStringLiteral("https") && cover.host() == coverHost &&
        cover.path().startsWith(QStringLiteral("/uploads/")))
        entry.cover = cover.toString();
    const auto slug = value.find("slug");
    entry.slug = slug == value.end() ? QString() : textOf(*slug);
    return entry;
}

nlohmann::ordered_json storedGameJson(const GameEntry &game)
{
    // The reader trims the exe and drops one final ".exe"; an exe it would change gets one more ".exe".
    const bool changed = game.exe.endsWith(QStringLiteral(".exe")) || game.exe.endsWith(u' ');
    // "a.exe" is stored as "a.exe.exe" and "game " as "game .exe", and both read back as they
    // were.
    const QString exe = changed ? QString(game.exe + QStringLiteral(".exe")) : game.exe;
    return {{"name", game.name.toStdString()},
            {"exe", exe.toStdString()},
            {"host", game.host.toStdString()},
            {"slug", game.slug.toStdString()}};
}

std::optional<QList<GameEntry>> readCatalogGames(const nlohmann::ordered_json &answer,
                                                 const QString &coverHost)
{
    const auto found = answer.find("games");
    // A named array, because the reference below must outlive the expression that picks it. A
    // missing "games" thus reads as an empty list, while a value of another type gives nullopt.
    const nlohmann::ordered_json none = nlohmann::ordered_json::array();
    const nlohmann::ordered_json &list = found == answer.end() ? none : *found;
    if (!list.is_array())
        return std::nullopt;
    QList<GameEntry> read;
    for (const nlohmann::ordered_json &element : list)
        if (std::optional<GameEntry> game = gameFromJson(element, coverHost))
            read.append(*game);
    return read;
}

// Makes one card for each host. The first entry with a host fixes the card's place and the last
// supplies its content, so the selected server stays in front while a later relay or game with its
// host replaces the details.
QList<GameCard> gameCards(const std::optional<GameEntry> &selected,
                          const QList<GameEntry> &relays,
                          const QList<GameEntry> &games)
{
    QList<GameEntry> entries;
    if (selected)
        entries.append(*selected);
    entries += relays;
    entries += games;
    QList<GameEntry> byHost;
    for (const GameEntry &entry : std::as_const(entries)) {
        const auto same = std::find_if(byHost.begin(), byHost.end(),
                                       [&](const GameEntry &kept) { return kept.host == entry.host; });
        if (same == byHost.end())
            byHost.append(entry);
        else
            *same = entry;
    }
    QList<GameCard> cards;
    for (const GameEntry &entry : std::as_const(byHost))
        cards.append(GameCard{entry, relays.contains(entry)});
    return cards;
}

// Takes the first relay that qualifies, not the best measured one, so the list should already be
// ranked.
std::optional<GameEntry> recommendedRelay(const QList<GameEntry> &relays,
                                          const QHash<QString, Sample> &results)
{
    for (const GameEntry &relay : relays) {
        const auto found = results.constFind(relay.host);
        // Needs 3 probes and two thirds answered, in whole numbers: 2 of 3 passes (6 >= 6), 3 of 5
        // doesn't (9 < 10).
        if (found != results.constEnd() && found->sent >= 3 && found->replies() * 3 >= found->sent * 2)
            return relay;
    }
    return std::nullopt;
}

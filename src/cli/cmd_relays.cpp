// kestrix relays GAME [--json]: the Steam relay sites of a game, measured directly and ranked.
#include "cli/commands.h"
#include "cli/game_program.h"
#include "cli/sample_output.h"
#include "games/countries.h"
#include "games/steam_relays.h"

namespace {
// Finds a game by slug or name, has the game service measure its Steam relay sites, and prints
// them in the order the service ranked them. The service holds the relay list and the results;
// this code reads both while the measurement runs, to show progress, and again after it for the
// output. Games that are unknown, have no relays or whose relay list did not arrive each end with
// their own error before any row is printed.
std::optional<GameEntry> findGame(const QList<GameEntry> &games, const QString &wanted)
{
    const QString key = wanted.trimmed();
    // All slugs are tried before any name, so an exact slug wins over an earlier game of that
    // name. Empty slugs are skipped, or blank input would pick the first game without one.
    for (const GameEntry &game : games)
        if (!game.slug.isEmpty() && game.slug == key)
            return game;
    // Names match in any case, so "dota 2" finds "Dota 2"; the first match wins.
    for (const GameEntry &game : games)
        if (game.name.compare(key, Qt::CaseInsensitive) == 0)
            return game;
    return std::nullopt;
}

QCoro::Task<int> relays(QString wanted, bool json)
{
    GameProgram program;
    co_await program.load();
    GameService &games = program.games();
    const std::optional<GameEntry> game = findGame(games.games(), wanted);
    if (!game) {
        QStringList slugs;
        // Suggests only games with a Steam app, since any other would be refused by the next
        // check.
        for (const GameEntry &g : games.games())
            if (steamAppId(g.slug))
                slugs.append(g.slug);
        throw UsageError(QString("No game '%1' in the catalogue; try one of: %2.")
                             .arg(wanted, slugs.join(", "))
                             .toStdString());
    }
    if (!steamAppId(game->slug))
        throw std::runtime_error(QString("%1 has no Steam relays.").arg(game->name).toStdString());

    {
        // Created on the first signal that finds a relay list, because the total is unknown until
        // then.
        std::optional<Progress> progress;
        const QMetaObject::Connection steps = QObject::connect(&games, &GameService::changed, [&] {
            const QList<GameEntry> listed = games.relayServers();
            if (listed.isEmpty())
                return;
            if (!progress)
                progress.emplace("Measuring relays", int(listed.size()));
            // Counted anew from the results on each signal, so a repeated signal cannot count a
            // relay twice: 18 sites with 5 results show 5.
            int done = 0;
            for (const GameEntry &relay : listed)
                done += games.gameResults().contains(relay.host) ? 1 : 0;
            progress->step(done);
        });
        co_await games.compareGameRelays(*game);
        // The lambda refers to `progress`, so it is disconnected before the block ends.
        QObject::disconnect(steps);
    }

    const QList<GameEntry> ranked = games.relayServers();
    // Still empty after the comparison means the list never came, so there is nothing to rank.
    if (ranked.isEmpty())
        throw std::runtime_error(
            QString("The Steam relay list of %1 is not available.").arg(game->name).toStdString());
    for (const GameEntry &relay : ranked) {
        // value() gives a default sample for a host without a result, so each listed site still
        // gets its row.
        const Sample s = games.gameResults().value(relay.host);
        const std::optional<QString> country = declaredCountry(relay.name);
        if (json) {
            nlohmann::ordered_json j = nlohmann::ordered_json::object();
            j["name"] = relay.name.toStdString();
            j["host"] = relay.host.toStdString();
            // A site name without a known country gives null here and "--" in the text form.
            j["country"] = country ? nlohmann::ordered_json(country->toStdString()) : nullptr;
            j.update(sampleJson(s));
            out(QString::fromStdString(j.dump()) + "\n");
        } else {
            out(QString("%1  %2  %3  %4\n")
                    .arg(relay.name, -48)
                    .arg(relay.host, -15)
                    .arg(country.value_or("--"))
                    .arg(sampleLine(s)));
        }
    }
    co_return exitDone;
}

void defineRelays(QCommandLineParser &parser)
{
    parser.addPositionalArgument("GAME", "A catalogue slug (counter-strike-2) or game name (\"Dota 2\").");
    parser.addOption(QCommandLineOption("json", "Print one JSON object a line: name, host, country, sent, "
                                                "replies, values, median, spread, loss, score."));
}

QCoro::Task<int> relaysCommand(const QCommandLineParser &parser)
{
    const QStringList arguments = parser.positionalArguments();
    if (arguments.size() != 1)
        throw UsageError(arguments.isEmpty()
                             ? "Missing game."
                             : QString("Give one game, not %1.").arg(arguments.size()).toStdString());
    return relays(arguments.first(), parser.isSet("json"));
}

const bool registered = registerCommand({
    "relays",
    "Steam relay sites of a game, measured with ICMP echo and ranked",
    "Fetches Steam's relay configuration of GAME (Counter-Strike 2, Dota 2, Deadlock), keeps one\n"
    "IPv4 address per site (near sites first, at most 18), sends 3 ICMP echo requests to each, 6\n"
    "sites at a time, and ranks them: less loss first, then the lower score (see 'kestrix help\n"
    "dns'). The country comes from the site's name. Exits with 1 when the list is not available.",
    defineRelays,
    relaysCommand,
});
} // namespace

// kestrix games [--json]: the games the program knows.
#include "cli/commands.h"
#include "cli/game_program.h"
#include "games/steam_relays.h"

namespace {
// Prints the games the program matches, in its matching order, as text columns or as one JSON
// object a line. The coroutine loads the program's data first, then walks the merged game list and
// compares each entry with the catalogue and the user's own list to tell where it came from. A
// catalogue that could not be fetched is only reported, and the listing goes on with the built-in
// one.
QCoro::Task<int> listGames(bool json)
{
    GameProgram program;
    const bool synced = co_await program.load();
    if (!synced)
        err("kestrix: the service's catalogue was not available; showing the built-in one.\n");
    const QList<GameEntry> catalog = program.games().catalogGames();
    const QList<GameEntry> own = program.games().customGames();
    for (const GameEntry &game : program.games().games()) {
        // An entry counts as the user's only when the catalogue has no equal one, so an added game
        // identical to a catalogue game is shown as the catalogue's.
        const bool user = own.contains(game) && !catalog.contains(game);
        const std::optional<QString> appId = steamAppId(game.slug);
        if (json) {
            nlohmann::ordered_json j = nlohmann::ordered_json::object();
            j["name"] = game.name.toStdString();
            j["exe"] = game.exe.toStdString();
            j["host"] = game.host.toStdString();
            j["slug"] = game.slug.toStdString();
            // A missing cover or Steam app is written as null, so each line has the same keys.
            j["cover"] = game.cover ? nlohmann::ordered_json(game.cover->toStdString()) : nullptr;
            j["steamApp"] = appId ? nlohmann::ordered_json(appId->toStdString()) : nullptr;
            j["user"] = user;
            out(QString::fromStdString(j.dump()) + "\n");
        } else {
            out(QString("%1  %2  %3  %4%5\n")
                    .arg(game.name, -24)
                    .arg(game.exe + ".exe", -16)
                    .arg(game.host, -28)
                    .arg(game.slug.isEmpty() ? QString("-") : game.slug)
                    .arg(user    ? QString("  (yours)")
                         : appId ? QString("  (Steam relays)")
                                 : QString()));
        }
    }
    co_return exitDone;
}

void defineGames(QCommandLineParser &parser)
{
    parser.addOption(QCommandLineOption(
        "json", "Print one JSON object a line: name, exe, host, slug, cover, steamApp, user."));
}

QCoro::Task<int> gamesCommand(const QCommandLineParser &parser)
{
    if (!parser.positionalArguments().isEmpty())
        throw UsageError("The games command takes no arguments.");
    return listGames(parser.isSet("json"));
}

const bool registered = registerCommand({
    "games",
    "The games the program recognises: the catalogue and your own",
    "Lists the service's game catalogue (the built-in one when the service does not answer) and\n"
    "the games you added, in the order the program matches them: name, program, the server host\n"
    "that is measured, and the catalogue slug. A game of yours with the same program name as a\n"
    "catalogue game wins.",
    defineGames,
    gamesCommand,
});
} // namespace

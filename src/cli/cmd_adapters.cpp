// kestrix adapters [--all] [--json]: this machine's network adapters and their DNS servers.
#include "cli/commands.h"
#include "dns/adapters.h"

#include <QSet>

#include <algorithm>

namespace {
// Prints the network adapters with their DNS servers, as an aligned table or one JSON array. The
// entry function refuses stray arguments and turns the options into two flags. The coroutine
// behind it fetches the connected adapters, and with --all the full listing too, then matches the
// two by GUID to tell up from down. The registration at the end runs during static initialisation
// and ties name, help, options and entry function together.
QString servers(const QStringList &list, bool isStatic)
{
    if (list.isEmpty())
        return "-";
    return list.join(", ") + (isStatic ? " (set on the adapter)" : " (automatic)");
}

// Rows of equal columns, two spaces apart; the last column is not padded.
QString table(const QList<QStringList> &rows)
{
    QList<qsizetype> widths;
    for (const QStringList &row : rows) {
        for (qsizetype c = 0; c < row.size(); ++c) {
            // Widths grow as cells turn up, so rows may differ in length. A column starts at 0 and
            // keeps its longest cell: "INDEX" above "7" gives 5.
            if (widths.size() <= c)
                widths.append(0);
            widths[c] = std::max(widths[c], row[c].size());
        }
    }
    QString text;
    for (const QStringList &row : rows) {
        QStringList cells;
        for (qsizetype c = 0; c < row.size(); ++c)
            cells.append(c + 1 < row.size() ? row[c].leftJustified(widths[c]) : row[c]);
        text += cells.join("  ") + "\n";
    }
    return text;
}

QCoro::Task<int> adapters(bool all, bool json)
{
    // Both listings start at once; the connected one tells which adapters are up.
    QCoro::Task<QList<DnsAdapter>> connectedTask = getAdapters(false);
    // The optional stays empty without --all, so the second listing is then never started.
    std::optional<QCoro::Task<QList<DnsAdapter>>> allTask;
    if (all)
        allTask.emplace(getAdapters(true));
    const QList<DnsAdapter> connected = co_await connectedTask;
    QList<DnsAdapter> listed = connected;
    if (allTask)
        listed = co_await *allTask;
    QSet<QString> up;
    for (const DnsAdapter &a : connected)
        up.insert(a.guid);

    // This branch comes before the check for an empty list, so --json prints [] where the table
    // form prints a sentence.
    if (json) {
        ordered_json list = ordered_json::array();
        for (const DnsAdapter &a : listed) {
            ordered_json entry = adapterJson(a);
            entry["up"] = up.contains(a.guid);
            list.push_back(std::move(entry));
        }
        out(QString::fromStdString(list.dump()) + "\n");
        co_return exitDone;
    }
    if (listed.isEmpty()) {
        out(all ? "No network adapters.\n" : "No connected network adapters ('--all' lists every one).\n");
        co_return exitDone;
    }
    QList<QStringList> rows{{"INDEX", "STATE", "NAME", "IPV4 DNS", "IPV6 DNS", "GUID"}};
    for (const DnsAdapter &a : listed)
        rows.append({QString::number(a.index), up.contains(a.guid) ? "up" : "down", a.name,
                     servers(a.v4, a.static4), servers(a.v6, a.static6), a.guid});
    out(table(rows));
    co_return exitDone;
}

void defineAdapters(QCommandLineParser &parser)
{
    parser.addOption(QCommandLineOption("all", "List the disconnected adapters too (state down)."));
    parser.addOption(QCommandLineOption(
        "json", "Print one JSON array of adapters: index, guid, name, v4, v6, static4, static6, up."));
}

QCoro::Task<int> adaptersCommand(const QCommandLineParser &parser)
{
    // A plain function that returns the task, not a coroutine, so this error leaves the call
    // itself, before any listing starts.
    if (!parser.positionalArguments().isEmpty())
        throw UsageError(
            QString("Unexpected argument '%1'.").arg(parser.positionalArguments().first()).toStdString());
    return adapters(parser.isSet("all"), parser.isSet("json"));
}

const bool registered = registerCommand({
    "adapters",
    "the network adapters with their DNS servers",
    "Lists the connected network adapters (with --all every one, up or down) and the DNS servers\n"
    "of each: set on the adapter, or automatic (from DHCP).",
    defineAdapters,
    adaptersCommand,
});
} // namespace

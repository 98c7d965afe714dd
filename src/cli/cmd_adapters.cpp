// kestrix adapters [--all] [--json]: this machine's network adapters and their DNS servers.
#include "cli/commands.h"
#include "dns/windows_dns.h"

namespace {
QString servers(const QStringList &list, bool isStatic)
{
    if (list.isEmpty())
        return "-";
    return list.join(", ") + (isStatic ? "  (set on the adapter)" : "  (automatic)");
}

QCoro::Task<int> adaptersCommand(QStringList arguments)
{
    const bool all = takeFlag(arguments, "--all");
    const bool json = takeFlag(arguments, "--json");
    if (!arguments.isEmpty())
        throw UsageError(QString("unexpected argument %1").arg(arguments.first()).toStdString());
    const QList<DnsAdapter> adapters = co_await getAdapters(all);
    if (json) {
        ordered_json list = ordered_json::array();
        for (const DnsAdapter &a : adapters)
            list.push_back(adapterJson(a));
        out(QString::fromStdString(list.dump()) + "\n");
        co_return 0;
    }
    if (adapters.isEmpty())
        out(all ? "No network adapters.\n" : "No connected network adapters (--all lists every one).\n");
    for (const DnsAdapter &a : adapters) {
        out(QString("%1  %2  %3\n").arg(a.index, 3).arg(a.name, a.guid));
        out(QString("     IPv4 DNS: %1\n").arg(servers(a.v4, a.static4)));
        out(QString("     IPv6 DNS: %1\n").arg(servers(a.v6, a.static6)));
    }
    co_return 0;
}

const bool registered = registerCommand({
    "adapters",
    "adapters [--all] [--json]",
    "the network adapters with their DNS servers (--all: disconnected ones too; --json: adapter objects)",
    adaptersCommand,
});
} // namespace

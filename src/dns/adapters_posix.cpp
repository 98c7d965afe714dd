// Adapter listing and DNS change on Linux (systemd-resolved); see dns_posix.h.
#include "dns/dns_posix.h"

QCoro::Task<QList<DnsAdapter>> getAdapters(bool includeDisconnected)
{
    // Default LinuxDnsSources look up resolvectl by name on the search path and fall back to
    // /etc/resolv.conf.
    return listLinuxAdapters(LinuxDnsSources{}, includeDisconnected);
}

QCoro::Task<> updateDns(DnsAdapter adapter,
                        std::optional<Resolver> resolver,
                        std::optional<DnsAdapter> rollback,
                        QSet<int> families)
{
    // The runner is handed over as a function and asks for elevation unless the process is root.
    return updateLinuxDns(runShellElevated, std::move(adapter), std::move(resolver), std::move(rollback),
                          std::move(families));
}

// Adapter listing and DNS change on Windows: the PowerShell scripts, run with ps.
#include "dns/windows_dns.h"

QCoro::Task<QList<DnsAdapter>> getAdapters(bool includeDisconnected)
{
    return listWindowsAdapters(ps, includeDisconnected);
}

QCoro::Task<> updateDns(DnsAdapter adapter,
                        std::optional<Resolver> resolver,
                        std::optional<DnsAdapter> rollback,
                        QSet<int> families)
{
    return updateWindowsDns(ps, std::move(adapter), std::move(resolver), std::move(rollback),
                            std::move(families));
}

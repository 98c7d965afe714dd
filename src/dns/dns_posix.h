#pragma once

// The stand-ins for the Windows adapter listing and DNS change on Linux: adapters are the
// kernel's interfaces, their DNS comes from systemd-resolved (or /etc/resolv.conf without it),
// and a change is a shell script over resolvectl, run through pkexec, with the Windows exit codes.

#include "dns/adapters.h"

#include <QHash>

// A GUID-shaped key of an interface name: the first 16 bytes of SHA-256 over
// "kestrix-interface:" + name, in lower-case hex as 8-4-4-4-12. The change script derives it the same way.
QString linuxAdapterKey(const QString &interfaceName);

// What `resolvectl dns` prints: the global servers and each link's own.
struct ResolvedDns
{
    QStringList global;
    QHash<int, QStringList> links;
};
ResolvedDns parseResolvectlDns(const QString &output);
// The "nameserver" entries of a resolv.conf text.
QStringList parseResolvConf(const QString &text);

struct LinuxLink
{
    int index = 0;
    QString name;
    bool connected = false;
};
// The interfaces of this machine without loopback, by index.
QList<LinuxLink> systemLinks();

// Adapters of these links. With systemd-resolved a link's servers are its own when it has any
// (then set per link: the static flags) and the global ones otherwise; without it, resolv.conf's.
QList<DnsAdapter> linuxAdapters(const QList<LinuxLink> &links,
                                const std::optional<ResolvedDns> &resolved,
                                const QStringList &resolvConf,
                                bool includeDisconnected);

struct LinuxDnsSources
{
    QString resolvectl = QStringLiteral("resolvectl");
    QString resolvConf = QStringLiteral("/etc/resolv.conf");
};
QCoro::Task<QList<DnsAdapter>> listLinuxAdapters(LinuxDnsSources sources, bool includeDisconnected);

// One line of the shell change script: set_dns 4 '1.1.1.1' '1.0.0.1'.
QString shellDnsLine(int family, const QStringList &addresses);

QString posixChangeScript(const DnsChangePlan &plan);

using ShellRunner = std::function<QCoro::Task<ScriptResult>(QString script)>;
// Runs a script with /bin/sh, through `elevator` (pkexec) when given; the elevator's refusal
// (126, 127) becomes 21 like a declined Windows prompt.
QCoro::Task<ScriptResult> runShell(QString script, std::optional<QString> elevator);
// pkexec unless this process already runs as root.
QCoro::Task<ScriptResult> runShellElevated(QString script);

QCoro::Task<> updateLinuxDns(ShellRunner run,
                             DnsAdapter adapter,
                             std::optional<Resolver> resolver,
                             std::optional<DnsAdapter> rollback,
                             QSet<int> families);

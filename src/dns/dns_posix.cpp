/*
 * Lists network interfaces with their DNS servers and changes those servers through a generated
 * shell script. A listing takes the interfaces from Qt and looks up each one's servers by index in
 * the output of resolvectl, or uses resolv.conf when resolvectl is missing or fails. A change goes
 * from a validated plan to script text, then to a shell run whose exit code becomes a
 * DnsChangeError unless it is 0. Both sides share the key hashed from the interface name, which
 * the script recomputes before it changes anything.
 */
#include "dns/dns_posix.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>

#include <unistd.h>

QString linuxAdapterKey(const QString &interfaceName)
{
    const QByteArray hex = QCryptographicHash::hash(QByteArray("kestrix-interface:" + interfaceName.toUtf8()),
                                                    QCryptographicHash::Sha256)
                               .toHex()
                               .left(32);
    return QString::fromLatin1(hex.mid(0, 8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' +
                               hex.mid(16, 4) + '-' + hex.mid(20, 12));
}

ResolvedDns parseResolvectlDns(const QString &output)
{
    static const QRegularExpression link(QRegularExpression::anchoredPattern(R"(Link (\d+) \((.*)\):(.*))"));
    static const QRegularExpression space(R"(\s+)");
    ResolvedDns dns;
    for (const QString &line : output.split('\n')) {
        if (line.startsWith(QLatin1String("Global:"))) {
            dns.global = line.mid(7).split(space, Qt::SkipEmptyParts);
            continue;
        }
        const QRegularExpressionMatch m = link.match(line);
        if (m.hasMatch())
            dns.links.insert(m.captured(1).toInt(), m.captured(3).split(space, Qt::SkipEmptyParts));
    }
    return dns;
}

QStringList parseResolvConf(const QString &text)
{
    static const QRegularExpression space(R"(\s+)");
    QStringList servers;
    for (const QString &line : text.split('\n')) {
        const QStringList words = line.split(space, Qt::SkipEmptyParts);
        // The size check keeps blank lines and a bare "nameserver" from being indexed out of
        // range.
        if (words.size() >= 2 && words[0] == QLatin1String("nameserver"))
            servers.append(words[1]);
    }
    return servers;
}

QList<LinuxLink> systemLinks()
{
    QList<LinuxLink> links;
    for (const QNetworkInterface &i : QNetworkInterface::allInterfaces()) {
        // The index is what resolvectl output is matched by and what the change script addresses,
        // so an interface without a positive one is of no use here.
        if (i.flags().testFlag(QNetworkInterface::IsLoopBack) || i.index() <= 0)
            continue;
        const bool connected =
            i.flags().testFlag(QNetworkInterface::IsUp) && i.flags().testFlag(QNetworkInterface::IsRunning);
        links.append({i.index(), i.name(), connected});
    }
    std::sort(links.begin(), links.end(),
              [](const LinuxLink &a, const LinuxLink &b) { return a.index < b.index; });
    return links;
}

QList<DnsAdapter> linuxAdapters(const QList<LinuxLink> &links,
                                const std::optional<ResolvedDns> &resolved,
                                const QStringList &resolvConf,
                                bool includeDisconnected)
{
    QList<DnsAdapter> adapters;
    for (const LinuxLink &link : links) {
        if (!includeDisconnected && !link.connected)
            continue;
        const QStringList own = resolved ? resolved->links.value(link.index) : QStringList();
        // A link's own list replaces the global one as a whole: with just an IPv4 server of its
        // own, it shows no IPv6 servers even if global ones exist.
        const QStringList effective = !own.isEmpty() ? own : resolved ? resolved->global : resolvConf;
        DnsAdapter a;
        a.guid = "{" + linuxAdapterKey(link.name) + "}";
        a.index = link.index;
        a.name = link.name;
        a.v4 = addressesOfFamily(effective, 4);
        a.v6 = addressesOfFamily(effective, 6);
        // The flags look at the link's own servers, not the effective ones, so inherited servers
        // are shown but never saved as static. Without resolvectl both flags stay false.
        a.static4 = !addressesOfFamily(own, 4).isEmpty();
        a.static6 = !addressesOfFamily(own, 6).isEmpty();
        adapters.append(a);
    }
    return adapters;
}

QCoro::Task<QList<DnsAdapter>> listLinuxAdapters(LinuxDnsSources sources, bool includeDisconnected)
{
    std::optional<ResolvedDns> resolved;
    const QString resolvectl = QStandardPaths::findExecutable(sources.resolvectl);
    if (!resolvectl.isEmpty()) {
        const QStringList arguments{QStringLiteral("dns")};
        const ScriptResult r = co_await runProgram(resolvectl, arguments, adapterListingLimit);
        // On any other outcome `resolved` stays empty, which is different from a successful run
        // that lists no servers: that one does not fall back to resolv.conf.
        if (r.started && r.exitCode == 0)
            resolved = parseResolvectlDns(QString::fromUtf8(r.output));
    }
    QStringList conf;
    if (!resolved) {
        QFile file(sources.resolvConf);
        if (file.open(QIODevice::ReadOnly))
            conf = parseResolvConf(QString::fromUtf8(file.readAll()));
    }
    co_return linuxAdapters(systemLinks(), resolved, conf, includeDisconnected);
}

QString shellDnsLine(int family, const QStringList &addresses)
{
    // With no addresses the line is just "set_dns 4", which the script takes as a return to
    // automatic.
    QString line = QString("set_dns %1").arg(family);
    for (const QString &a : addresses)
        line += " '" + QHostAddress(a).toString() + "'"; // resolvectl prints the canonical form
    return line;
}

QString posixChangeScript(const DnsChangePlan &plan)
{
    QStringList changes, rollbacks;
    // recover exits the script, so after a failed change the later ones do not run.
    for (const DnsStep &step : plan.changes)
        changes.append(shellDnsLine(step.family, step.addresses) + " || recover");
    // A failed rollback is only noted, so the remaining families are still restored before the
    // script exits with 24.
    for (const DnsStep &step : plan.rollbacks)
        rollbacks.append(shellDnsLine(step.family, step.addresses) + " || failed=true");

    // The key check exits with 22 if the index now belongs to an interface of another name.
    // resolvectl replaces a link's whole server list, so set_dns reads the current one and passes
    // the other family's servers along, IPv4 first; an empty list is sent as '' to clear it. It
    // then compares the listed servers with the wanted ones up to four times, 0.12 seconds apart,
    // since a change may not show at once. Exit 23 means that the old state holds, 24 that
    // restoring it failed.
    return QStringLiteral("set -f\nid=") + QString::number(plan.index) + QStringLiteral(R"SH(
command -v resolvectl >/dev/null 2>&1 || exit 23
link_servers() {
  listed=$(resolvectl dns "$id" 2>/dev/null) || return 1
  printf '%s\n' "$listed" | sed -n 's/^Link [0-9][0-9]* (.*)://p'
}
ifname=$(resolvectl dns "$id" 2>/dev/null | sed -n 's/^Link [0-9][0-9]* (\(.*\)):.*$/\1/p')
key=$(printf 'kestrix-interface:%s' "$ifname" | sha256sum | cut -c1-32 | sed 's/^\(........\)\(....\)\(....\)\(....\)/\1-\2-\3-\4-/')
if [ -z "$ifname" ] || [ "$key" != ')SH") +
           plan.key + QStringLiteral(R"SH(' ]; then exit 22; fi
set_dns() {
  family=$1
  shift
  expected=$(printf '%s,' "$@")
  expected=${expected%,}
  current=$(link_servers) || return 1
  others=
  for server in $current; do
    case $server in
      *:*) [ "$family" = 6 ] || others="$others $server" ;;
      *) [ "$family" = 4 ] || others="$others $server" ;;
    esac
  done
  if [ "$family" = 4 ]; then set -- "$@" $others; else set -- $others "$@"; fi
  if [ $# -eq 0 ]; then set -- ''; fi
  resolvectl dns "$id" "$@" >/dev/null 2>&1 || return 1
  if [ -z "$expected" ]; then return 0; fi
  trial=0
  while [ "$trial" -lt 4 ]; do
    observed=
    for server in $(link_servers); do
      case $server in
        *:*) [ "$family" = 6 ] && observed="$observed,$server" ;;
        *) [ "$family" = 4 ] && observed="$observed,$server" ;;
      esac
    done
    if [ "${observed#,}" = "$expected" ]; then return 0; fi
    sleep 0.12
    trial=$((trial + 1))
  done
  return 1
}
recover() {
  failed=false
)SH") + rollbacks.join('\n') +
           QStringLiteral(R"SH(
  if [ "$failed" = true ]; then exit 24; fi
  exit 23
}
)SH") + changes.join('\n') +
           QStringLiteral("\nexit 0\n");
}

QCoro::Task<ScriptResult> runShell(QString script, std::optional<QString> elevator)
{
    const QString program = elevator ? *elevator : QStringLiteral("/bin/sh");
    QStringList arguments{QStringLiteral("-c"), script};
    // With pkexec the call becomes pkexec /bin/sh -c script.
    if (elevator)
        arguments.prepend(QStringLiteral("/bin/sh"));
    ScriptResult result = co_await runProgram(program, arguments);
    // Without an elevator these codes come from the shell itself and are passed on unchanged.
    if (elevator && (result.exitCode == 126 || result.exitCode == 127))
        result.exitCode = 21; // not authorised, or the dialog was dismissed
    co_return result;
}

QCoro::Task<ScriptResult> runShellElevated(QString script)
{
    return runShell(std::move(script), ::geteuid() == 0 ? std::nullopt : std::optional<QString>("pkexec"));
}

QCoro::Task<> updateLinuxDns(ShellRunner run,
                             DnsAdapter adapter,
                             std::optional<Resolver> resolver,
                             std::optional<DnsAdapter> rollback,
                             QSet<int> families)
{
    // Planning comes first, so an adapter that fails validation throws before any script is
    // started.
    const DnsChangePlan plan = planDnsChange(adapter, resolver, rollback, families);
    const ScriptResult result = co_await run(posixChangeScript(plan));
    // A runner that could not be started counts as 21, a permission failure, because no change was
    // attempted.
    if (const std::optional<DnsFailure> failure = dnsFailureOfExit(result.started ? result.exitCode : 21))
        throw DnsChangeError(*failure);
}

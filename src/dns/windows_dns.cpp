#include "dns/windows_dns.h"

#include "measure/latch.h"
#include "measure/network.h"

#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

namespace {
const ordered_json &member(const ordered_json &object, const char *key)
{
    static const ordered_json absent;
    const auto found = object.find(key);
    return found == object.end() ? absent : *found;
}

QString text(const ordered_json &value)
{
    return QString::fromStdString(value.get<std::string>());
}

// The "v4" / "v6" rule: a list or one value; only texts that usableIp accepts.
QStringList addresses(const ordered_json &value)
{
    QStringList result;
    auto take = [&](const ordered_json &element) {
        if (element.is_string()) {
            const QString t = text(element);
            if (usableIp(t))
                result.append(t);
        }
    };
    if (value.is_array())
        for (const ordered_json &element : value)
            take(element);
    else
        take(value);
    return result;
}

std::optional<QHostAddress> parsed(const QString &address)
{
    QHostAddress a;
    if (!a.setAddress(address))
        return std::nullopt;
    return a;
}

QList<int> sortedFamilies(const QSet<int> &families)
{
    QList<int> list(families.cbegin(), families.cend());
    std::sort(list.begin(), list.end());
    return list;
}
} // namespace

// ---------------------------------------------------------------- records

QString adapterKey(const QString &guid)
{
    QString key = guid.toLower();
    key.remove('{');
    key.remove('}');
    return key;
}

bool validAdapterKey(const QString &key)
{
    static const QRegularExpression shape(
        QRegularExpression::anchoredPattern(R"([0-9a-f]{8}-(?:[0-9a-f]{4}-){3}[0-9a-f]{12})"));
    return shape.match(key).hasMatch();
}

DnsAdapter readAdapter(const ordered_json &json)
{
    if (!json.is_object())
        throw DnsTypeError("Adapter is not an object");
    const ordered_json &index = member(json, "index");
    const ordered_json &guid = member(json, "guid");
    if (!index.is_number_integer() || !guid.is_string())
        throw DnsTypeError("Adapter index or guid of the wrong type");
    const bool inRange = index.is_number_unsigned() ? index.get<std::uint64_t>() <= std::uint64_t(INT_MAX)
                                                    : index.get<std::int64_t>() <= INT_MAX;
    if (!inRange || index.get<std::int64_t>() <= 0 || !validAdapterKey(adapterKey(text(guid))))
        throw DnsFormatError("Invalid adapter");
    const ordered_json &name = member(json, "name");
    if (!name.is_string())
        throw DnsTypeError("Adapter name of the wrong type");
    auto flag = [&](const char *key) {
        const ordered_json &v = member(json, key);
        return v.is_boolean() && v.get<bool>();
    };
    DnsAdapter adapter;
    adapter.guid = text(guid);
    adapter.index = int(index.get<std::int64_t>());
    adapter.name = text(name);
    adapter.static4 = flag("static4");
    adapter.static6 = flag("static6");
    adapter.v4 = addresses(member(json, "v4"));
    adapter.v6 = addresses(member(json, "v6"));
    return adapter;
}

ordered_json adapterJson(const DnsAdapter &adapter)
{
    auto list = [](const QStringList &values) {
        ordered_json array = ordered_json::array();
        for (const QString &v : values)
            array.push_back(v.toStdString());
        return array;
    };
    ordered_json json = ordered_json::object();
    json["index"] = adapter.index;
    json["guid"] = adapter.guid.toStdString();
    json["name"] = adapter.name.toStdString();
    json["v4"] = list(adapter.v4);
    json["v6"] = list(adapter.v6);
    json["static4"] = adapter.static4;
    json["static6"] = adapter.static6;
    return json;
}

QStringList dns::_family(const QStringList &addresses, int family)
{
    const auto protocol = family == 4 ? QAbstractSocket::IPv4Protocol : QAbstractSocket::IPv6Protocol;
    QStringList result;
    for (const QString &a : addresses)
        if (usableIp(a) && QHostAddress(a).protocol() == protocol)
            result.append(a);
    return result;
}

QString dns::_commands(int family, const QStringList &addresses)
{
    QStringList quoted;
    for (const QString &a : addresses)
        quoted.append("'" + a + "'");
    return QString("Set-Dns %1 @(%2)").arg(family).arg(quoted.join(','));
}

bool matchesDns(const DnsAdapter &adapter, const Resolver &resolver)
{
    for (const int family : {4, 6}) {
        const QStringList wanted = dns::_family(resolver.addresses, family);
        if (wanted.isEmpty())
            continue;
        const QStringList &current = family == 4 ? adapter.v4 : adapter.v6;
        if (current.size() != wanted.size())
            return false;
        for (qsizetype i = 0; i < wanted.size(); ++i) {
            const std::optional<QHostAddress> have = parsed(current[i]);
            if (!have || !sameAddress(*have, QHostAddress(wanted[i])))
                return false;
        }
    }
    return true;
}

QStringList savedDns(const DnsAdapter &adapter, int family)
{
    if (family == 4)
        return adapter.static4 ? dns::_family(adapter.v4, 4) : QStringList();
    return adapter.static6 ? dns::_family(adapter.v6, 6) : QStringList();
}

DnsBackup captureDnsBackup(const DnsAdapter &current,
                           const std::optional<DnsBackup> &previous,
                           const QSet<int> &families)
{
    const QSet<int> kept = previous ? previous->families : QSet<int>();
    DnsBackup backup;
    backup.adapter.guid = current.guid;
    backup.adapter.index = current.index;
    backup.adapter.name = current.name;
    const DnsAdapter &four = kept.contains(4) ? previous->adapter : current;
    backup.adapter.v4 = four.v4;
    backup.adapter.static4 = four.static4;
    const DnsAdapter &six = kept.contains(6) ? previous->adapter : current;
    backup.adapter.v6 = six.v6;
    backup.adapter.static6 = six.static6;
    backup.families = kept + families;
    return backup;
}

DnsBackups readDnsBackups(const ordered_json &json)
{
    const bool wrapped = json.is_object() && member(json, "adapters").is_array();
    const ordered_json entries = wrapped ? member(json, "adapters") : ordered_json::array({json});
    DnsBackups backups;
    for (const ordered_json &entry : entries) {
        if (!entry.is_object())
            continue;
        try {
            const DnsAdapter adapter = readAdapter(entry);
            const ordered_json &listed = member(entry, "families");
            QSet<int> families;
            if (listed.is_null() && !entry.contains("families")) {
                families = {4, 6};
            } else {
                if (!listed.is_array())
                    throw DnsTypeError("Backup families of the wrong type");
                for (const ordered_json &f : listed)
                    if (f.is_number_integer() && (f.get<std::int64_t>() == 4 || f.get<std::int64_t>() == 6))
                        families.insert(int(f.get<std::int64_t>()));
            }
            if (families.isEmpty())
                continue;
            backups.insert(adapterKey(adapter.guid), DnsBackup{adapter, families});
        } catch (const DnsFormatError &) {
        } catch (const DnsTypeError &) {
        }
    }
    return backups;
}

std::optional<DnsBackups> readRollbackFile(const QByteArray &bytes)
{
    ordered_json json;
    try {
        json = ordered_json::parse(bytes.begin(), bytes.end());
    } catch (const ordered_json::exception &) {
        return std::nullopt;
    }
    const bool wrapped = json.is_object() && member(json, "adapters").is_array();
    const bool hasEntries = !wrapped || !member(json, "adapters").empty();
    DnsBackups backups = readDnsBackups(json);
    if (hasEntries && backups.isEmpty())
        return std::nullopt;
    return backups;
}

ordered_json dnsBackupsJson(const DnsBackups &backups)
{
    ordered_json list = ordered_json::array();
    for (const auto &[key, backup] : backups) {
        ordered_json element = adapterJson(backup.adapter);
        ordered_json families = ordered_json::array();
        for (const int f : sortedFamilies(backup.families))
            families.push_back(f);
        element["families"] = std::move(families);
        list.push_back(std::move(element));
    }
    ordered_json file = ordered_json::object();
    file["adapters"] = std::move(list);
    return file;
}

// ---------------------------------------------------------------- change plans

DnsChangePlan planDnsChange(const DnsAdapter &adapter,
                            const std::optional<Resolver> &resolver,
                            const std::optional<DnsAdapter> &rollback,
                            const QSet<int> &families)
{
    const DnsAdapter checked = readAdapter(adapterJson(adapter));
    const DnsAdapter &before = rollback ? *rollback : checked;
    DnsChangePlan plan;
    plan.index = checked.index;
    plan.key = adapterKey(checked.guid);
    for (const int family : {4, 6}) {
        if (!families.contains(family))
            continue;
        const QStringList target =
            resolver ? dns::_family(resolver->addresses, family) : savedDns(checked, family);
        if (resolver && target.isEmpty())
            continue; // the resolver leaves this family as it is
        plan.changes.append({family, target});
        plan.rollbacks.append({family, savedDns(before, family)});
    }
    return plan;
}

std::optional<DnsFailure> dnsFailureOfExit(int exitCode)
{
    switch (exitCode) {
    case 0:
        return std::nullopt;
    case 21:
        return DnsFailure::permission;
    case 22:
        return DnsFailure::adapterMissing;
    case 23:
        return DnsFailure::rolledBack;
    default:
        return DnsFailure::uncertain;
    }
}

// ---------------------------------------------------------------- system programs

QCoro::Task<ScriptResult>
runProgram(QString program, QStringList arguments, std::optional<std::chrono::milliseconds> limit)
{
    using kestrix::detail::Latch;
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments(arguments);
    Latch ended; // finished, failed to start, or out of time
    bool failedStart = false, timedOut = false;
    QObject::connect(process.get(), &QProcess::finished, process.get(), [&] { ended.fire(); });
    QObject::connect(process.get(), &QProcess::errorOccurred, process.get(),
                     [&](QProcess::ProcessError error) {
                         if (error == QProcess::FailedToStart) {
                             failedStart = true;
                             ended.fire();
                         }
                     });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] {
        timedOut = true;
        ended.fire();
    });
    if (limit)
        timer.start(*limit);
    process->start(QIODevice::ReadOnly); // the child's standard input is closed
    co_await ended.wait();
    timer.stop();

    ScriptResult result;
    if (failedStart)
        co_return result;
    result.started = true;
    if (timedOut && process->state() != QProcess::NotRunning) {
        Latch gone;
        QObject::connect(process.get(), &QProcess::finished, process.get(), [&] { gone.fire(); });
        QObject::connect(&timer, &QTimer::timeout, &timer, [&] { gone.fire(); });
        process->kill();
        timer.start(std::chrono::seconds(5));
        co_await gone.wait();
        throw DnsTimeout(program.toStdString() + " did not end in time");
    }
    result.exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    result.output = process->readAllStandardOutput();
    result.errors = process->readAllStandardError();
    co_return result;
}

// ---------------------------------------------------------------- Windows PowerShell

QByteArray psEncoded(const QString &script)
{
    QByteArray bytes;
    bytes.reserve(script.size() * 2);
    for (const QChar unit : script) {
        bytes.append(char(unit.unicode() & 0xff));
        bytes.append(char(unit.unicode() >> 8));
    }
    return bytes.toBase64();
}

QCoro::Task<ScriptResult> ps(QString script, std::optional<std::chrono::milliseconds> limit)
{
    return runProgram(QStringLiteral(R"(C:\Windows\System32\WindowsPowerShell\v1.0\powershell.exe)"),
                      {"-NoLogo", "-NoProfile", "-NonInteractive", "-EncodedCommand",
                       QString::fromLatin1(psEncoded(script))},
                      limit);
}

QString adapterListingScript(bool includeDisconnected)
{
    QString script = QStringLiteral(R"PS($ErrorActionPreference='Stop'
[Console]::OutputEncoding=[System.Text.Encoding]::UTF8
$rows=@(Get-NetAdapter%ADAPTER_FILTER% | ForEach-Object {
  $idx=[int]$_.ifIndex
  $guid='{' + $_.InterfaceGuid.ToString().Trim('{}') + '}'
  $current=@(Get-DnsClientServerAddress -InterfaceIndex $idx)
  $base='HKLM:\SYSTEM\CurrentControlSet\Services\'
  $s4=(Get-ItemProperty -LiteralPath ($base+'Tcpip\Parameters\Interfaces\'+$guid) -ErrorAction SilentlyContinue).NameServer
  $s6=(Get-ItemProperty -LiteralPath ($base+'Tcpip6\Parameters\Interfaces\'+$guid) -ErrorAction SilentlyContinue).NameServer
  @{index=$idx;guid=$guid;name=$_.Name;
    v4=@($current | Where-Object AddressFamily -eq 2 | ForEach-Object ServerAddresses);
    v6=@($current | Where-Object AddressFamily -eq 23 | ForEach-Object ServerAddresses);
    static4=![string]::IsNullOrWhiteSpace(($s4 -join ','));static6=![string]::IsNullOrWhiteSpace(($s6 -join ','))}
})
ConvertTo-Json -InputObject $rows -Depth 5 -Compress
)PS");
    const QString token = QStringLiteral("%ADAPTER_FILTER%");
    script.replace(script.indexOf(token), token.size(),
                   includeDisconnected ? QString() : QStringLiteral(" | Where-Object Status -eq Up"));
    return script;
}

QString windowsChangeScript(const DnsChangePlan &plan)
{
    QStringList changes, rollbacks;
    for (const DnsStep &step : plan.changes)
        changes.append(dns::_commands(step.family, step.addresses));
    for (const DnsStep &step : plan.rollbacks)
        rollbacks.append("try { " + dns::_commands(step.family, step.addresses) +
                         " } catch { $recoveryFailed=$true }");

    return QStringLiteral("$ErrorActionPreference='Stop'\n$id=") + QString::number(plan.index) +
           QStringLiteral(
               "\n$adapter=Get-NetAdapter | Where-Object ifIndex -eq $id\n"
               "if (!$adapter -or $adapter.InterfaceGuid.ToString().Trim('{}').ToLowerInvariant() -ne '") +
           plan.key + QStringLiteral(R"PS(') { exit 22 }
function Invoke-Netsh([string[]]$parameters) {
  & (Join-Path $env:SystemRoot 'System32/netsh.exe') @parameters | Out-Null
  if ($LASTEXITCODE -ne 0) { throw 'Windows rejected the DNS change' }
}
function Set-Dns([int]$family, [string[]]$ips) {
  $protocol="ipv$family"
  if ($ips.Count -eq 0) {
    Invoke-Netsh @('interface',$protocol,'set','dnsservers',"name=$id",'source=dhcp')
    return
  }
  Invoke-Netsh @('interface',$protocol,'set','dnsservers',"name=$id",'source=static',("address="+$ips[0]),'validate=no')
  for ($i=1; $i -lt $ips.Count; $i++) {
    Invoke-Netsh @('interface',$protocol,'add','dnsservers',"name=$id",("address="+$ips[$i]),("index="+($i+1)),'validate=no')
  }
  $familyName=if ($family -eq 4) { 'IPv4' } else { 'IPv6' }
  $expected=@($ips | ForEach-Object { ([System.Net.IPAddress]::Parse($_)).ToString() }) -join ','
  for ($trial=0; $trial -lt 4; $trial++) {
    $observed=@(Get-DnsClientServerAddress -InterfaceIndex $id -AddressFamily $familyName |
      ForEach-Object ServerAddresses | ForEach-Object { ([System.Net.IPAddress]::Parse($_)).ToString() }) -join ','
    if ($expected -eq $observed) { return }
    Start-Sleep -Milliseconds 120
  }
  throw 'Windows DNS readback did not match'
}
try {
)PS") + changes.join('\n') +
           QStringLiteral("\n  exit 0\n} catch {\n  $recoveryFailed=$false\n") + rollbacks.join('\n') +
           QStringLiteral("\n  if ($recoveryFailed) { exit 24 }\n  exit 23\n}\n");
}

QString elevationWrapper(const QByteArray &encoded)
{
    return QStringLiteral(R"PS(try {
  $identity=[Security.Principal.WindowsIdentity]::GetCurrent()
  $principal=[Security.Principal.WindowsPrincipal]::new($identity)
  $options=@{FilePath=(Join-Path $env:SystemRoot 'System32/WindowsPowerShell/v1.0/powershell.exe');WindowStyle='Hidden';Wait=$true;PassThru=$true;ArgumentList=@('-NoProfile','-NonInteractive','-EncodedCommand',')PS") +
           QString::fromLatin1(encoded) + QStringLiteral(R"PS(')}
  if (!$principal.IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)) { $options.Verb='RunAs' }
  $p=Start-Process @options
  exit $p.ExitCode
} catch { exit 21 }
)PS");
}

QCoro::Task<QList<DnsAdapter>> listWindowsAdapters(ScriptRunner run, bool includeDisconnected)
{
    const ScriptResult result = co_await run(adapterListingScript(includeDisconnected), adapterListingLimit);
    if (!result.started || result.exitCode != 0)
        throw DnsStateError("Windows adapters unavailable");
    QByteArray output = result.output;
    if (output.startsWith("\xEF\xBB\xBF"))
        output.remove(0, 3);
    ordered_json json;
    try {
        json = ordered_json::parse(output.toStdString());
    } catch (const ordered_json::parse_error &) {
        throw DnsFormatError("Invalid adapter list");
    }
    if (!json.is_array())
        throw DnsTypeError("Adapter list is not an array");
    QList<DnsAdapter> adapters;
    for (const ordered_json &element : json)
        adapters.append(readAdapter(element));
    co_return adapters;
}

QCoro::Task<> updateWindowsDns(ScriptRunner run,
                               DnsAdapter adapter,
                               std::optional<Resolver> resolver,
                               std::optional<DnsAdapter> rollback,
                               QSet<int> families)
{
    const DnsChangePlan plan = planDnsChange(adapter, resolver, rollback, families);
    const ScriptResult result =
        co_await run(elevationWrapper(psEncoded(windowsChangeScript(plan))), std::nullopt);
    // A wrapper that could not even start changed nothing.
    if (const std::optional<DnsFailure> failure = dnsFailureOfExit(result.started ? result.exitCode : 21))
        throw WindowsDnsException(*failure);
}

/*
 * Lists Windows network adapters and changes their DNS servers by generating PowerShell scripts
 * and running them through a ScriptRunner. Listing runs one script and parses the JSON it prints.
 * A change is planned first, written as a single script that holds both the steps and their undo,
 * then encoded and wrapped in a second script that asks for administrator rights. The outcome of a
 * change comes back only as an exit code, so the numbers in the scripts and dnsFailureOfExit must
 * agree.
 */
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

// ---------------------------------------------------------------- Windows PowerShell

QString powerShellDnsLine(int family, const QStringList &addresses)
{
    QStringList quoted;
    for (const QString &a : addresses)
        quoted.append("'" + a + "'");
    return QString("Set-Dns %1 @(%2)").arg(family).arg(quoted.join(','));
}

QByteArray psEncoded(const QString &script)
{
    // -EncodedCommand expects Base64 of UTF-16 text with the low byte first: "A" becomes the bytes
    // 41 00 and then "QQA=". It also spares the script any command-line quoting.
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
    // -NoProfile keeps the user's profile scripts from running, as anything they printed would mix
    // with the output that is parsed later.
    return runProgram(QStringLiteral(R"(C:\Windows\System32\WindowsPowerShell\v1.0\powershell.exe)"),
                      {"-NoLogo", "-NoProfile", "-NonInteractive", "-EncodedCommand",
                       QString::fromLatin1(psEncoded(script))},
                      limit);
}

QString adapterListingScript(bool includeDisconnected)
{
    // The address query does not tell whether servers were set by hand, so the script reads
    // NameServer from the registry for each family: a non-blank value means static. Families 2 and
    // 23 are IPv4 and IPv6 on Windows. Passing the rows with -InputObject keeps a single adapter
    // inside an array, which the reader insists on, and UTF-8 output preserves adapter names
    // outside ASCII.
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
    // Each rollback line gets its own try, so one that fails is noted in $recoveryFailed and the
    // remaining ones still run. The changes have no such guard: the first that fails jumps to the
    // catch block and skips the rest.
    QStringList changes, rollbacks;
    for (const DnsStep &step : plan.changes)
        changes.append(powerShellDnsLine(step.family, step.addresses));
    for (const DnsStep &step : plan.rollbacks)
        rollbacks.append("try { " + powerShellDnsLine(step.family, step.addresses) +
                         " } catch { $recoveryFailed=$true }");

    // An interface index can be given to another adapter, so the script first compares the GUID
    // with plan.key and exits 22 before touching anything. Set-Dns sets the first address, adds
    // the others from index 2 on, then reads the list back up to four times, pausing 120 ms after
    // each mismatch; both sides are parsed so that spelling does not matter. Exit 0 means done, 23
    // failed with every rollback step run without error, 24 failed with a rollback step failing
    // too.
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
    // Base64 contains no quotes, so the encoded script fits between single quotes. RunAs is added
    // only without administrator rights and brings up the Windows consent prompt; if it is
    // declined, Start-Process throws and the exit code is 21. Wait and PassThru are both needed to
    // pass on the inner script's own code.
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
    // A UTF-8 byte order mark can precede console output, so it is cut off to leave plain JSON.
    if (output.startsWith("\xEF\xBB\xBF"))
        output.remove(0, 3);
    ordered_json json;
    try {
        // Empty output is a parse error as well and ends up as DnsFormatError. No adapters at all
        // is different: the script then prints an empty array, which gives an empty list.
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
    // The plan, rollback included, is fixed before anything runs, so one elevated process can both
    // apply and undo it without a second prompt.
    const DnsChangePlan plan = planDnsChange(adapter, resolver, rollback, families);
    // There is no time limit, because the wrapper also waits while the user answers the consent
    // prompt.
    const ScriptResult result =
        co_await run(elevationWrapper(psEncoded(windowsChangeScript(plan))), std::nullopt);
    // A wrapper that could not even start changed nothing.
    if (const std::optional<DnsFailure> failure = dnsFailureOfExit(result.started ? result.exitCode : 21))
        throw DnsChangeError(*failure);
}

$ErrorActionPreference='Stop'
$id=@INDEX@
$adapter=Get-NetAdapter | Where-Object ifIndex -eq $id
if (!$adapter -or $adapter.InterfaceGuid.ToString().Trim('{}').ToLowerInvariant() -ne '@KEY@') { exit 22 }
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
@CHANGES@
  exit 0
} catch {
  $recoveryFailed=$false
@ROLLBACKS@
  if ($recoveryFailed) { exit 24 }
  exit 23
}

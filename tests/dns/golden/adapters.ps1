$ErrorActionPreference='Stop'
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

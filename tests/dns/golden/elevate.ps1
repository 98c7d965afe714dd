try {
  $identity=[Security.Principal.WindowsIdentity]::GetCurrent()
  $principal=[Security.Principal.WindowsPrincipal]::new($identity)
  $options=@{FilePath=(Join-Path $env:SystemRoot 'System32/WindowsPowerShell/v1.0/powershell.exe');WindowStyle='Hidden';Wait=$true;PassThru=$true;ArgumentList=@('-NoProfile','-NonInteractive','-EncodedCommand','@ENCODED@')}
  if (!$principal.IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)) { $options.Verb='RunAs' }
  $p=Start-Process @options
  exit $p.ExitCode
} catch { exit 21 }

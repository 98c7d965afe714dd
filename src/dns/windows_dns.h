#pragma once

// DNS on Windows: the PowerShell scripts that list the adapters and change their DNS servers.

#include "dns/adapters.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

// The script text as UTF-16LE in standard Base64.
QByteArray psEncoded(const QString &script);
QCoro::Task<ScriptResult> ps(QString script, std::optional<std::chrono::milliseconds> limit = std::nullopt);

QString adapterListingScript(bool includeDisconnected);
QString windowsChangeScript(const DnsChangePlan &plan);
QString elevationWrapper(const QByteArray &encoded);

using ScriptRunner =
    std::function<QCoro::Task<ScriptResult>(QString script, std::optional<std::chrono::milliseconds> limit)>;

// The Windows listing and change, through `run` (ps in the product).
QCoro::Task<QList<DnsAdapter>> listWindowsAdapters(ScriptRunner run, bool includeDisconnected);
QCoro::Task<> updateWindowsDns(ScriptRunner run,
                               DnsAdapter adapter,
                               std::optional<Resolver> resolver,
                               std::optional<DnsAdapter> rollback,
                               QSet<int> families);

// One line of the change script: Set-Dns 4 @('1.1.1.1','1.0.0.1').
QString powerShellDnsLine(int family, const QStringList &addresses);

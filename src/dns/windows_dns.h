#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <stdexcept>

// One adapter's DNS state as the system reports it.
struct DnsAdapter
{
    QString guid; // with braces
    int index = 0;
    QString name;
    bool static4 = false;
    bool static6 = false;
    QStringList v4;
    QStringList v6;

    bool operator==(const DnsAdapter &) const = default;
};

// An adapter's DNS state from before this program changed it, for the families to restore.
struct DnsBackup
{
    DnsAdapter adapter;
    QSet<int> families;

    bool operator==(const DnsBackup &) const = default;
};

enum class DnsFailure { permission, adapterMissing, rolledBack, uncertain };

// A DNS change that failed in one of the known ways.
struct WindowsDnsException : std::runtime_error
{
    explicit WindowsDnsException(DnsFailure failure)
        : std::runtime_error("DNS change failed"), failure(failure)
    {
    }
    DnsFailure failure;
};

#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// A named list of one to four DNS server addresses.
struct Resolver
{
    QString name;
    QStringList addresses;

    bool operator==(const Resolver &other) const
    {
        return name == other.name && addresses.join(',') == other.addresses.join(',');
    }
};

inline size_t qHash(const Resolver &r, size_t seed = 0)
{
    return qHashMulti(seed, r.name, r.addresses.join(','));
}

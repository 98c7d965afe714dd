#pragma once

#include "channel/channel_value.h"

#include <QByteArray>
#include <QString>

// The arguments of one call, read by key. A value of another kind than the reader's counts as
// absent; arguments that are not a map count as an empty map.
class HostArguments
{
public:
    explicit HostArguments(const ChannelValue &arguments);

    QString text(const QString &key, const QString &fallback = {}) const;
    qint32 integer(const QString &key, qint32 fallback) const; // a 64-bit integer counts as absent
    double real(const QString &key, double fallback) const;    // an integer counts as absent
    bool truth(const QString &key) const;                      // false unless a bool
    QByteArray bytes(const QString &key) const;                // empty unless a byte list

private:
    ChannelValue map;
};

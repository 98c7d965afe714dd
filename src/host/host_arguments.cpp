/*
 * Gives the handlers of a call typed access to its arguments: the constructor settles once that
 * there is a map, and the readers look up a key and check the kind of its value.
 */
#include "host/host_arguments.h"

HostArguments::HostArguments(const ChannelValue &arguments)
    : map(arguments.isMap() ? arguments : ChannelValue(ChannelValue::Map{}))
{
}

QString HostArguments::text(const QString &key, const QString &fallback) const
{
    const ChannelValue v = map.value(key);
    // A string that was sent empty is returned empty; the fallback is only for a missing or
    // different value.
    return v.isString() ? v.toString() : fallback;
}

qint32 HostArguments::integer(const QString &key, qint32 fallback) const
{
    const ChannelValue v = map.value(key);
    return v.isInt32() ? qint32(v.toInteger()) : fallback;
}

double HostArguments::real(const QString &key, double fallback) const
{
    const ChannelValue v = map.value(key);
    return v.isDouble() ? v.toDouble() : fallback;
}

bool HostArguments::truth(const QString &key) const
{
    return map.value(key).toBool();
}

QByteArray HostArguments::bytes(const QString &key) const
{
    return map.value(key).toBytes();
}

/*
 * Reads and compares the tagged values sent over the method channel. Each accessor asks the
 * variant for its own alternative and falls back to an empty value, so a wrong kind does not
 * throw; lookup and comparison build on these accessors.
 */
#include "channel/channel_value.h"

namespace {
// Static, because toList() and toMap() return references that must outlive the call.
const ChannelValue::List emptyList;
const ChannelValue::Map emptyMap;
} // namespace

bool ChannelValue::toBool() const
{
    const bool *v = std::get_if<bool>(&data);
    return v && *v;
}

qint64 ChannelValue::toInteger() const
{
    if (const qint32 *v = std::get_if<qint32>(&data))
        return *v;
    if (const qint64 *v = std::get_if<qint64>(&data))
        return *v;
    return 0;
}

double ChannelValue::toDouble() const
{
    const double *v = std::get_if<double>(&data);
    return v ? *v : 0.0;
}

QString ChannelValue::toString() const
{
    const QString *v = std::get_if<QString>(&data);
    return v ? *v : QString();
}

QByteArray ChannelValue::toBytes() const
{
    const QByteArray *v = std::get_if<QByteArray>(&data);
    return v ? *v : QByteArray();
}

const ChannelValue::List &ChannelValue::toList() const
{
    const auto *v = std::get_if<std::shared_ptr<const List>>(&data);
    return v ? **v : emptyList;
}

const ChannelValue::Map &ChannelValue::toMap() const
{
    const auto *v = std::get_if<std::shared_ptr<const Map>>(&data);
    return v ? **v : emptyMap;
}

ChannelValue ChannelValue::value(const QString &key) const
{
    // A linear search, so the first of duplicate keys wins. The isString() test keeps an integer
    // key from matching an empty string.
    for (const Entry &e : toMap())
        if (e.first.isString() && e.first.toString() == key)
            return e.second;
    return {};
}

bool ChannelValue::contains(const QString &key) const
{
    for (const Entry &e : toMap())
        if (e.first.isString() && e.first.toString() == key)
            return true;
    return false;
}

bool ChannelValue::operator==(const ChannelValue &other) const
{
    // An int32 5 and an int64 5 therefore differ.
    if (kind() != other.kind())
        return false;
    // Lists and maps are held by shared pointer, which the default branch would compare by
    // address; these cases compare contents, and for maps the order of entries counts.
    switch (kind()) {
    case Kind::List:
        return toList() == other.toList();
    case Kind::Map:
        return toMap() == other.toMap();
    default:
        return data == other.data;
    }
}

const char *channelKindName(ChannelValue::Kind kind)
{
    // Must keep the order of the enumerators.
    static const char *const names[] = {"null",   "bool",  "int32", "int64", "double",
                                        "string", "bytes", "list",  "map"};
    return names[int(kind)];
}

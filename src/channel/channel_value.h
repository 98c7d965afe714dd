#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

// One value that crosses the method channel. Copies share their immutable payload.
class ChannelValue
{
public:
    enum class Kind { Null, Bool, Int32, Int64, Double, String, Bytes, List, Map };
    using List = std::vector<ChannelValue>;
    using Entry = std::pair<ChannelValue, ChannelValue>;
    using Map = std::vector<Entry>; // keeps insertion order; keys may be of any kind

    ChannelValue() = default;
    ChannelValue(std::nullptr_t) {}
    ChannelValue(bool v) : data(v) {}
    ChannelValue(qint32 v) : data(v) {}
    ChannelValue(qint64 v) : data(v) {}
    ChannelValue(double v) : data(v) {}
    ChannelValue(const QString &v) : data(v) {}
    ChannelValue(const char *v) : data(QString::fromUtf8(v)) {}
    ChannelValue(const QByteArray &v) : data(v) {}
    ChannelValue(List v) : data(std::make_shared<const List>(std::move(v))) {}
    ChannelValue(Map v) : data(std::make_shared<const Map>(std::move(v))) {}
    ChannelValue(std::initializer_list<Entry> entries) : ChannelValue(Map(entries)) {}

    Kind kind() const { return Kind(data.index()); }
    bool isNull() const { return kind() == Kind::Null; }
    bool isBool() const { return kind() == Kind::Bool; }
    bool isInt32() const { return kind() == Kind::Int32; }
    bool isInt64() const { return kind() == Kind::Int64; }
    bool isInteger() const { return isInt32() || isInt64(); }
    bool isDouble() const { return kind() == Kind::Double; }
    bool isString() const { return kind() == Kind::String; }
    bool isBytes() const { return kind() == Kind::Bytes; }
    bool isList() const { return kind() == Kind::List; }
    bool isMap() const { return kind() == Kind::Map; }

    // Accessors give the payload of the matching kind, or an empty value of that type.
    bool toBool() const;
    qint64 toInteger() const; // either width
    double toDouble() const;
    QString toString() const;
    QByteArray toBytes() const;
    const List &toList() const;
    const Map &toMap() const;

    // Map lookup by string key; null when absent or when this is not a map.
    ChannelValue value(const QString &key) const;
    bool contains(const QString &key) const;

    bool operator==(const ChannelValue &other) const;

private:
    using Data = std::variant<std::monostate,
                              bool,
                              qint32,
                              qint64,
                              double,
                              QString,
                              QByteArray,
                              std::shared_ptr<const List>,
                              std::shared_ptr<const Map>>;
    Data data;
};

const char *channelKindName(ChannelValue::Kind kind);

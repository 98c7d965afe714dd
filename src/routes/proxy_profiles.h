#pragma once

#include <QHash>
#include <QString>

#include <nlohmann/json.hpp>

#include <atomic>

using ordered_json = nlohmann::ordered_json;

// One proxy route. Copies are the same route; two routes made separately differ even with equal contents.
struct ProxyProfile
{
    ProxyProfile() = default;
    ProxyProfile(QString tag, QString protocol, ordered_json outbound)
        : tag(std::move(tag)), protocol(std::move(protocol)), outbound(std::move(outbound)), identity(nextIdentity())
    {
    }

    QString tag;
    QString protocol;
    ordered_json outbound;

    quint64 id() const { return identity; }
    bool operator==(const ProxyProfile &other) const { return identity == other.identity; }

private:
    static quint64 nextIdentity()
    {
        static std::atomic<quint64> counter{0};
        return ++counter;
    }
    quint64 identity = 0;
};

inline size_t qHash(const ProxyProfile &p, size_t seed = 0)
{
    return qHash(p.id(), seed);
}

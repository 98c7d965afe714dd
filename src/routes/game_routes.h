#pragma once

#include <QHash>
#include <QString>

enum class RouteTransport { tcp, udp };

// A game server to which a route is tested or tunnelled.
struct RouteTarget
{
    QString host; // an IPv6 literal without brackets
    int port = 0;
    RouteTransport transport = RouteTransport::tcp;

    bool operator==(const RouteTarget &) const = default;
};

inline size_t qHash(const RouteTarget &t, size_t seed = 0)
{
    return qHashMulti(seed, t.host, t.port, int(t.transport));
}

class LocalProxy;

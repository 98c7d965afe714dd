/*
 * Turns host and port text into a checked route target, and writes a host and port back as one
 * address.
 */
#include "routes/game_routes.h"

#include "measure/network.h"

#include <algorithm>

QString transportName(RouteTransport transport)
{
    return transport == RouteTransport::udp ? QStringLiteral("udp") : QStringLiteral("tcp");
}

std::optional<RouteTarget> gameRoute(const QString &host, const QString &port, RouteTransport transport)
{
    const QString name = host.trimmed();
    const QString digits = port.trimmed();
    bool ok = false;
    const int number = digits.toInt(&ok, 10);
    // toInt also takes a sign, so each character must be a digit: "+80" is refused here, "65536"
    // by the range check.
    const bool decimal = !digits.isEmpty() && std::all_of(digits.cbegin(), digits.cend(),
                                                          [](QChar c) { return c >= u'0' && c <= u'9'; });
    if (!validHost(name) || !ok || !decimal || number < 1 || number > 65535)
        return std::nullopt;
    return RouteTarget{name, number, transport};
}

QString routeAddress(const QString &host, qint64 port)
{
    // Brackets keep the port apart from a host with colons: "::1" and 443 give "[::1]:443".
    const QString written = host.contains(u':') ? QString(u'[' + host + u']') : host;
    return written + u':' + QString::number(port);
}
